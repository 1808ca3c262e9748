// The bit stream: its corner cases, and a comparison with the plain word reader it stands in for
// (a 32-bit accumulator fed whole 4-byte words) on random operation sequences: same bits, same
// errors, same reads of the source, same zero padding, same progress reports, same final position.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "inflate/AbDfStrm.h"
#include "support/DeflateSupport.h"

namespace {

// The plain definition: bits come 32 at a time from 4 buffered bytes into a 32-bit accumulator.
class WordReader {
public:
    // The progress vector may be null, and then no reports are made; sourceSize is the divisor for
    // the percentages that Fill records.
    WordReader(TStream* source, std::vector<int32_t>* progress, int32_t sourceSize)
        : source_(source), progress_(progress), sourceSize_(sourceSize)
    {
    }

    // Bits come out least significant first. The accumulator is refilled only once it is empty,
    // and each refill takes one whole 4-byte word.
    bool ReadBit()
    {
        if (bits_ == 0) {
            // Fill runs only when less than a word is buffered. It can pad the last bytes up to a
            // whole word, so a true result always leaves at least 4 bytes.
            if (end_ - pos_ < 4 && !Fill())
                Fail("no more compressed data in stream [TAbDfInBitStream.ReadBit]");
            acc_ = Word();
            pos_ += 4;
            bits_ = 32;
        }
        const bool bit = acc_ & 1;
        acc_ >>= 1;
        bits_ -= 1;
        return bit;
    }

    uint32_t ReadBits(int n)
    {
        // For example, with 3 bits held and n = 10, those 3 bits are kept and the low 7 bits of
        // the next word are placed above them. That leaves 25 bits in the accumulator.
        if (n <= bits_) {
            const uint32_t v = acc_ & Mask(n);
            Drop(n);
            return v;
        }
        const int held = bits_;
        if (end_ - pos_ < 4 && !Fill())
            Fail("no more compressed data in stream [TAbDfInBitStream.ReadBits]");
        const uint32_t word = Word();
        pos_ += 4;
        // The accumulator holds exactly `held` bits with zeros above them, so OR-ing the shifted
        // word bits cannot overlap them.
        const uint32_t v = acc_ | ((word & Mask(n - held)) << held);
        acc_ = word >> (n - held);
        bits_ = 32 - (n - held);
        return v;
    }

    // A peek never moves pos_. When the source gives nothing more, the missing high bits read as
    // zero, which is what the empty-source test expects.
    uint32_t PeekBits(int n)
    {
        if (n <= bits_)
            return acc_ & Mask(n);
        uint32_t word = 0;
        if (end_ - pos_ >= 4 || Fill())
            word = Word();
        return acc_ | ((word & Mask(n - bits_)) << bits_);
    }

