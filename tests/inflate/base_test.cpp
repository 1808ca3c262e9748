// The helper object, the exception texts, the logger and the checksums.
#include <gtest/gtest.h>

#include <random>

#include "inflate/AbDfBase.h"
#include "support/DeflateSupport.h"
#include "support/References.h"
#include "support/TempDir.h"
#include "util/AbUtils.h"

namespace {

// A fresh helper reports these values, and OptionLetter stays 'n' while every setting keeps its
// default.
TEST(DeflateHelper, Defaults)
{
    const TAbDeflateHelper h;
    EXPECT_EQ(h.AdequateLength(), 8);
    EXPECT_EQ(h.ChainLimit(), 32);
    EXPECT_EQ(h.PasswordCheck(), 0xFFFFFFFFu);
    EXPECT_EQ(h.LazyLimit(), 16);
    EXPECT_EQ(h.OptionFlags(), 15u);
    EXPECT_EQ(h.OutputLimit(), 0);
    EXPECT_EQ(h.SourceSize(), 0);
    EXPECT_EQ(h.HistorySize(), 32768u);
    EXPECT_EQ(h.OptionLetter(), 'n');
    EXPECT_FALSE(h.OnPercentDone());
}

TEST(DeflateHelper, TuningSetters)
{
    // Each case pairs the value given to a setter with the value read back: 3, 0 and -7 become 4,
    // while -1 and 100 are kept.
    struct Case {
        int32_t value;
        int32_t stored;
    };
    for (const Case c : {Case{3, 4}, Case{-1, -1}, Case{0, 4}, Case{100, 100}, Case{-7, 4}}) {
        TAbDeflateHelper h;
        h.SetChainLimit(c.value);
        EXPECT_EQ(h.ChainLimit(), c.stored) << c.value;
        // Each case moves the chain limit away from 32, so the letter turns to '?' after the first
        // setter already.
        EXPECT_EQ(h.OptionLetter(), '?');
        h.SetLazyLimit(c.value);
        EXPECT_EQ(h.LazyLimit(), c.stored);
        h.SetAdequateLength(c.value);
        EXPECT_EQ(h.AdequateLength(), c.stored);
    }
    TAbDeflateHelper same;
    same.SetChainLimit(32);
    same.SetOptionFlags(15);
    EXPECT_EQ(same.OptionLetter(), 'n') << "setting the current value changes nothing";
    // Adding ofDeflate64 changes the flags from 15, which is enough to turn the letter to '?'.
    same.SetOptionFlags(15 | ofDeflate64);
    EXPECT_EQ(same.OptionLetter(), '?');
}

TEST(DeflateHelper, CopySettingsLeavesTheResults)
{
    TAbDeflateHelper from;
    from.SetProducedSize(500);
    from.SetConsumedSize(400);
    from.SetPassphrase("pw");
    from.SetOutputLimit(512);
    from.SetSourceSize(-1);
    from.SetLogFile("x.log");
    from.SetChainLimit(9);
    // CopySettings takes the settings but not the running results. So 'to' keeps its produced size
    // 7 and its consumed size 0, while the passphrase, limits, log file and chain limit arrive
    // from 'from'.
    TAbDeflateHelper to;
    to.SetProducedSize(7);
    to.CopySettings(from);
    EXPECT_EQ(to.ProducedSize(), 7);
    EXPECT_EQ(to.ConsumedSize(), 0);
    EXPECT_EQ(to.Passphrase(), "pw");
    EXPECT_EQ(to.OutputLimit(), 512);
    EXPECT_EQ(to.SourceSize(), -1);
    EXPECT_EQ(to.LogFile(), "x.log");
    EXPECT_EQ(to.ChainLimit(), 9);
    // The copied chain limit 9 differs from the default, so the letter follows it to '?'.
    EXPECT_EQ(to.OptionLetter(), '?');
}

TEST(DeflateExceptions, TextsAndClasses)
{
    // Each message wraps the cause text in a fixed sentence.
    EXPECT_EQ(EAbInflateError("x").Message(),
              "Belvox inflate error, possibly a corrupted compressed stream. (Internal cause: x)");
    EXPECT_EQ(EAbDeflateError("y").Message(), "Belvox deflate error. (Internal cause: y)");
    EXPECT_STREQ(EAbInflateError("x").ClassName(), "EAbInflateError");
    EXPECT_STREQ(EAbInternalInflateError("x").ClassName(), "EAbInternalInflateError");
    EXPECT_STREQ(EAbPartSizedInflate("").ClassName(), "EAbPartSizedInflate");
    EXPECT_STREQ(EAbAbortProgress("").ClassName(), "EAbAbortProgress");
    EXPECT_STREQ(EAbInflatePasswordError("").ClassName(), "EAbInflatePasswordError");
    EXPECT_STREQ(EAbInternalDeflateError("").ClassName(), "EAbInternalDeflateError");
    EXPECT_STREQ(EAbDeflateError("").ClassName(), "EAbDeflateError");
}

TEST(Logger, BuffersInRunsOf4096)
{
    TempDir dir;
    const std::string name = dir.Path() + "/log.txt";
    const Bytes data = RandomBytes(10000, 1);
    {
        // Writes reach the file in whole runs of 4096 bytes: 10000 bytes give two runs, 8192 bytes
        // on disk and 10000 − 8192 = 1808 still buffered. Seeking to the end counts the buffered
        // bytes as well.
        TAbLogger log(name);
        EXPECT_EQ(log.Write(data.data(), 10000), 10000);
        EXPECT_EQ(log.Buffered(), 1808);
        EXPECT_EQ(ReadFileBytes(name).size(), 8192u);
        EXPECT_EQ(log.Seek(0, soEnd), 10000);
        EXPECT_EQ(log.Seek(0, soCurrent), 10000);
        EXPECT_TRUE(log.Flush());
        EXPECT_EQ(log.Seek(0, soEnd), 10000);
    }
    // Once the logger is gone, the file holds all 10000 bytes, so the buffered tail was written
    // out on destruction.
    EXPECT_EQ(ReadFileBytes(name), data);
}

TEST(Logger, LineEndingsAndMisuse)
{
    TempDir dir;
    const std::string name = dir.Path() + "/lines.txt";
    {
        TAbLogger log(name);
        // The default ending is CR LF. After leLf comes "\n", and the unknown value 7 adds nothing
        // after "c". The empty line under leCrLf then adds "\r\n", which gives the "c\r\n" seen
        // below.
        log.WriteLine("a");
        log.SetLineEnding(leLf);
        log.WriteLine("b");
        log.SetLineEnding(7);
        log.WriteLine("c");
        log.SetLineEnding(leCrLf);
        log.WriteLine("");
        uint8_t byte;
        // The logger only writes: reading, and seeking anywhere but (0, soEnd) or (0, soCurrent),
        // raises an assertion.
        EXPECT_THROW(log.Read(&byte, 1), EAssertionFailed);
        EXPECT_THROW(log.Seek(1, soCurrent), EAssertionFailed);
        EXPECT_THROW(log.Seek(0, soBeginning), EAssertionFailed);
    }
    const Bytes text = ReadFileBytes(name);
    EXPECT_EQ(std::string(text.begin(), text.end()), "a\r\nb\nc\r\n");
    EXPECT_THROW(TAbLogger(""), EAssertionFailed);
    // A path in a directory that does not exist fails on creating the file, not with an assertion.
    EXPECT_THROW(TAbLogger(dir.Path() + "/missing/dir/x.log"), EFCreateError);
}

TEST(Checksums, Adler32)
{
    uint32_t a = 1;
    // Adler-32 starts at 1, and an empty update leaves it unchanged.
    Adler32Update(a, "", 0);
    EXPECT_EQ(a, 1u);
    const Bytes big = RandomBytes(100000, 9);
    a = 1;
    Adler32Update(a, big.data(), static_cast<int32_t>(big.size()));
    EXPECT_EQ(a, ZlibAdler32(big));
    const Bytes ones(20000, 0xFF);  // the largest sums
    a = 1;
    Adler32Update(a, ones.data(), 20000);
    EXPECT_EQ(a, ZlibAdler32(ones));
}

// The fast Adler-32 equals the plain definition for every length, offset and start value.
TEST(Checksums, Adler32FastEqualsReference)
{
    std::mt19937 rng(2);
    const Bytes data = RandomBytes(12000, 3);
    for (int i = 0; i < 2000; ++i) {
        const size_t offset = rng() % 64;
        // The first 300 rounds try every count from 0 to 299. Later rounds draw a random count
        // that still fits after the offset.
        const auto count = static_cast<int32_t>(i < 300 ? i : rng() % (data.size() - offset));
        uint32_t start = rng();
        // Each 16-bit half of the start is reduced modulo 65521, so it is a reachable Adler state.
        // For example, 0xFFFFFFFF becomes 0x000E000E, since 65535 mod 65521 = 14.
        start = (start & 0xFFFF) % 65521 | (((start >> 16) % 65521) << 16);
        uint32_t fast = start, plain = start;
        Adler32Update(fast, data.data() + offset, count);
        Adler32UpdateReference(plain, data.data() + offset, count);
        ASSERT_EQ(fast, plain) << "count " << count;
    }
}

TEST(Checksums, Crc32UpdateHasNoInversion)
{
    // The caller does the usual pre- and post-inversion itself. Starting from 0xFFFFFFFF and
    // inverting at the end gives the standard check value for "123456789".
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(crc, "123456789", 9);
    EXPECT_EQ(~crc, 0xCBF43926u);
    uint32_t plain = 0x1234;
    Crc32Update(plain, "abc", 3);
    EXPECT_EQ(plain, CrcUpdateBlockReference(0x1234, "abc", 3));
}

}  // namespace
