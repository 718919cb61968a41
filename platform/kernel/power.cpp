#include "platform/kernel/power.h"

// Power requests carry no state here: every driver passes them down and the bus completes them.
void PoStartNextPowerIrp(PIRP) {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }
