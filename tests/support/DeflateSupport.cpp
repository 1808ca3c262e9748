/*
 * Produces reference compressed data with zlib, hand-built Deflate bit streams and test inputs,
 * then runs Inflate over an in-memory source and captures its result, output, any thrown
 * Exception, the final source position, the helper's counters and its progress reports. The source
 * can start partway into its buffer and hand out short reads, so callers can check how Inflate
 * handles both. ReadLocalEntries walks a ZIP's local headers one after another to find each
 * entry's data.
 */
#include "support/DeflateSupport.h"

#include <zlib.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "inflate/AbDfDec.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "zip/AbZipTyp.h"

Bytes ZlibDeflateRaw(const Bytes& data, int level, int strategy, int memLevel)
{
    z_stream z{};
    // Negative window bits (-15) select raw deflate output, with no zlib header or trailer.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the buffer for a single Z_FINISH call, plus some slack, so one deflate
    // call must finish the stream; if it does not, the function throws.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

uint32_t ZlibCrc32(const Bytes& data)
{
    // Starting values 0 for CRC-32 and 1 for Adler-32 make each result the finished checksum of
    // the whole buffer.
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

uint32_t ZlibAdler32(const Bytes& data)
{
    return static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
}

BitWriter& BitWriter::Bits(uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        // A new zero byte is started whenever the bit count is a multiple of 8, and each bit lands
        // at position bitCount_ % 8, lowest first.
        if (bitCount_ % 8 == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= static_cast<uint8_t>(1 << (bitCount_ % 8));
        ++bitCount_;
    }
    return *this;
}

BitWriter& BitWriter::Code(uint32_t code, int length)
{
    // Sends the code's most significant bit first, so the packed stream holds the Huffman code
    // bit-reversed, as Deflate stores codes.
    for (int i = length - 1; i >= 0; --i)
        Bits((code >> i) & 1, 1);
    return *this;
}

BitWriter& BitWriter::FixedSymbol(int symbol)
{
    // Fixed Huffman table from RFC 1951: symbols 0-143 take 8-bit codes from 0x30, 144-255 take
    // 9-bit codes from 0x190, 256-279 take 7-bit codes from 0, and 280-287 take 8-bit codes from
    // 0xC0; symbol 65, for example, becomes 0x71 in 8 bits.
    if (symbol < 144)
        return Code(0x30 + static_cast<uint32_t>(symbol), 8);
    if (symbol < 256)
        return Code(0x190 + static_cast<uint32_t>(symbol - 144), 9);
    if (symbol < 280)
        return Code(static_cast<uint32_t>(symbol - 256), 7);
    return Code(0xC0 + static_cast<uint32_t>(symbol - 280), 8);
}

// Fixed distance codes are all 5 bits long, and the code number is written as the code itself.
BitWriter& BitWriter::FixedDistance(int code) { return Code(static_cast<uint32_t>(code), 5); }

BitWriter& BitWriter::AlignToByte()
{
    // Pads with zero bits up to the next byte boundary, and does nothing when already aligned.
    while (bitCount_ % 8 != 0)
        Bits(0, 1);
    return *this;
}

BitWriter& BitWriter::Byte(uint8_t value)
{
    AlignToByte();
    return Bits(value, 8);
}

// Returns a copy of the bytes; the writer keeps its state, so more bits can still be appended.
Bytes BitWriter::Finish() { return bytes_; }

Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

Bytes RepetitiveBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"the ", "inflate ", "window ", "of ", "bits ", "\n", "a ", "zip ",
                                         "archive ", "entry ", "0123456789", "  ", "stream, ", "deflate64 "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        // The inner loop can stop in the middle of a word, so the output is exactly `size` bytes
        // long.
        while (*w != 0 && out.size() < size)
            out.push_back(static_cast<uint8_t>(*w++));
    }
    return out;
}

