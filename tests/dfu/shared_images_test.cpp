// The shared image table's high-water mark, which the engine bench reports as the number of
// image buffers a download held at once.
#include <gtest/gtest.h>

#include <memory>

#include "dfu/shared_images.h"

namespace {

std::unique_ptr<LargeBytes> Image(std::size_t size) { return std::make_unique<LargeBytes>(size, BYTE{0x5A}); }

TEST(SharedImages, PeakIsTheMostBuffersHeldAtOnceAndResetStartsFromWhatIsHeld)
{
    CSharedImages images;
    EXPECT_EQ(images.PeakCount(), 0u);
    BYTE* a = images.Add(Image(16));
    BYTE* b = images.Add(Image(16));
    images.AddUse(a);
    EXPECT_EQ(images.PeakCount(), 2u);

    // Uses of one buffer are not buffers: the peak counts what is held, not how often.
    EXPECT_FALSE(images.Release(a));
    EXPECT_TRUE(images.Release(a));
    EXPECT_EQ(images.Count(), 1u);
    EXPECT_EQ(images.PeakCount(), 2u);  // a past peak stays until reset

    images.ResetPeak();
    EXPECT_EQ(images.PeakCount(), 1u);  // b is still held
    BYTE* c = images.Add(Image(16));
    EXPECT_EQ(images.PeakCount(), 2u);
    EXPECT_TRUE(images.Release(b));
    EXPECT_TRUE(images.Release(c));
    images.ResetPeak();
    EXPECT_EQ(images.PeakCount(), 0u);
}

}  // namespace
