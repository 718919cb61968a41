#pragma once
// Requests in progress: removal waits until every request that got past the increment ended.
#include "drivers/common/device_context.h"

// False (and nothing counted) once removal has begun.
bool IncrementPendingRequests(PDEVICE_CONTEXT context);
void DecrementPendingRequests(PDEVICE_CONTEXT context);
