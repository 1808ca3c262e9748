#include "unzip/AbUnzPrc_modern.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "util/AbBytes.h"
#include "util/AbUtils.h"

namespace {

// The largest window (history) a decoder may keep: 256 MiB. The strongest usual presets need at
// most 64 MiB (LZMA and xz level 9) or 128 MiB (Zstandard level 22); larger ones come from explicit
// long-range options that ZIP writers do not use. A header asking for more is refused before
// anything is allocated, so a damaged or hostile entry cannot take gigabytes.
constexpr uint32_t kWindowLogLimit = 28;
constexpr uint64_t kWindowLimit = uint64_t{1} << kWindowLogLimit;
// An xz decoder needs its dictionary and some state besides.
constexpr uint64_t kXzMemoryLimit = kWindowLimit + (uint64_t{4} << 20);

// Packed bytes are read in blocks of this size; each read reports progress, as the inflater does
// per buffer. Output leaves in larger blocks: fewer writes and CRC calls per byte.
constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kOutputBlock = 256 * 1024;

// Damaged data ends the entry as damaged deflate data does.
[[noreturn]] void DamagedData(const std::string& cause) { Raise(EAbInflateError(cause)); }

// A decoder's library could not set it up: it allocates its state then, and only that can fail.
[[noreturn]] void DecoderNotStarted() { Raise(EOutOfMemory("Out of memory")); }

// The input and output windows one decoding step works on; each step moves both.
struct TAbCodecBuffers {
    const uint8_t* in = nullptr;
    size_t inLeft = 0;
    uint8_t* out = nullptr;
    size_t outLeft = 0;
};

// One format's decoder. `last` says no packed bytes follow those in `in`. Step returns true once
// the data is complete; it leaves unused input in `in`.
class TAbCodec {
public:
    virtual ~TAbCodec() = default;
    virtual bool Step(TAbCodecBuffers& b, bool last) = 0;
};

// Reads the packed bytes, runs a codec over them and writes its output with the CRC-32.
class TAbCodecPump {
public:
    // Without `withCrc` the CRC-32 is not computed (Run returns 0): a whole compressed file is
    // checked by its own format's check values.
    explicit TAbCodecPump(const TAbCodecEntry& entry, bool withCrc = true)
        : entry_(entry), input_(kInputBlock), output_(kOutputBlock), withCrc_(withCrc)
    {
    }

    uint64_t Written() const { return written_; }

    uint32_t Run(TAbCodec& codec)
    {
        TAbCodecBuffers b;
        ResetOutput(b);
        for (;;) {
            if (b.inLeft == 0 && !sourceEnded_)
                Refill(b);
            const size_t inBefore = b.inLeft;
            const size_t outBefore = b.outLeft;
            const bool done = codec.Step(b, sourceEnded_);
            // Judged before the flush: a step that only fills the output (a large block decoded
            // from input taken earlier) moved, though the flush empties the output again.
            const bool stuck = b.inLeft == inBefore && b.outLeft == outBefore;
            if (b.outLeft == 0 || done)
                Flush(b);
            if (done)
                break;
            // A step that moves nothing while it has bytes, or when no more come, never will.
            if (stuck && (sourceEnded_ || b.inLeft > 0)) [[unlikely]]
                DamagedData("the compressed data ends early");
        }
        // The packed size frames the data: a format of several streams takes every packed byte as the
        // next stream, and one of a single stream (LZMA) must end with the packed bytes too.
        if (b.inLeft > 0 || (!sourceEnded_ && Refill(b))) [[unlikely]]
            DamagedData("bytes follow the end of the compressed data");
        return crc_ ^ 0xFFFFFFFF;
    }

private:
    // Reads the next block; false (and the source ended) when nothing came.
    bool Refill(TAbCodecBuffers& b)
    {
        const int32_t got = entry_.source.Read(input_.data(), static_cast<int32_t>(input_.size()));
        if (got <= 0) {
            sourceEnded_ = true;
            return false;
        }
        b.in = input_.data();
        b.inLeft = static_cast<size_t>(got);
        readTotal_ += static_cast<uint64_t>(got);
        ReportProgress();
        return true;
    }
    void ReportProgress() { ReportPackedProgress(entry_, readTotal_); }
    void Flush(TAbCodecBuffers& b)
    {
        const auto count = static_cast<size_t>(b.out - output_.data());
        if (count == 0)
            return;
        // Testing writes to no bounded output, yet a sound entry never decodes to more than its size:
        // data that does is refused as the bounded output refuses it, before it is all decoded.
        if (written_ + count > entry_.fullSize) [[unlikely]]
            Raise(EAbZipInvalid());
        if (withCrc_)
            crc_ = CrcUpdateBlock(crc_, output_.data(), count);
        entry_.output.WriteBuffer(output_.data(), static_cast<int32_t>(count));
        written_ += count;
        ResetOutput(b);
    }
    // Up to the declared size the block ends one byte past it, so data that decodes to more is
    // stopped at its first extra byte.
    void ResetOutput(TAbCodecBuffers& b)
    {
        b.out = output_.data();
        const uint64_t room = entry_.fullSize - written_;
        b.outLeft = room >= output_.size() ? output_.size() : static_cast<size_t>(room) + 1;
    }

