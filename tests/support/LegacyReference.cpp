#include "support/LegacyReference.h"

#include <algorithm>
#include <limits>

#include "archive/AbExcept.h"
#include "support/References.h"
#include "unzip/AbSWStm.h"
#include "unzip/AbZipCry.h"

namespace legacy_reference {

// ---- The helper ------------------------------------------------------------------------------------

Helper::Helper(TStream* source, TAbZDecoder* decoder, TStream* output)
    : source_(source),
      decoder_(decoder),
      output_(output),
      compressedSize_(static_cast<uint32_t>(source->Size())),
      toRead_(compressedSize_),
      writer_(output)
{
}

Helper::~Helper() = default;

uint32_t Helper::Decompress()
{
    toRead_ = compressedSize_;
    if (method_ >= 2 && method_ <= 6) {
        window_ = std::make_unique<TabSlidingWindowStream>(output_);
        writer_ = window_.get();
    }
    try {
        if (decoder_ != nullptr) {
            decoder_->CheckHeader();
            toRead_ -= kZipEncryptionHeaderSize;
        }
        if (method_ == 1)
            Unshrink(*this);
        else if (method_ >= 2 && method_ <= 5)
            Unreduce(*this);
        else if (method_ == 6)
            Explode(*this);
        else
            Raise(EAbZipInvalidMethod());
    } catch (...) {
        FinishOutput();
        throw;
    }
    FinishOutput();
    return crc_ ^ 0xFFFFFFFFu;
}

// The last flush, then the window written out and closed, whether the flush succeeded or not. A
// failure of either replaces the decoder's.
void Helper::FinishOutput()
{
    const auto closeWindow = [this] {
        if (const std::unique_ptr<TabSlidingWindowStream> window = std::move(window_))
            window->bsFlushAll();
    };
    try {
        Flush();
    } catch (...) {
        closeWindow();
        throw;
    }
    closeWindow();
}

// The next byte of the current block; at its end the next block of up to kBlockSize bytes (a
// read that gets nothing means the source is shorter than the compressed size). Once the
// compressed bytes are used up, the current byte stays as it is.
void Helper::NextByte()
{
    if (blockPos_ == blockCount_) {
        if (toRead_ <= 0) {
            endOfInput_ = true;
            return;
        }
        const auto count = static_cast<int32_t>(std::min<int64_t>(toRead_, kBlockSize));
        const int32_t got = source_->Read(block_, count);
        if (got <= 0)
            Raise(EAbReadError());
        if (decoder_ != nullptr)
            decoder_->DecryptBuffer(block_, got);
        toRead_ -= got;
        blockCount_ = got;
        blockPos_ = 0;
    }
    byte_ = block_[blockPos_++];
}

// Whole runs of the current byte's bits. When a request needs more bits than the byte has left,
// all of them go and the next byte follows; past the end of the input that "next byte" is the
// current one as it stood, so the bits just handed out come round again (the decoders see
// EndOfInput and stop).
uint32_t Helper::GetBits(int n)
{
    if (bitsLeft_ == 0) {
        NextByte();
        bitsLeft_ = 8;
    }
    uint32_t bits = 0;
    int got = 0;
    while (n - got > bitsLeft_) {
        bits |= byte_ << got;
        got += bitsLeft_;
        NextByte();
        bitsLeft_ = 8;
    }
    const int take = n - got;
    bits |= (byte_ & ((1u << take) - 1u)) << got;
    byte_ >>= take;
    bitsLeft_ -= take;
    return bits;
}

// The output buffer is written when it holds kBufferSize bytes (every read-back empties it, so
// those are the bytes filled since the last flush or read-back) or when the output reaches the
// uncompressed size.
void Helper::PutByte(uint8_t b)
{
    pending_.push_back(b);
    ++produced_;
    if (pending_.size() == static_cast<size_t>(kBufferSize) || produced_ == uncompressedSize_)
        Flush();
}

// A flush, a seek to the byte, a one-byte read and a seek back.
void Helper::PutEarlierByte(int64_t distance)
{
    const int64_t position = produced_ - distance;
    if (position < 0) {
        PutByte(0);
        return;
    }
    Flush();
    const int64_t here = writer_->Position();
    writer_->Seek(position, soBeginning);
    uint8_t b = 0;
    writer_->Read(&b, 1);
    writer_->Seek(here, soBeginning);
    PutByte(b);
}

// Writes the buffer, then reports PercentOf(written, uncompressed size) when it differs from the
// last percent reported; a handler that asks to abort raises EAbUserAbort.
void Helper::Flush()
{
    if (!pending_.empty()) {
        writer_->Write(pending_.data(), static_cast<int32_t>(pending_.size()));
        written_ += static_cast<int64_t>(pending_.size());
        crc_ = CrcUpdateBlockReference(crc_, pending_.data(), pending_.size());
        pending_.clear();
    }
    const auto done = static_cast<int32_t>(std::min<int64_t>(written_, std::numeric_limits<int32_t>::max()));
    const uint8_t percent = PercentOf(done, uncompressedSize_);
    if (percent == lastPercent_ || !onProgress_)
        return;
    lastPercent_ = percent;
    bool abort = false;
    onProgress_(percent, abort);
    if (abort)
        Raise(EAbUserAbort());
}

// ---- Unshrink ----------------------------------------------------------------------------------------
//
// LZW with codes of 9 to 13 bits. Codes below 256 are bytes; 256 is followed by a sub-code: 1
// widens the codes by a bit, 2 is a partial clear. Codes from 257 are strings: a prefix code plus a
// byte, each new string taking the lowest free code. A free code stands for the previous string
// plus its own first byte. Decoding ends at the end of the input or at invalid data.

namespace {

constexpr int kFirstString = 257;
constexpr int kCodes = 8192;
constexpr int kFree = -1;
constexpr int kMaxCodeSize = 13;
constexpr size_t kLongestString = 8193;  // longer: a loop through reused codes

struct Dictionary {
    std::vector<int> prefix = std::vector<int>(kCodes, kFree);  // kFree, or a code
    std::vector<uint8_t> suffix = std::vector<uint8_t>(kCodes, 0);

