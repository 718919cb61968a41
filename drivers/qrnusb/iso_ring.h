#pragma once
// A byte ring between one appending side (stream completions) and one taking side (the reader).
// Each position is moved by one side only; the byte count, which both change, is guarded by the
// spin lock.
#include "platform/kernel/wdm.h"

struct ISO_RING {
    UCHAR* Storage;
    ULONG Size;
    ULONG WritePosition;
    ULONG ReadPosition;
    ULONG Held;
    KSPIN_LOCK Lock;
};

// nullptr when memory is short. A ring of size 0 holds nothing and drops every chunk.
ISO_RING* IsoRingCreate(ULONG size);
void IsoRingFree(ISO_RING* ring);
// Appends all n bytes, or nothing when fewer than n are free (the whole chunk is dropped); returns n or 0.
ULONG IsoRingAppend(ISO_RING* ring, const UCHAR* data, ULONG n);
// Takes up to n bytes; 0 when the ring is empty or n exceeds the ring's size.
ULONG IsoRingTake(ISO_RING* ring, UCHAR* out, ULONG n);
