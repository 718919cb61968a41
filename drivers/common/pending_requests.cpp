/*
 * Counts requests in progress; an increment made after removal began is undone, and the count
 * reaching zero signals the event removal waits on.
 */
#include "drivers/common/pending_requests.h"

bool IncrementPendingRequests(PDEVICE_CONTEXT context)
{
    InterlockedIncrement(&context->PendingRequests);
    if (IsRemoving(context)) {
        DecrementPendingRequests(context);
        return false;
    }
    return true;
}

void DecrementPendingRequests(PDEVICE_CONTEXT context)
{
    if (InterlockedDecrement(&context->PendingRequests) == 0) KeSetEvent(&context->NoPendingEvent, 0, FALSE);
}