    const TAbCodecEntry& entry_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    uint64_t readTotal_ = 0;
    uint64_t written_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
    bool sourceEnded_ = false;
    const bool withCrc_;
};

// ---- bzip2 ----------------------------------------------------------------------------------------

// bzip2 data may be several streams one after another (parallel compressors write them so); each
// stream that ends with packed bytes still to come is followed by the next.
class TAbBzip2Codec final : public TAbCodec {
public:
    TAbBzip2Codec() { Start(); }
    ~TAbBzip2Codec() override { BZ2_bzDecompressEnd(&stream_); }
    TAbBzip2Codec(const TAbBzip2Codec&) = delete;
    TAbBzip2Codec& operator=(const TAbBzip2Codec&) = delete;

    bool Step(TAbCodecBuffers& b, bool last) override
    {
        if (streamEnded_) {
            if (b.inLeft == 0)
                return last;
            BZ2_bzDecompressEnd(&stream_);
            Start();
        }
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(b.in));
        stream_.avail_in = static_cast<unsigned>(b.inLeft);
        stream_.next_out = reinterpret_cast<char*>(b.out);
        stream_.avail_out = static_cast<unsigned>(b.outLeft);
        const int result = BZ2_bzDecompress(&stream_);
        b.in = reinterpret_cast<const uint8_t*>(stream_.next_in);
        b.inLeft = stream_.avail_in;
        b.out = reinterpret_cast<uint8_t*>(stream_.next_out);
        b.outLeft = stream_.avail_out;
        if (result != BZ_OK && result != BZ_STREAM_END) [[unlikely]]
            DamagedData("bzip2 data error " + std::to_string(result));
        streamEnded_ = result == BZ_STREAM_END;
        return streamEnded_ && b.inLeft == 0 && last;
    }

private:
    void Start()
    {
        stream_ = bz_stream{};
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) [[unlikely]]
            DecoderNotStarted();
        streamEnded_ = false;
    }

    bz_stream stream_{};
    bool streamEnded_ = false;
};

// ---- LZMA and xz -----------------------------------------------------------------------------------

// Runs an initialised liblzma stream one step.
class TAbLzmaStream {
public:
    TAbLzmaStream() = default;
    ~TAbLzmaStream() { lzma_end(&stream_); }
    TAbLzmaStream(const TAbLzmaStream&) = delete;
    TAbLzmaStream& operator=(const TAbLzmaStream&) = delete;

    lzma_stream* operator->() { return &stream_; }
    lzma_stream* get() { return &stream_; }