    int LowestFree(int from) const
    {
        while (from < kCodes && prefix[static_cast<size_t>(from)] != kFree)
            ++from;
        return from;
    }

    // Frees every string below `nextFree` that no string below `nextFree` has as its prefix. False
    // (invalid data) when such a string's prefix is a free code at or above `nextFree`.
    bool PartialClear(int nextFree)
    {
        std::vector<bool> isPrefix(kCodes, false);
        for (int code = kFirstString; code < nextFree; ++code) {
            const int p = prefix[static_cast<size_t>(code)];
            if (p >= nextFree && prefix[static_cast<size_t>(p)] == kFree)
                return false;
            isPrefix[static_cast<size_t>(p)] = true;
        }
        for (int code = kFirstString; code < nextFree; ++code)
            if (!isPrefix[static_cast<size_t>(code)])
                prefix[static_cast<size_t>(code)] = kFree;
        return true;
    }
};

}  // namespace

void Unshrink(Helper& helper)
{
    Dictionary dict;
    int nextFree = kFirstString;
    int codeSize = 9;

    int code = static_cast<int>(helper.GetBits(codeSize));
    if (helper.EndOfInput())
        return;
    auto lastChar = static_cast<uint8_t>(code);
    helper.PutByte(lastChar);
    int previous = code;

    while (!helper.EndOfInput()) {
        code = static_cast<int>(helper.GetBits(codeSize));
        while (code == 256 && !helper.EndOfInput()) {
            const uint32_t subCode = helper.GetBits(codeSize);
            if (subCode == 1) {
                if (codeSize == kMaxCodeSize)
                    return;
                ++codeSize;
            } else if (subCode == 2) {
                if (!dict.PartialClear(nextFree))
                    return;
                nextFree = dict.LowestFree(kFirstString);
            }
            code = static_cast<int>(helper.GetBits(codeSize));
        }
        if (helper.EndOfInput())
            return;

        // The string's bytes, last first, down to a code below 257: its first byte.
        std::vector<uint8_t> reversed;
        int c = code;
        while (c >= kFirstString) {
            if (reversed.size() == kLongestString)
                return;
            if (dict.prefix[static_cast<size_t>(c)] == kFree) {
                reversed.push_back(lastChar);
                c = previous;
            } else {
                reversed.push_back(dict.suffix[static_cast<size_t>(c)]);
                c = dict.prefix[static_cast<size_t>(c)];
            }
        }
        lastChar = static_cast<uint8_t>(c);  // code 256 as a prefix stands for byte 0
        helper.PutByte(lastChar);
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
            helper.PutByte(*it);

        if (nextFree < kCodes) {
            dict.prefix[static_cast<size_t>(nextFree)] = previous;
            dict.suffix[static_cast<size_t>(nextFree)] = lastChar;
            nextFree = dict.LowestFree(nextFree);
        }
        previous = code;
    }
}

// ---- Unreduce ----------------------------------------------------------------------------------------
//
// Follower sets first: for bytes 255 down to 0 a 6-bit count and that many bytes. Then each byte
// is, when the previous byte's set is empty, 8 plain bits; otherwise a 1 bit and 8 plain bits, or
// a 0 bit and an index into the set of just enough bits for its count (an index past the count
// gives 0). On those bytes: 144 0 is a byte 144; 144 V [L] D a copy of (V & mask, plus L when
// that is all ones) + 3 bytes from (V's high `factor` bits × 256 + D + 1) back, where the mask
// is 0xFF >> factor.

void Unreduce(Helper& helper)
{
    const int factor = helper.CompressionMethod() - 1;
    if (factor < 1 || factor > 4)
        Raise(EAbZipInvalidFactor());

    std::vector<uint8_t> followers[256];
    for (int i = 255; i >= 0; --i) {
        const uint32_t count = helper.GetBits(6);
        if (count > 32)
            return;  // invalid
        for (uint32_t j = 0; j < count; ++j)
            followers[i].push_back(static_cast<uint8_t>(helper.GetBits(8)));
    }

    const int mask = 0xFF >> factor;
    uint8_t last = 0;
    int state = 0;
    int v = 0;
    int length = 0;
    while (!helper.EndOfInput() && helper.BytesProduced() < helper.UncompressedSize()) {
        const std::vector<uint8_t>& set = followers[last];
        if (set.empty() || helper.GetBits(1) == 1) {
            last = static_cast<uint8_t>(helper.GetBits(8));
        } else {
            int indexBits = 1;
            while ((size_t{1} << indexBits) < set.size())
                ++indexBits;
            const uint32_t index = helper.GetBits(indexBits);
            last = index < set.size() ? set[index] : 0;
        }
        if (helper.EndOfInput())
            return;

        if (state == 0) {
            if (last == 144)
                state = 1;
            else
                helper.PutByte(last);
        } else if (state == 1) {
            if (last == 0) {
                helper.PutByte(144);
                state = 0;
            } else {
                v = last;
                length = v & mask;
                state = length == mask ? 2 : 3;
            }
        } else if (state == 2) {
            length += last;
            state = 3;
        } else {
            const int distance = (v >> (8 - factor)) * 256 + last + 1;
            for (int i = 0; i < length + 3; ++i)
                helper.PutEarlierByte(distance);
            state = 0;
        }
    }
}

// ---- Explode -----------------------------------------------------------------------------------------
//
// Two or three Shannon-Fano trees (literals when there are three, then lengths, then distances),
// each sent as a count of description bytes less one and the bytes: (repeat − 1) << 4 | (bit
// length − 1) for the next entries. Then a 1 bit and a literal (a literal tree symbol, or 8 plain
// bits), or a 0 bit and a copy: 6 (4K dictionary) or 7 (8K) low distance bits, the distance tree
// symbol above them, then the length tree symbol (63: plus 8 plain bits) plus the minimum match
// (3 with a literal tree, else 2) bytes from that distance + 1 back. Decoding stops between
// symbols once the uncompressed size is reached.

bool ReadSfTree(Helper& helper, std::vector<SfCode>& tree, int count)
{
    tree.clear();
    const uint32_t descriptionBytes = helper.GetBits(8) + 1;
    for (uint32_t i = 0; i < descriptionBytes; ++i) {
        const uint32_t b = helper.GetBits(8);
        const size_t repeat = (b >> 4) + 1;
        if (tree.size() + repeat > static_cast<size_t>(count))
            return false;
        for (size_t r = 0; r < repeat; ++r)
            tree.push_back({static_cast<uint8_t>(tree.size()), static_cast<uint8_t>((b & 15) + 1), 0});
    }
    std::sort(tree.begin(), tree.end(), [](const SfCode& a, const SfCode& b) {
        return a.length != b.length ? a.length < b.length : a.value < b.value;
    });
    // From the last (longest) code up: each code is the one after it plus the increment of that
    // code's length, 2^(16 − length), in 16 bits.
    uint16_t code = 0;
    uint16_t increment = 0;
    uint8_t lastLength = 0;
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        code = static_cast<uint16_t>(code + increment);
        if (it->length != lastLength) {
            lastLength = it->length;
            increment = static_cast<uint16_t>(1u << (16 - lastLength));
        }
        it->code = code;
    }
    return true;
}