InflateRun RunInflate(const Bytes& source, const InflateOptions& options)
{
    InflateRun run;
    ShortReadStream in(options.readStep);
    if (!source.empty())
        in.WriteBuffer(source.data(), static_cast<int64_t>(source.size()));
    // The source starts on the stream itself, so sourcePosition is measured from the buffer's
    // start, with the offset included.
    in.SetPosition(static_cast<int64_t>(options.sourceOffset));
    TMemoryStream out;
    TAbDeflateHelper helper;
    helper.SetOptionFlags(options.flags);
    helper.SetOutputLimit(options.outputLimit);
    helper.SetPassphrase(options.passphrase);
    helper.SetPasswordCheck(options.passwordCheck);
    helper.SetSourceSize(options.sourceSize);
    if (options.progress)
        helper.SetOnPercentDone([&run](int32_t percent) { run.progress.push_back(percent); });
    // Exceptions of the project's Exception type are recorded instead of thrown on, and the output
    // and counters are still collected, so partial output after a failure can be compared.
    try {
        run.result = Inflate(&in, &out, &helper);
    } catch (const Exception& e) {
        run.failed = true;
        run.errorClass = e.ClassName();
        run.errorText = e.Message();
    }
    run.output = out.Data();
    run.sourcePosition = in.Position();
    run.consumedSize = helper.ConsumedSize();
    run.producedSize = helper.ProducedSize();
    return run;
}

std::string Describe(const InflateRun& run)
{
    std::ostringstream s;
    s << (run.failed ? run.errorClass + ": " + run.errorText : "ok") << ", result " << std::hex << run.result
      << std::dec << ", output " << run.output.size() << " bytes, source at " << run.sourcePosition << ", consumed "
      << run.consumedSize << ", produced " << run.producedSize << ", " << run.progress.size() << " progress reports";
    return s.str();
}

Bytes ReadFileBytes(const std::string& path)
{
    TMemoryStream s;
    s.LoadFromFile(path);
    return s.Data();
}

namespace {

// A field of the record that starts at `at`; out-of-range bytes throw (b.at).
uint32_t FieldAt(const Bytes& b, size_t at, TAbZipField field)
{
    uint32_t v = 0;
    // Little-endian: the field's bytes are combined from the highest down, so bytes 0x34 0x12 of a
    // 2-byte field give 0x1234.
    for (int i = field.Width - 1; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<size_t>(field.Offset + i));
    return v;
}

}  // namespace

std::vector<LocalEntry> ReadLocalEntries(const Bytes& zip)
{
    const auto& h = kZipLocalHeader;
    std::vector<LocalEntry> entries;
    size_t at = 0;
    // Stops when fewer than a fixed header's bytes remain or when the signature does not match, so
    // trailing central-directory records end the list.
    while (at + kZipLocalHeaderFixedSize <= zip.size() && FieldAt(zip, at, h.Signature) == Ab_ZipLocalFileHeaderSignature) {
        LocalEntry e;
        e.flags = static_cast<uint16_t>(FieldAt(zip, at, h.PurposeFlags));
        e.method = static_cast<uint16_t>(FieldAt(zip, at, h.Method));
        e.dosTime = static_cast<uint16_t>(FieldAt(zip, at, h.DosTime));
        e.crc = FieldAt(zip, at, h.Crc);
        e.packedSize = FieldAt(zip, at, h.PackedSize);
        e.size = FieldAt(zip, at, h.FullSize);
        const size_t nameLength = FieldAt(zip, at, h.NameLength);
        const size_t extraLength = FieldAt(zip, at, h.ExtraLength);
        const size_t name = at + kZipLocalHeaderFixedSize;
        e.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(name),
                      zip.begin() + static_cast<std::ptrdiff_t>(name + nameLength));
        // The data follows the name and extra field, and the next header follows packedSize bytes
        // of data.
        e.dataOffset = name + nameLength + extraLength;
        at = e.dataOffset + e.packedSize;
        // A data descriptor follows, with or without its signature (the bytes that also open a
        // spanned set).
        if ((e.flags & AbHasDataDescriptorFlag) != 0)
            at += FieldAt(zip, at, kZipSignature) == Ab_ZipSpannedSetSignature ? kZipDataDescriptorSize
                                                                                : kZipDataDescriptorSize - 4;
        entries.push_back(e);
    }
    return entries;
}