    // True at the end of the data; any error but a step without room to move is damage.
    bool Step(TAbCodecBuffers& b, lzma_action action, const char* format)
    {
        stream_.next_in = b.in;
        stream_.avail_in = b.inLeft;
        stream_.next_out = b.out;
        stream_.avail_out = b.outLeft;
        const lzma_ret result = lzma_code(&stream_, action);
        b.in = stream_.next_in;
        b.inLeft = stream_.avail_in;
        b.out = stream_.next_out;
        b.outLeft = stream_.avail_out;
        if (result == LZMA_STREAM_END)
            return true;
        if (result != LZMA_OK && result != LZMA_BUF_ERROR) [[unlikely]]
            DamagedData(std::string(format) + " data error " + std::to_string(result));
        return false;
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// LZMA in ZIP: 2 bytes of the encoder's version, 2 bytes of properties size (5), the properties
// (lc/lp/pb and the dictionary size), then the raw LZMA stream. Without the end marker flag the
// stream ends at the entry's size; with it, at its marker (which may also follow a known size).
class TAbLzmaCodec final : public TAbCodec {
public:
    static constexpr size_t kPropertiesSize = 5;
    static constexpr size_t kHeaderSize = 4 + kPropertiesSize;

    TAbLzmaCodec(uint64_t fullSize, bool endMarker) : fullSize_(fullSize), endMarker_(endMarker) {}

    bool Step(TAbCodecBuffers& b, bool) override
    {
        if (header_.size() < kHeaderSize) {
            const size_t take = std::min(b.inLeft, kHeaderSize - header_.size());
            header_.insert(header_.end(), b.in, b.in + take);
            b.in += take;
            b.inLeft -= take;
            if (header_.size() < kHeaderSize)
                return false;
            Start();
        }
        return stream_.Step(b, LZMA_RUN, "LZMA");
    }

private:
    void Start()
    {
        if (header_[2] != kPropertiesSize || header_[3] != 0) [[unlikely]]
            DamagedData("LZMA properties size is not 5");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header_.data() + 4, kPropertiesSize) != LZMA_OK) [[unlikely]]
            DamagedData("LZMA properties invalid");
        std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
            static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
        // A stream never reaches back past its start, so a dictionary larger than the entry is never
        // filled: it is cut to the entry's size before the limit is applied.
        const uint64_t needed = std::max<uint64_t>(fullSize_, LZMA_DICT_SIZE_MIN);
        options->dict_size = static_cast<uint32_t>(std::min<uint64_t>(options->dict_size, needed));
        if (options->dict_size > kWindowLimit) [[unlikely]]
            DamagedData("LZMA dictionary larger than 256 MiB");
        const uint64_t size = endMarker_ ? UINT64_MAX : fullSize_;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<uint32_t>(size);
        options->ext_size_high = static_cast<uint32_t>(size >> 32);
        if (lzma_raw_decoder(stream_.get(), filters) != LZMA_OK) [[unlikely]]
            DecoderNotStarted();
    }

    const uint64_t fullSize_;
    const bool endMarker_;
    std::vector<uint8_t> header_;
    TAbLzmaStream stream_;
};

// xz: whole .xz streams, several of them and stream padding allowed; integrity checks inside the
// streams are verified too.
class TAbXzCodec final : public TAbCodec {
public:
    TAbXzCodec()
    {
        if (lzma_stream_decoder(stream_.get(), kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) [[unlikely]]
            DecoderNotStarted();
    }

    bool Step(TAbCodecBuffers& b, bool last) override
    {
        return stream_.Step(b, last ? LZMA_FINISH : LZMA_RUN, "xz");
    }

private:
    TAbLzmaStream stream_;
};

// ---- Zstandard ------------------------------------------------------------------------------------

// One or more frames (skippable frames included); the data is complete when the last frame ends
// with the packed bytes.
class TAbZstdCodec final : public TAbCodec {
public:
    TAbZstdCodec() : context_(ZSTD_createDCtx())
    {
        if (context_ == nullptr ||
            ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, static_cast<int>(kWindowLogLimit))))
            [[unlikely]]
            DecoderNotStarted();
    }
    ~TAbZstdCodec() override { ZSTD_freeDCtx(context_); }
    TAbZstdCodec(const TAbZstdCodec&) = delete;
    TAbZstdCodec& operator=(const TAbZstdCodec&) = delete;

    bool Step(TAbCodecBuffers& b, bool last) override
    {
        // Between frames the decoder asks for the next frame's header even when no input follows.
        if (frameEnded_ && b.inLeft == 0)
            return last;
        ZSTD_inBuffer in{b.in, b.inLeft, 0};
        ZSTD_outBuffer out{b.out, b.outLeft, 0};
        const size_t result = ZSTD_decompressStream(context_, &out, &in);
        b.in += in.pos;
        b.inLeft -= in.pos;
        b.out += out.pos;
        b.outLeft -= out.pos;
        if (ZSTD_isError(result)) [[unlikely]]
            DamagedData(std::string("Zstandard ") + ZSTD_getErrorName(result));
        // 0: a frame ended and all its output was handed out.
        frameEnded_ = result == 0;
        return frameEnded_ && b.inLeft == 0 && last;
    }

private:
    ZSTD_DCtx* context_;
    bool frameEnded_ = false;
};

uint32_t Pump(const TAbCodecEntry& entry, TAbCodec&& codec) { return TAbCodecPump(entry).Run(codec); }