    // In the random test every discard follows a peek of at least as many bits, and that peek has
    // already refilled the buffer. So only an empty buffer is checked here.
    void DiscardBits(int n)
    {
        if (n <= bits_) {
            Drop(n);
            return;
        }
        if (pos_ == end_)
            Fail("no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
        const uint32_t word = Word();
        pos_ += 4;
        const int drop = n - bits_;
        // The drop is 32 only when nothing was held and n is 32. Shifting a 32-bit value by 32 is
        // undefined, so that case is written out.
        acc_ = drop == 32 ? 0 : word >> drop;
        bits_ = 32 - drop;
    }

    // The accumulator is only ever filled with whole words, so the bits left over a byte boundary
    // are bits_ % 8. For example, 13 held bits drop 5 and keep one byte.
    void ByteAlign() { Drop(bits_ % 8); }

    // First whole bytes are taken from the accumulator, then the rest is copied straight from the
    // buffer. After ByteAlign the accumulator holds at most 4 bytes, and the test always asks for
    // at least 4, so resetting it at the end loses nothing.
    void ReadBuffer(uint8_t* out, int count)
    {
        while (bits_ >= 8 && count > 0) {
            *out++ = static_cast<uint8_t>(acc_);
            Drop(8);
            --count;
        }
        while (count > 0) {
            if (pos_ == end_ && !Fill())
                Fail("no more compressed data in stream [TAbDfInBitStream.ReadBuffer]");
            const int step = std::min(count, end_ - pos_);
            std::memcpy(out, buffer_ + pos_, static_cast<size_t>(step));
            out += step;
            pos_ += step;
            count -= step;
        }
        acc_ = 0;
        bits_ = 0;
    }

    // This is the source position minus the buffered bytes not yet taken, plus the padding that
    // was never read from the source, minus the whole bytes still in the accumulator. A partly
    // used byte counts as consumed. For example, in FinalPositionIgnoresReadAhead: 16384 - (16384
    // - 12) + 0 - 16/8 = 10.
    int64_t FinalPosition() { return source_->Position() - (end_ - pos_) + pad_ - bits_ / 8; }
    int32_t PadCount() const { return pad_; }

private:
    // Shifting 1u by 32 is undefined, so a full mask is returned for 32 or more.
    static uint32_t Mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }
    [[noreturn]] static void Fail(const char* text) { throw EAbInternalInflateError(text); }
    void Drop(int n)
    {
        acc_ = n == 32 ? 0 : acc_ >> n;
        bits_ -= n;
    }
    uint32_t Word() const
    {
        // Words are little-endian. The top byte is cast first, because a promoted int shifted by
        // 24 could overflow.
        return buffer_[pos_] | (buffer_[pos_ + 1] << 8) | (buffer_[pos_ + 2] << 16) |
               (static_cast<uint32_t>(buffer_[pos_ + 3]) << 24);
    }
    // Leftover bytes move to the front, then reads repeat until at least 4 bytes are held or a
    // read returns 0. This lets short reads build up a word.
    bool Fill()
    {
        int held = end_ - pos_;
        std::memmove(buffer_, buffer_ + pos_, static_cast<size_t>(held));
        int32_t got = 0, last = 0;
        do {
            last = source_->Read(buffer_ + held, 16384 - held);
            held += last;
            got += last;
        } while (held < 4 && last > 0);
        pos_ = 0;
        end_ = held;
        if (held == 0)
            return false;
        // Padding happens only after the source has run dry on an odd length. For example, 5 held
        // bytes give pad_ = 3 and end_ = 8.
        if (last == 0 && held % 4 != 0) {
            pad_ = 4 - held % 4;
            std::memset(buffer_ + held, 0, static_cast<size_t>(pad_));
            end_ += pad_;
        }
        if (progress_ != nullptr) {
            total_ += got;
            // The percentage is of the bytes read so far and is not clipped. For example, 16384
            // bytes against a size of 1000 give 1638.
            progress_->push_back(static_cast<int32_t>(std::nearbyint(total_ * 100.0 / sourceSize_)));
        }
        return true;
    }