uint8_t DecodeSfSymbol(Helper& helper, const std::vector<SfCode>& tree)
{
    int longest = 0;
    for (const SfCode& c : tree)
        longest = std::max<int>(longest, c.length);
    uint32_t bits = 0;
    for (int length = 1; length <= longest; ++length) {
        bits = bits << 1 | helper.GetBits(1);
        for (const SfCode& c : tree)
            if (c.length == length && c.code == bits << (16 - length))
                return c.value;
    }
    return 0;
}

void Explode(Helper& helper)
{
    const bool literalTree = helper.SFTreeCount() == 3;
    const int lowDistanceBits = helper.DictionarySize() == 2 ? 7 : 6;
    const int minMatch = literalTree ? 3 : 2;

    std::vector<SfCode> literals;
    std::vector<SfCode> lengths;
    std::vector<SfCode> distances;
    if (literalTree && !ReadSfTree(helper, literals, 256))
        return;
    if (!ReadSfTree(helper, lengths, 64) || !ReadSfTree(helper, distances, 64))
        return;

    while (!helper.EndOfInput() && helper.BytesProduced() < helper.UncompressedSize()) {
        if (helper.GetBits(1) == 1) {
            helper.PutByte(literalTree ? DecodeSfSymbol(helper, literals) : static_cast<uint8_t>(helper.GetBits(8)));
            continue;
        }
        const uint32_t low = helper.GetBits(lowDistanceBits);
        const uint32_t high = DecodeSfSymbol(helper, distances);
        const int64_t distance = (high << lowDistanceBits | low) + 1;
        int length = DecodeSfSymbol(helper, lengths);
        if (length == 63)
            length += static_cast<int>(helper.GetBits(8));
        length += minMatch;
        for (int i = 0; i < length; ++i)
            helper.PutEarlierByte(distance);
    }
}

}  // namespace legacy_reference