std::unique_ptr<TAbCodec> CodecOf(TAbStreamFormat format)
{
    switch (format) {
    case TAbStreamFormat::Bzip2: return std::make_unique<TAbBzip2Codec>();
    case TAbStreamFormat::Xz: return std::make_unique<TAbXzCodec>();
    case TAbStreamFormat::Zstd: return std::make_unique<TAbZstdCodec>();
    }
    DecoderNotStarted();
}

}  // namespace

void ReportPackedProgress(const TAbCodecEntry& entry, uint64_t readTotal)
{
    if (!entry.onProgress || entry.packedSize == 0)
        return;
    const double share = static_cast<double>(readTotal) * 100.0 / static_cast<double>(entry.packedSize);
    bool abort = false;
    entry.onProgress(static_cast<uint8_t>(std::min(std::nearbyint(share), 100.0)), abort);
    if (abort)
        Raise(EAbUserAbort());
}

uint32_t DecodeBzip2Entry(const TAbCodecEntry& entry) { return Pump(entry, TAbBzip2Codec()); }

uint32_t DecodeLzmaEntry(const TAbCodecEntry& entry)
{
    return Pump(entry, TAbLzmaCodec(entry.fullSize, entry.lzmaEndMarker));
}

uint32_t DecodeXzEntry(const TAbCodecEntry& entry) { return Pump(entry, TAbXzCodec()); }

uint32_t DecodeZstdEntry(const TAbCodecEntry& entry) { return Pump(entry, TAbZstdCodec()); }

uint64_t DecodeStreamFile(TAbStreamFormat format, TStream& source, TStream& output, uint64_t sourceSize,
                          const std::function<void(uint8_t percent, bool& abort)>& onProgress)
{
    const TAbCodecEntry entry{source, output, sourceSize, UINT64_MAX, false, onProgress};
    TAbCodecPump pump(entry, false);
    pump.Run(*CodecOf(format));
    return pump.Written();
}

size_t DecodeStreamStart(TAbStreamFormat format, TStream& source, uint8_t* out, size_t count)
{
    const std::unique_ptr<TAbCodec> codec = CodecOf(format);
    std::vector<uint8_t> input(kInputBlock);
    TAbCodecBuffers b;
    b.out = out;
    b.outLeft = count;
    bool ended = false;
    while (b.outLeft > 0) {
        if (b.inLeft == 0 && !ended) {
            const int32_t got = source.Read(input.data(), static_cast<int32_t>(input.size()));
            ended = got <= 0;
            b.in = input.data();
            b.inLeft = ended ? 0 : static_cast<size_t>(got);
        }
        const size_t inBefore = b.inLeft;
        const size_t outBefore = b.outLeft;
        if (codec->Step(b, ended))
            break;
        if (b.inLeft == inBefore && b.outLeft == outBefore && (ended || b.inLeft > 0))
            DamagedData("the compressed data ends early");
    }
    return count - b.outLeft;
}

