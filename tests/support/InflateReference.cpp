#include "support/InflateReference.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace {

struct Failed {
    ReferenceFailure kind;
};

// The input as a sequence of bits: bit 0 of each byte first.
class BitInput {
public:
    explicit BitInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    int Bit()
    {
        if (position_ >= bytes_.size() * 8)
            throw Failed{ReferenceFailure::Truncated};
        const int bit = (bytes_[position_ / 8] >> (position_ % 8)) & 1;
        ++position_;
        return bit;
    }

    // A field of `count` bits; its first bit is the least significant (every field but a Huffman
    // code is stored this way).
    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<uint32_t>(Bit()) << i;
        return value;
    }

    // Skips the rest of a partly read byte.
    void SkipToByte()
    {
        while (position_ % 8 != 0)
            ++position_;
    }

    size_t Position() const { return position_; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

constexpr int kMaxCodeLength = 15;

// A canonical Huffman code (RFC 1951 3.2.2) given by the code length of each symbol (0: no code).
// The codes of one length are consecutive numbers, given to the symbols of that length in symbol
// order, and the first code of each length follows the last code of the length before, doubled.
// So the code is known from the number of codes of each length and the symbols in code order.
class HuffmanCode {
public:
    explicit HuffmanCode(const std::vector<int>& lengths)
    {
        for (const int length : lengths)
            ++count_[static_cast<size_t>(length)];
        count_[0] = 0;
        // Each added bit doubles the codes that are still free; a length that takes more codes
        // than are free makes two symbols share a code.
        int free = 1;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            free = 2 * free - count_[static_cast<size_t>(length)];
            if (free < 0)
                throw Failed{ReferenceFailure::OverSubscribed};
        }
        for (int length = 1; length <= kMaxCodeLength; ++length)
            for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
                if (lengths[symbol] == length) {
                    symbols_.push_back(static_cast<int>(symbol));
                    longest_ = length;
                }
    }

    // Reads one code, most significant bit first, a bit at a time. After `length` bits, `code` is
    // what was read and `first` the first code of that length; the codes of that length are
    // first .. first + count - 1, and `index` is the position of the first of them in `symbols_`.
    // A code that is not one of them is at least first + count, so with one more bit it is at least
    // the first code of the next length. Bits that are no code by the longest length are none.
    int Decode(BitInput& in) const
    {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= longest_; ++length) {
            code |= in.Bit();
            const int count = count_[static_cast<size_t>(length)];
            if (code - first < count)
                return symbols_[static_cast<size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw Failed{ReferenceFailure::NoCode};
    }

private:
    std::array<int, kMaxCodeLength + 1> count_{};
    std::vector<int> symbols_;
    int longest_ = 0;  // the longest code length; 0 when no symbol has a code
};

// RFC 1951 3.2.5: length symbols 257..285 and distance codes 0..29. Deflate64 reads symbol 285
// as base 3 with 16 extra bits instead of 258, and adds distance codes 30 and 31 (14 extra bits
// each), which reach back 65536 bytes.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDeflate64LengthBase = 3;
constexpr int kDeflate64LengthExtra = 16;
constexpr std::array<int, 32> kDistanceBase = {1,     2,     3,     4,     5,    7,    9,    13,   17,   25,  33,
                                               49,    65,    97,    129,   193,  257,  385,  513,  769,  1025, 1537,
                                               2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<int, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Literals, lengths and distances up to the end-of-block symbol. The whole output is the history,
// so any distance up to the bytes produced can be copied (the format limits a distance to 32768,
// or 65536 in Deflate64).
void DecodeCodes(BitInput& in, std::vector<uint8_t>& out, const HuffmanCode& literals, const HuffmanCode& distances,
                 bool deflate64)
{
    for (;;) {
        const int symbol = literals.Decode(in);
        if (symbol < 256) {
            out.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256)
            return;
        if (symbol > 285)
            throw Failed{ReferenceFailure::InvalidSymbol};
        int length;
        if (deflate64 && symbol == 285)
            length = kDeflate64LengthBase + static_cast<int>(in.Bits(kDeflate64LengthExtra));
        else
            length = kLengthBase[static_cast<size_t>(symbol - 257)] +
                     static_cast<int>(in.Bits(kLengthExtra[static_cast<size_t>(symbol - 257)]));

        const int code = distances.Decode(in);
        if (code >= (deflate64 ? 32 : 30))
            throw Failed{ReferenceFailure::InvalidSymbol};
        const auto distance = static_cast<size_t>(kDistanceBase[static_cast<size_t>(code)]) +
                              in.Bits(kDistanceExtra[static_cast<size_t>(code)]);
        if (distance > out.size())
            throw Failed{ReferenceFailure::DistanceTooFar};
        for (int i = 0; i < length; ++i)
            out.push_back(out[out.size() - distance]);
    }
}

// Byte-aligned LEN, NLEN (its complement), then LEN bytes as they are.
void DecodeStored(BitInput& in, std::vector<uint8_t>& out)
{
    in.SkipToByte();
    const uint32_t length = in.Bits(16);
    const uint32_t notLength = in.Bits(16);
    if (length != (~notLength & 0xFFFF))
        throw Failed{ReferenceFailure::StoredLength};
    for (uint32_t i = 0; i < length; ++i)
        out.push_back(static_cast<uint8_t>(in.Bits(8)));
}

// RFC 1951 3.2.6: literal/length symbols 0..143 take 8 bits, 144..255 9, 256..279 7, 280..287 8;
// all 32 distance codes take 5 bits.
void DecodeFixed(BitInput& in, std::vector<uint8_t>& out, bool deflate64)
{
    static const HuffmanCode literals = [] {
        std::vector<int> lengths(288);
        for (size_t s = 0; s < lengths.size(); ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return HuffmanCode(lengths);
    }();
    static const HuffmanCode distances(std::vector<int>(32, 5));
    DecodeCodes(in, out, literals, distances, deflate64);
}

// RFC 1951 3.2.7: the counts, the code-length code's lengths in a fixed order, then the lengths
// of both codes as one sequence in the code-length code (16: the last length 3..6 times, 17: 3..10
// zeros, 18: 11..138 zeros).
void DecodeDynamic(BitInput& in, std::vector<uint8_t>& out, bool deflate64)
{
    const size_t literalCount = in.Bits(5) + 257;
    const size_t distanceCount = in.Bits(5) + 1;
    const size_t lengthCodeCount = in.Bits(4) + 4;
    if (literalCount > 286 || distanceCount > (deflate64 ? 32u : 30u))
        throw Failed{ReferenceFailure::CodeCounts};

    static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> lengthCodeLengths(19, 0);
    for (size_t i = 0; i < lengthCodeCount; ++i)
        lengthCodeLengths[static_cast<size_t>(kOrder[i])] = static_cast<int>(in.Bits(3));
    const HuffmanCode lengthCode(lengthCodeLengths);

    std::vector<int> lengths;
    while (lengths.size() < literalCount + distanceCount) {
        const int symbol = lengthCode.Decode(in);
        if (symbol < 16) {
            lengths.push_back(symbol);
            continue;
        }
        int value = 0;
        size_t repeat;
        if (symbol == 16) {
            if (lengths.empty())
                throw Failed{ReferenceFailure::CodeLengthRepeat};
            value = lengths.back();
            repeat = 3 + in.Bits(2);
        } else if (symbol == 17) {
            repeat = 3 + in.Bits(3);
        } else {
            repeat = 11 + in.Bits(7);
        }
        if (lengths.size() + repeat > literalCount + distanceCount)
            throw Failed{ReferenceFailure::CodeLengthRepeat};
        lengths.insert(lengths.end(), repeat, value);
    }

    const auto split = lengths.begin() + static_cast<std::ptrdiff_t>(literalCount);
    const HuffmanCode literals(std::vector<int>(lengths.begin(), split));
    const HuffmanCode distances(std::vector<int>(split, lengths.end()));
    DecodeCodes(in, out, literals, distances, deflate64);
}

}  // namespace

const char* ReferenceFailureName(ReferenceFailure failure)
{
    switch (failure) {
    case ReferenceFailure::None: return "none";
    case ReferenceFailure::Truncated: return "truncated";
    case ReferenceFailure::BlockType: return "block type 3";
    case ReferenceFailure::StoredLength: return "stored length";
    case ReferenceFailure::CodeCounts: return "code counts";
    case ReferenceFailure::OverSubscribed: return "over-subscribed code";
    case ReferenceFailure::CodeLengthRepeat: return "code length repeat";
    case ReferenceFailure::NoCode: return "no code";
    case ReferenceFailure::InvalidSymbol: return "invalid symbol";
    case ReferenceFailure::DistanceTooFar: return "distance too far";
    }
    return "?";
}

ReferenceInflation ReferenceInflate(std::span<const uint8_t> input, bool deflate64)
{
    ReferenceInflation result;
    BitInput in(input);
    try {
        bool last;
        do {
            last = in.Bit() == 1;
            switch (in.Bits(2)) {
            case 0: DecodeStored(in, result.output); break;
            case 1: DecodeFixed(in, result.output, deflate64); break;
            case 2: DecodeDynamic(in, result.output, deflate64); break;
            default: throw Failed{ReferenceFailure::BlockType};
            }
        } while (!last);
    } catch (const Failed& failed) {
        result.failure = failed.kind;
    }
    result.bits = in.Position();
    return result;
}

namespace {

bool StartsWith(std::span<const uint8_t> bytes, const std::vector<uint8_t>& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string Sizes(std::span<const uint8_t> engine, const std::vector<uint8_t>& reference)
{
    std::ostringstream s;
    s << "engine output " << engine.size() << " bytes, reference " << reference.size() << " bytes";
    return s.str();
}

}  // namespace

std::string DifferenceFromReference(std::span<const uint8_t> input, bool deflate64, bool succeeded,
                                    std::span<const uint8_t> output, int64_t consumed)
{
    return DifferenceFromReference(ReferenceInflate(input, deflate64), input, deflate64, succeeded, output, consumed);
}

std::string DifferenceFromReference(const ReferenceInflation& reference, std::span<const uint8_t> input, bool deflate64,
                                    bool succeeded, std::span<const uint8_t> output, int64_t consumed)
{
    const std::string said = std::string("reference: ") + ReferenceFailureName(reference.failure) + "; ";
    if (reference.failure == ReferenceFailure::OverSubscribed) {
        if (!StartsWith(output, reference.output))
            return said + "the output before the block differs: " + Sizes(output, reference.output);
        return {};
    }
    if (!succeeded) {
        if (reference.Ok())
            return said + "the engine failed on a valid stream";
        if (reference.failure != ReferenceFailure::Truncated && !std::ranges::equal(output, reference.output))
            return said + "the output before the failure differs: " + Sizes(output, reference.output);
        return {};
    }

    // The engine succeeded. Past the end of the input it can only have read padding zero bytes.
    const auto size = static_cast<int64_t>(input.size());
    if (consumed < 0 || consumed > size + 3)
        return said + "the engine consumed " + std::to_string(consumed) + " of " + std::to_string(size) + " bytes";
    ReferenceInflation padded;
    const ReferenceInflation* expected = &reference;
    if (consumed > size) {
        std::vector<uint8_t> extended(input.begin(), input.end());
        extended.resize(static_cast<size_t>(consumed), 0);
        padded = ReferenceInflate(extended, deflate64);
        if (padded.failure == ReferenceFailure::OverSubscribed)
            return {};
        expected = &padded;
    }
    if (!expected->Ok())
        return said + "the engine succeeded, consuming " + std::to_string(consumed) + " of " + std::to_string(size) +
               " bytes; the reference with as many bytes fails: " + ReferenceFailureName(expected->failure);
    if (!std::ranges::equal(output, expected->output))
        return said + "the outputs differ: " + Sizes(output, expected->output);
    if (static_cast<size_t>(consumed) != expected->ConsumedBytes())
        return said + "the engine consumed " + std::to_string(consumed) + " bytes, the reference " +
               std::to_string(expected->ConsumedBytes());
    return {};
}
