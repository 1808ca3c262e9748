/*
 * Tests a stream that keeps only its most recent bytes in a fixed ring buffer. Writes append at
 * the tail and wrap over the oldest bytes, reads and seeks are allowed only within what is held,
 * and each misuse raises its own exception carrying an error code.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "archive/AbExcept.h"
#include "util/AbBitBkt.h"

namespace {

// Runs action and returns the ErrorCode of an E it throws, or -1 when nothing is thrown.
template <class E>
int32_t CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.ErrorCode();
    }
    return -1;
}

TEST(BitBucket, Capacities)
{
    struct Case {
        int32_t requested, capacity;
    };
    // Here 4096, 8192 and 32768 get 1024 bytes more; 1000, 0 and a negative request all get 33792,
    // which is 32768 + 1024.
    for (const Case c : {Case{1000, 33792}, Case{4096, 5120}, Case{8192, 9216}, Case{32768, 33792}, Case{0, 33792},
                         Case{-5, 33792}})
        EXPECT_EQ(TAbBitBucketStream(c.requested).Capacity(), c.capacity) << c.requested;
}

TEST(BitBucket, KeepsTheLastCapacityBytesAcrossWraps)
{
    TAbBitBucketStream bucket(4096);  // capacity 5120
    std::vector<uint8_t> data(12000);
    std::iota(data.begin(), data.end(), 0);
    // Eight 1500-byte writes run past the 5120-byte buffer's end twice.
    for (size_t at = 0; at < data.size(); at += 1500)
        EXPECT_EQ(bucket.Write(data.data() + at, static_cast<int32_t>(std::min<size_t>(1500, data.size() - at))),
                  static_cast<int32_t>(std::min<size_t>(1500, data.size() - at)));
    EXPECT_EQ(bucket.Size(), 12000);
    EXPECT_EQ(bucket.Position(), 12000);

    // Seeking back within what is held, then reading across the buffer's end.
    EXPECT_EQ(bucket.Seek(12000 - 5119, soBeginning), 12000 - 5119);
    std::vector<uint8_t> back(5119);
    EXPECT_EQ(bucket.Read(back.data(), 5119), 5119);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.end() - 5119));
    EXPECT_EQ(bucket.Position(), 12000);

    EXPECT_EQ(CodeOf<EAbBBSSeekOutsideBuffer>([&] { bucket.Seek(12000 - 5120, soBeginning); }), 41);
    EXPECT_EQ(CodeOf<EAbBBSSeekOutsideBuffer>([&] { bucket.Seek(1, soEnd); }), 41);
    EXPECT_EQ(bucket.Seek(-10, soEnd), 11990);
    EXPECT_EQ(bucket.Seek(5, soCurrent), 11995);
    uint8_t five[5];
    EXPECT_EQ(bucket.Read(five, 5), 5);
    EXPECT_EQ(five[4], data[11999]);
    // At the end of data even a one-byte read raises code 40 rather than returning 0.
    EXPECT_EQ(CodeOf<EAbBBSReadTooManyBytes>([&] { bucket.Read(five, 1); }), 40) << "nothing left to read";
    EXPECT_EQ(bucket.Seek(0, soEnd), 12000);
}

TEST(BitBucket, Misuse)
{
    TAbBitBucketStream bucket(0);
    std::vector<uint8_t> big(33793);
    try {
        // Writing more than the capacity in one call raises code 43, with the count in the
        // message.
        bucket.Write(big.data(), 33793);
        FAIL();
    } catch (const EAbBBSWriteTooManyBytes& e) {
        EXPECT_EQ(e.ErrorCode(), 43);
        EXPECT_EQ(e.Message(), "BBS: request to write too many bytes [33793]");
    }
    EXPECT_EQ(CodeOf<EAbBBSReadTooManyBytes>([&] { bucket.Read(big.data(), 33793); }), 40);
    EXPECT_EQ(CodeOf<EAbBBSInvalidOrigin>([&] { bucket.Seek(0, static_cast<TSeekOrigin>(3)); }), 42);
    // Exactly the capacity fits in one write.
    bucket.Write(big.data(), 33792);
    // size - capacity is out, size - capacity + 1 is in.
    EXPECT_EQ(CodeOf<EAbBBSSeekOutsideBuffer>([&] { bucket.Seek(0, soBeginning); }), 41);
    EXPECT_EQ(bucket.Seek(1, soBeginning), 1);
    // Writing appends at the tail whatever the position, and moves the position to the end.
    bucket.Write("x", 1);
    EXPECT_EQ(bucket.Position(), 33793);
}

}  // namespace
