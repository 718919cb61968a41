#pragma once
// Power requests. Function drivers pass them down unchanged through the power manager.
#include "platform/kernel/device_object.h"

void PoStartNextPowerIrp(PIRP irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
