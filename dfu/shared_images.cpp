/*
 * Holds image buffers keyed by their data address, each with a use count: Add starts it at one,
 * AddUse raises it, and Release lowers it and frees the entry at zero.
 */
#include "dfu/shared_images.h"

BYTE* CSharedImages::Add(std::unique_ptr<LargeBytes> image)
{
    // An empty image still needs a distinct key.
    if (image->empty()) image->reserve(1);
    BYTE* key = image->data();
    m_images[key] = Entry{std::move(image), 1};
    if (m_images.size() > m_peak) m_peak = m_images.size();
    return key;
}

void CSharedImages::AddUse(const BYTE* image)
{
    if (auto it = m_images.find(image); it != m_images.end()) ++it->second.uses;
}

bool CSharedImages::Release(const BYTE* image)
{
    auto it = m_images.find(image);
    if (it == m_images.end()) return false;
    // With two uses, the first Release leaves one and returns false.
    if (--it->second.uses > 0) return false;
    m_images.erase(it);
    return true;
}

DWORD CSharedImages::Uses(const BYTE* image) const
{
    auto it = m_images.find(image);
    return it == m_images.end() ? 0 : it->second.uses;
}