    TStream* source_;
    std::vector<int32_t>* progress_;
    int32_t sourceSize_;
    // The 4 spare bytes hold the padding. Reads stop at 16384, so at most 3 zero bytes land past
    // that point.
    uint8_t buffer_[16384 + 4] = {};
    // pos_ is the next unread byte, and end_ ends the valid bytes, padding included. bits_ counts
    // the bits in acc_, and pad_ counts the zero bytes added.
    int end_ = 0, pos_ = 0, bits_ = 0, pad_ = 0;
    uint32_t acc_ = 0;
    int32_t total_ = 0;
};

// `keep` owns the streams so the returned pointers stay valid for the whole test. The stream is
// rewound so reading starts at its first byte.
ShortReadStream* MakeSource(std::vector<std::unique_ptr<ShortReadStream>>& keep, const Bytes& data, int32_t step)
{
    keep.push_back(std::make_unique<ShortReadStream>(step));
    if (!data.empty())
        keep.back()->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    keep.back()->SetPosition(0);
    return keep.back().get();
}

// Runs `op` on both readers; both must return the same value or raise the same text.
template <class A, class B>
bool Same(A ours, B plain, std::string& trace)
{
    std::string ourError, plainError;
    uint64_t ourValue = 0, plainValue = 0;
    try {
        ourValue = ours();
    } catch (const EAbInternalInflateError& e) {
        ourError = e.Message();
    }
    try {
        plainValue = plain();
    } catch (const EAbInternalInflateError& e) {
        plainError = e.Message();
    }
    EXPECT_EQ(ourError, plainError) << trace;
    EXPECT_EQ(ourValue, plainValue) << trace;
    // The result is false on any error or mismatch, and the caller stops there.
    return ourError.empty() && plainError.empty() && ourValue == plainValue;
}

TEST(BitStream, EqualsWordReaderOnRandomOperations)
{
    std::mt19937 rng(606);
    for (int round = 0; round < 3000; ++round) {
        // Every fifth round is large enough to need several 16384-byte refills. The other rounds
        // are under 40 bytes, so the end of the data and its padding come up often.
        const size_t size = round % 5 == 0 ? rng() % 40000 : rng() % 40;
        const Bytes data = RandomBytes(size, rng());
        const int32_t step = rng() % 3 == 0 ? static_cast<int32_t>(1 + rng() % 6) : 0;
        const int32_t sourceSize = static_cast<int32_t>(1 + rng() % 50000);
        std::vector<std::unique_ptr<ShortReadStream>> keep;
        std::vector<int32_t> ourProgress, plainProgress;
        TAbDfInBitStream ours(MakeSource(keep, data, step), [&](int32_t p) { ourProgress.push_back(p); }, sourceSize);
        // Each reader gets its own copy of the source, so their reads of the source can be
        // compared through the positions.
        TStream* plainSource = MakeSource(keep, data, step);
        WordReader plain(plainSource, &plainProgress, sourceSize);
        std::string trace = "round " + std::to_string(round) + ":";
        bool going = true;
        for (int op = 0; op < 400 && going; ++op) {
            switch (rng() % 6) {
            case 0:
                trace += " bit";
                going = Same([&] { return ours.ReadBit() ? 1u : 0u; }, [&] { return plain.ReadBit() ? 1u : 0u; }, trace);
                break;
            case 1: {
                const int n = 1 + static_cast<int>(rng() % 16);
                trace += " bits" + std::to_string(n);
                going = Same([&] { return ours.ReadBits(n); }, [&] { return plain.ReadBits(n); }, trace);
                break;
            }
            case 2:
            case 3: {
                const int n = 1 + static_cast<int>(rng() % 32);
                // k never exceeds n, so each discard stays within what was just peeked.
                const int k = 1 + static_cast<int>(rng() % static_cast<uint32_t>(n));
                trace += " peek" + std::to_string(n) + "/" + std::to_string(k);
                going = Same([&] { return ours.PeekBits(n); }, [&] { return plain.PeekBits(n); }, trace) &&
                        Same(
                            [&] {
                                ours.DiscardBits(k);
                                return 0u;
                            },
                            [&] {
                                plain.DiscardBits(k);
                                return 0u;
                            },
                            trace);
                break;
            }
            case 4: {
                const int n = 4 + static_cast<int>(rng() % (rng() % 4 == 0 ? 20000 : 12));
                trace += " buffer" + std::to_string(n);
                // ReadBuffer needs a byte-aligned stream, so both readers are aligned first.
                ours.ByteAlign();
                plain.ByteAlign();
                Bytes a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
                going = Same(
                    [&] {
                        ours.ReadBuffer(a.data(), n);
                        return 0u;
                    },
                    [&] {
                        plain.ReadBuffer(b.data(), n);
                        return 0u;
                    },
                    trace);
                // The bytes are compared only on success, because a failed read can leave the
                // outputs partly written.
                if (going) {
                    EXPECT_EQ(a, b) << trace;
                }
                break;
            }
            default:
                trace += " align";
                ours.ByteAlign();
                plain.ByteAlign();
                break;
            }
        }
        ours.Finish();
        // keep[0] is the source made first, for `ours`; after Finish it must sit where
        // WordReader's position arithmetic says.
        ASSERT_EQ(keep[0]->Position(), plain.FinalPosition()) << trace;
        ASSERT_EQ(ours.PadCount(), plain.PadCount()) << trace;
        ASSERT_EQ(ourProgress, plainProgress) << trace;
    }
}

// ---- Padding of short and empty sources, the final position, progress, bad counts ----------

TEST(BitStream, FiveByteSourceIsPaddedOnTheSecondRefill)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    TStream* source = MakeSource(keep, {1, 2, 3, 4, 5}, 0);
    {
        TAbDfInBitStream bits(source, nullptr, 0);
        EXPECT_EQ(bits.ReadBits(16), 0x0201u);
        EXPECT_EQ(bits.ReadBits(16), 0x0403u);
        EXPECT_EQ(bits.PadCount(), 0);
        // Only one byte is left, and the next read returns nothing, so 3 zero bytes complete the
        // word. The low 3 bits of 5 are returned.
        EXPECT_EQ(bits.ReadBits(3), 5u);
        EXPECT_EQ(bits.PadCount(), 3);
    }
    // The position is 5 - 0 + 3 - 29/8 = 5.
    EXPECT_EQ(source->Position(), 5);
}

