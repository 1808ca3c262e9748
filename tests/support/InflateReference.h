// A plain Deflate (RFC 1951) and Deflate64 decoder written for reading, not for speed: the input
// is taken one bit at a time, Huffman codes are decoded from the count of codes of each length,
// and the whole output is kept as the history that matches copy from. The tests and the inflate
// fuzz target hold the engine's Inflate to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ReferenceFailure {
    None,
    Truncated,          // the input ended inside the stream
    BlockType,          // block type 3
    StoredLength,       // a stored block's LEN and NLEN are not complements
    CodeCounts,         // HLIT above 286, or HDIST above 30 (Deflate) or 32 (Deflate64)
    OverSubscribed,     // code lengths that give more codes than the code space holds
    CodeLengthRepeat,   // a repeat with no length before it, or one running past HLIT + HDIST
    NoCode,             // the bits match no code of an incomplete code
    InvalidSymbol,      // literal/length symbol 286 or 287, or distance code 30 or 31 in Deflate
    DistanceTooFar,     // a distance back past the first byte of output
};

const char* ReferenceFailureName(ReferenceFailure failure);

struct ReferenceInflation {
    ReferenceFailure failure = ReferenceFailure::None;
    // The decoded bytes; on failure, those produced before it (a match that fails adds nothing).
    std::vector<uint8_t> output;
    // Bits taken from the input: on success up to the last bit of the last block, on failure up to
    // where decoding stopped.
    size_t bits = 0;

    bool Ok() const { return failure == ReferenceFailure::None; }
    // Whole bytes that hold the consumed bits (a partly used last byte counts).
    size_t ConsumedBytes() const { return (bits + 7) / 8; }
};

// Decodes the raw stream at the start of `input`; bytes after its last block are left alone.
ReferenceInflation ReferenceInflate(std::span<const uint8_t> input, bool deflate64);

// Holds what the engine's Inflate showed for a whole-stream decode of `input` (no partial size, no
// test mode, no passphrase, the stream at the start of the source) against the reference; returns
// an empty string when they agree, else what differs. `consumed` is the engine's ConsumedSize and
// is only read when it succeeded.
//
// Where the engine is allowed to differ from the reference:
// - Code lengths that over-subscribe the code space: the format gives them no meaning, the engine
//   decodes them by its own rule. Only the bytes before the block that has them are compared.
// - The end of the input: the engine reads the last 1 to 3 bytes as part of a 4-byte word padded
//   with zero bytes, so a stream cut inside those zero bytes decodes as if they were there. Its
//   ConsumedSize then counts them, and it must be what the reference gives with them appended.
// - On failure only the outcome is compared, and the output too when the reference failed inside
//   the input (at the end of the input the engine may add a literal decoded from missing bits).
std::string DifferenceFromReference(std::span<const uint8_t> input, bool deflate64, bool succeeded,
                                    std::span<const uint8_t> output, int64_t consumed);
// The same with `reference`, the reference's decoding of `input`, already at hand.
std::string DifferenceFromReference(const ReferenceInflation& reference, std::span<const uint8_t> input, bool deflate64,
                                    bool succeeded, std::span<const uint8_t> output, int64_t consumed);
