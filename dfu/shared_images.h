#pragma once
// The shared image table: one buffer holds a file's content for every device of one download
// call and is freed by its last user. Guarded by the engine's lock, which the caller holds.
#include <map>
#include <memory>
#include <vector>

#include "platform/win/large_buffer.h"
#include "platform/win/types.h"

class CSharedImages {
public:
    // Takes the buffer with one use (the caller's); returns its address.
    BYTE* Add(std::unique_ptr<LargeBytes> image);
    void AddUse(const BYTE* image);
    // Drops one use; true when that was the last and the buffer is gone.
    bool Release(const BYTE* image);
    bool Contains(const BYTE* image) const { return m_images.count(image) != 0; }
    DWORD Uses(const BYTE* image) const;
    std::size_t Count() const { return m_images.size(); }
    // The most buffers held at once since the last ResetPeak: exact, counted at every Add.
    std::size_t PeakCount() const { return m_peak; }
    void ResetPeak() { m_peak = m_images.size(); }

private:
    struct Entry {
        std::unique_ptr<LargeBytes> buffer;
        DWORD uses = 0;
    };
    std::map<const BYTE*, Entry> m_images;
    std::size_t m_peak = 0;
};
