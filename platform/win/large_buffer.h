#pragma once
// Buffers of several megabytes held for a long time, such as the image of a download.
#include <cstddef>
#include <vector>

#include "platform/win/types.h"

namespace platform {
// Memory for buffers of several megabytes (a firmware image held for a whole download). Such a
// buffer is asked for in huge pages where the system offers them: the first touch of each fresh
// 4 KiB page costs tens of microseconds on a virtual machine, which for a 16 MiB image was most
// of the time spent reading it. Smaller sizes come from the ordinary heap.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes) noexcept;
// The same hint for a buffer of several megabytes that came from elsewhere (a reserved vector),
// given before its pages are first written; only the whole pages inside it are concerned.
void AdviseLargeBuffer(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept { return true; }
};
}  // namespace platform

// A whole file's bytes held for a long time, such as the image of a download.
using LargeBytes = std::vector<BYTE, platform::LargeBufferAllocator<BYTE>>;