namespace {

// `count` bytes at `position`; false when the stream ends before them.
bool ReadAt(TStream& source, int64_t position, void* buffer, size_t count)
{
    if (position < 0 || source.Seek(position, soBeginning) != position)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int32_t got = source.Read(out, static_cast<int32_t>(std::min<size_t>(count, kInputBlock)));
        if (got <= 0)
            return false;
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

// An xz file from its end: stream padding (zero bytes in fours), the stream footer, which gives
// the size of the index before it, the index, which gives the sizes of the stream's blocks, and so
// the stream's header, which must match the footer; then the stream before it.
std::optional<uint64_t> RecordedXzSize(TStream& source)
{
    // An index past this size is not read: the decoder would refuse the file anyway.
    constexpr uint64_t kIndexMost = 64 << 20;
    int64_t end = source.Size();
    uint64_t total = 0;
    std::vector<uint8_t> index;
    while (end > 0) {
        uint8_t word[4];
        while (end >= 4 && ReadAt(source, end - 4, word, 4) && LoadLe32(word) == 0)
            end -= 4;
        uint8_t footerBytes[LZMA_STREAM_HEADER_SIZE];
        lzma_stream_flags footer;
        if (end < 2 * LZMA_STREAM_HEADER_SIZE || !ReadAt(source, end - LZMA_STREAM_HEADER_SIZE, footerBytes,
                                                         sizeof footerBytes) ||
            lzma_stream_footer_decode(&footer, footerBytes) != LZMA_OK || footer.backward_size > kIndexMost)
            return std::nullopt;
        const int64_t indexStart = end - LZMA_STREAM_HEADER_SIZE - static_cast<int64_t>(footer.backward_size);
        if (indexStart < LZMA_STREAM_HEADER_SIZE)
            return std::nullopt;
        index.resize(static_cast<size_t>(footer.backward_size));
        if (!ReadAt(source, indexStart, index.data(), index.size()))
            return std::nullopt;
        lzma_index* decoded = nullptr;
        uint64_t memoryLimit = kIndexMost * 4;
        size_t used = 0;
        if (lzma_index_buffer_decode(&decoded, &memoryLimit, nullptr, index.data(), &used, index.size()) != LZMA_OK)
            return std::nullopt;
        const uint64_t streamSize = lzma_index_stream_size(decoded);
        const uint64_t size = lzma_index_uncompressed_size(decoded);
        lzma_index_end(decoded, nullptr);
        uint8_t headerBytes[LZMA_STREAM_HEADER_SIZE];
        lzma_stream_flags header;
        if (used != index.size() || streamSize > static_cast<uint64_t>(end) ||
            !ReadAt(source, end - static_cast<int64_t>(streamSize), headerBytes, sizeof headerBytes) ||
            lzma_stream_header_decode(&header, headerBytes) != LZMA_OK ||
            lzma_stream_flags_compare(&header, &footer) != LZMA_OK || size > UINT64_MAX - total)
            return std::nullopt;
        total += size;
        end -= static_cast<int64_t>(streamSize);
    }
    return total;
}

// A Zstandard file from its start: each frame's header gives its content size (when the writer
// knew it), its blocks' headers where it ends; skippable frames give their length.
std::optional<uint64_t> RecordedZstdSize(TStream& source)
{
    const int64_t size = source.Size();
    int64_t at = 0;
    uint64_t total = 0;
    while (at < size) {
        uint8_t head[4 + 1 + 1 + 4 + 8] = {};  // magic, descriptor, window, dictionary ID, content size
        if (!ReadAt(source, at, head, 8))
            return std::nullopt;
        const uint32_t magic = LoadLe32(head);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            at += 8 + static_cast<int64_t>(LoadLe32(head + 4));
            continue;
        }
        const uint8_t descriptor = head[4];
        const bool singleSegment = (descriptor & 0x20) != 0;
        const int sizeFlag = descriptor >> 6;
        if (magic != 0xFD2FB528u || (descriptor & 0x08) != 0 || (sizeFlag == 0 && !singleSegment))
            return std::nullopt;  // not a frame, a reserved bit, or no content size recorded
        static constexpr int kDictionaryIdBytes[] = {0, 1, 2, 4};
        static constexpr int kContentSizeBytes[] = {1, 2, 4, 8};
        const int sizeAt = 5 + (singleSegment ? 0 : 1) + kDictionaryIdBytes[descriptor & 3];
        const int sizeBytes = kContentSizeBytes[sizeFlag];
        if (!ReadAt(source, at, head, static_cast<size_t>(sizeAt + sizeBytes)))
            return std::nullopt;
        uint64_t content = 0;
        for (int i = sizeBytes - 1; i >= 0; --i)
            content = content << 8 | head[sizeAt + i];
        if (sizeBytes == 2)
            content += 256;
        if (content > UINT64_MAX - total)
            return std::nullopt;
        total += content;
        at += sizeAt + sizeBytes;
        for (bool last = false; !last;) {
            uint8_t block[3];
            if (!ReadAt(source, at, block, 3))
                return std::nullopt;
            const uint32_t header = block[0] | block[1] << 8 | static_cast<uint32_t>(block[2]) << 16;
            const uint32_t type = header >> 1 & 3;
            if (type == 3)
                return std::nullopt;
            last = (header & 1) != 0;
            at += 3 + (type == 1 ? 1 : static_cast<int64_t>(header >> 3));
        }
        if ((descriptor & 0x04) != 0)
            at += 4;  // the frame's checksum
    }
    if (at != size)
        return std::nullopt;
    return total;
}

}  // namespace

std::optional<uint64_t> RecordedStreamFileSize(TAbStreamFormat format, TStream& source)
{
    switch (format) {
    case TAbStreamFormat::Xz: return RecordedXzSize(source);
    case TAbStreamFormat::Zstd: return RecordedZstdSize(source);
    case TAbStreamFormat::Bzip2: break;
    }
    return std::nullopt;
}
