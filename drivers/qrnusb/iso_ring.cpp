/*
 * Keeps a fixed-size byte ring. IsoRingCreate allocates the ISO_RING and its storage,
 * IsoRingAppend copies a whole chunk in at WritePosition, IsoRingTake copies up to n bytes out
 * from ReadPosition, and IsoRingFree releases both. Each copy splits in two where it passes the
 * end of storage. Only Held is touched under the spin lock: it is read through HeldNow and changed
 * after the bytes are copied.
 */
#include "drivers/qrnusb/iso_ring.h"

namespace {

ULONG HeldNow(ISO_RING* ring)
{
    KIRQL irql;
    KeAcquireSpinLock(&ring->Lock, &irql);
    ULONG held = ring->Held;
    KeReleaseSpinLock(&ring->Lock, irql);
    return held;
}

}  // namespace

ISO_RING* IsoRingCreate(ULONG size)
{
    auto* ring = static_cast<ISO_RING*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ISO_RING), 0));
    if (!ring) return nullptr;
    RtlZeroMemory(ring, sizeof *ring);
    if (size) {
        ring->Storage = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, 0));
        if (!ring->Storage) {
            ExFreePool(ring);
            return nullptr;
        }
    }
    ring->Size = size;
    KeInitializeSpinLock(&ring->Lock);
    return ring;
}

void IsoRingFree(ISO_RING* ring)
{
    if (!ring) return;
    if (ring->Storage) ExFreePool(ring->Storage);
    ExFreePool(ring);
}

ULONG IsoRingAppend(ISO_RING* ring, const UCHAR* data, ULONG n)
{
    // With Size 0 the free count is 0, so any nonzero n returns here and the modulo below never
    // divides by zero.
    if (n == 0 || ring->Size - HeldNow(ring) < n) return 0;
    ULONG first = ring->Size - ring->WritePosition;
    if (first > n) first = n;
    RtlCopyMemory(ring->Storage + ring->WritePosition, data, first);
    if (n > first) RtlCopyMemory(ring->Storage, data + first, n - first);
    // Size 8, WritePosition 6, n 5: first is 2, bytes land at 6..7 then 0..2, and WritePosition
    // becomes 11 % 8 = 3.
    ring->WritePosition = (ring->WritePosition + n) % ring->Size;
    KIRQL irql;
    KeAcquireSpinLock(&ring->Lock, &irql);
    ring->Held += n;
    KeReleaseSpinLock(&ring->Lock, irql);
    return n;
}

ULONG IsoRingTake(ISO_RING* ring, UCHAR* out, ULONG n)
{
    ULONG held = HeldNow(ring);
    if (n > ring->Size || held == 0) return 0;
    if (n > held) n = held;
    ULONG first = ring->Size - ring->ReadPosition;
    if (first > n) first = n;
    RtlCopyMemory(out, ring->Storage + ring->ReadPosition, first);
    if (n > first) RtlCopyMemory(out + first, ring->Storage, n - first);
    ring->ReadPosition = (ring->ReadPosition + n) % ring->Size;
    KIRQL irql;
    KeAcquireSpinLock(&ring->Lock, &irql);
    ring->Held -= n;
    KeReleaseSpinLock(&ring->Lock, irql);
    return n;
}
