#pragma once
// Kernel events. A KEVENT is plain data (it may live in a zeroed device extension); waiting uses
// a small table of condition variables keyed by the event's address, so an event needs no
// destruction. Time-outs run on the platform's scaled clock.
#include "platform/kernel/kernel_types.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

struct KEVENT {
    LONG Type;         // EVENT_TYPE
    LONG SignalState;  // nonzero: signalled
};
using PKEVENT = KEVENT*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous state. A notification event wakes every waiter and stays set; a
// synchronization event releases one waiter and resets.
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// object must be a KEVENT. timeout: null waits without limit; a negative value is a relative
// time in 100 ns units (scaled clock); 0 only tests. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
// Not a cancellation point: kernel waits end through the driver's own paths (pipe abort).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);

inline KIRQL KeGetCurrentIrql() { return PASSIVE_LEVEL; }

// Spin locks (guard short sections; here a plain lock keyed like the events).
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