TEST(BitStream, SevenByteSourcePeekAcrossThePadding)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    TStream* source = MakeSource(keep, {1, 2, 3, 4, 0xAB, 0xCD, 0xEF}, 0);
    {
        TAbDfInBitStream bits(source, nullptr, 0);
        bits.PeekBits(32);
        bits.DiscardBits(32);
        // The remaining bytes AB CD EF, padded with one zero byte, make the word 0x00EFCDAB. Its
        // low 20 bits are 0xFCDAB.
        EXPECT_EQ(bits.PeekBits(20), 0xFCDABu);
        EXPECT_EQ(bits.PadCount(), 1);
        bits.DiscardBits(20);
    }
    EXPECT_EQ(source->Position(), 7);
}

TEST(BitStream, EmptySourcePeeksZeroAndFailsOnDiscard)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    TAbDfInBitStream bits(MakeSource(keep, {}, 0), nullptr, 0);
    EXPECT_EQ(bits.PeekBits(12), 0u);
    try {
        bits.DiscardBits(12);
        FAIL();
    } catch (const EAbInternalInflateError& e) {
        EXPECT_EQ(e.Message(), "no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
    }
}

TEST(BitStream, FinalPositionIgnoresReadAhead)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    TStream* source = MakeSource(keep, RandomBytes(20000, 1), 0);
    {
        TAbDfInBitStream bits(source, nullptr, 0);
        for (int i = 0; i < 5; ++i)
            bits.ReadBits(16);
        // The first refill read a whole buffer of 16384 bytes.
        EXPECT_EQ(source->Position(), 16384);
    }
    EXPECT_EQ(source->Position(), 10);
    {
        TAbDfInBitStream bits(source, nullptr, 0);
        // One bit loads the word at offset 10, which leaves 31 bits: 10 + 4 - 31/8 = 11.
        bits.ReadBits(1);  // a partly consumed byte counts as consumed
    }
    EXPECT_EQ(source->Position(), 11);
}

TEST(BitStream, ProgressIsNotClipped)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    std::vector<int32_t> reports;
    TAbDfInBitStream bits(MakeSource(keep, RandomBytes(20000, 1), 0), [&](int32_t p) { reports.push_back(p); }, 1000);
    bits.ReadBit();
    EXPECT_EQ(reports, std::vector<int32_t>{1638});
}

TEST(BitStream, ProgressNeedsEventAndSize)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    int calls = 0;
    // A size of 0 turns progress off even though an event is given.
    TAbDfInBitStream bits(MakeSource(keep, RandomBytes(100, 1), 0), [&](int32_t) { ++calls; }, 0);
    bits.ReadBit();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(bits.ReadTotal(), 0);
}

TEST(BitStream, CountErrorsAndAssertions)
{
    std::vector<std::unique_ptr<ShortReadStream>> keep;
    TAbDfInBitStream bits(MakeSource(keep, RandomBytes(100, 1), 0), nullptr, 0);
    auto internal = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EAbInternalInflateError& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    // ReadBits accepts 1 to 16 bits and DiscardBits accepts 1 to 32; counts outside those ranges
    // are internal inflate errors. PeekBits(33) is an assertion failure instead.
    EXPECT_EQ(internal([&] { bits.ReadBits(0); }),
              "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    EXPECT_EQ(internal([&] { bits.ReadBits(17); }),
              "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    EXPECT_EQ(internal([&] { bits.DiscardBits(33); }),
              "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    EXPECT_THROW(bits.PeekBits(33), EAssertionFailed);
    bits.PeekBits(4);
    // Discarding more bits than were just peeked is expected to fail as an assertion.
    EXPECT_THROW(bits.DiscardBits(5), EAssertionFailed);
    // Three bits leave the stream off a byte boundary, so ReadBuffer must assert. The rfind at
    // position 0 checks the message prefix.
    bits.ReadBits(3);
    uint8_t out[4];
    try {
        bits.ReadBuffer(out, 4);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().rfind("TAbDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned", 0), 0u);
    }
    EXPECT_THROW(TAbDfInBitStream(nullptr, nullptr, 0), EAssertionFailed);
}

}  // namespace
