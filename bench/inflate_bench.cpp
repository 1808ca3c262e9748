// Inflate throughput against zlib's inflate(), in one process on the same streams: ~100 MiB of mixed
// real files (the sorted regular files under /usr/share and /usr/lib, concatenated) compressed by
// zlib at levels 1, 6 and 9, and 100 MiB of highly repetitive text at level 6. zlib decodes raw
// deflate from 64 KiB input chunks into a 64 KiB output buffer and, like our Inflate, computes the
// CRC-32 of what it produced (its time without the CRC is shown too). Then the cost of traditional
// decryption: the level-6 stream encrypted, decoded with its passphrase, against the plain run.
// When built with libdeflate, it decodes each stream too, the way it works: the whole stream at once
// into a buffer of the known size, then its own CRC-32 over that buffer.
// Rounds alternate between the contenders; medians and the speed ratios ours/peer are printed.
#include <zlib.h>
#ifdef BX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inflate/AbDfDec.h"
#include "platform/Streams.h"
#include "unzip/AbZipCry.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 100 << 20 = 104,857,600 bytes: the length of the repetitive text and the most the mixed data can
// reach.
constexpr size_t kTarget = 100u << 20;
// With an odd count the median is a measured round (index 2 of 5).
constexpr int kRounds = 5;

// Counts what is written and keeps nothing, so only decoding is timed.
class NullStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        position_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // soBeginning sets the position; any other origin is taken as relative to the current
        // position.
        position_ = origin == soBeginning ? offset : position_ + offset;
        return position_;
    }

private:
    int64_t position_ = 0;
};

Bytes MixedFiles()
{
    std::vector<std::filesystem::path> files;
    for (const char* root : {"/usr/share", "/usr/lib"}) {
        // The error_code overloads keep unreadable entries from throwing; the first error ends the
        // walk of that root.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            // Only regular files that are not symbolic links and are under 8 MiB (8,388,608 bytes)
            // are taken, so no single large file fills most of the sample.
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) < (8u << 20))
                files.push_back(it->path());
        }
    }
    // Sorting fixes the concatenation order regardless of the order the directories are walked, so
    // a given system always yields the same data.
    std::sort(files.begin(), files.end());
    Bytes data;
    data.reserve(kTarget);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The last file is cut so the data ends exactly at kTarget. With 104,000,000 bytes
        // gathered and a 2,000,000-byte file, only 857,600 bytes are taken.
        const size_t take = std::min(content.size(), kTarget - data.size());
        data.insert(data.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(take));
        if (data.size() >= kTarget)
            break;
    }
    return data;
}

Bytes RepetitiveText()
{
    static const char* const kWords[] = {"GET /index.html HTTP/1.1 200 ", "the ", "archive ", "entry ", "\n",
                                         "2026-12-16 07:00:00 ", "window ", "of ", "bits "};
    std::mt19937 rng(1);
    Bytes out;
    // The 64 spare bytes cover the last word's overshoot past kTarget (the longest word is 29
    // bytes) before resize trims it.
    out.reserve(kTarget + 64);
    while (out.size() < kTarget) {
        // rng() % 9 picks one of the nine words.
        const char* w = kWords[rng() % 9];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(kTarget);
    return out;
}

Bytes Deflate(const Bytes& data, int level)
{
    z_stream z{};
    // windowBits -15 makes a raw deflate stream with no zlib header or trailer, the form the
    // decoders here read. memLevel 8 is zlib's default.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is large enough for one Z_FINISH call to finish the whole stream; the buffer is
    // then shrunk to total_out.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t ZlibInflate(const Bytes& packed, bool withCrc)
{
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<uint8_t> out(1 << 16);
    // crc32 with a null buffer returns the CRC's initial value.
    uLong crc = crc32(0, nullptr, 0);
    size_t at = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // The next 64 KiB chunk is supplied only after zlib has used up the previous one; the min
        // keeps the last chunk within the data.
        if (z.avail_in == 0) {
            const size_t n = std::min<size_t>(1 << 16, packed.size() - at);
            z.next_in = const_cast<Bytef*>(packed.data() + at);
            z.avail_in = static_cast<uInt>(n);
            at += n;
        }
        // The output buffer is reused from its start on every call and its bytes are dropped after
        // the CRC, so only decoding (and the optional CRC) is timed.
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::fprintf(stderr, "zlib inflate failed: %d\n", rc);
            std::exit(1);
        }
        if (withCrc)
            crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    }
    inflateEnd(&z);
    // Without the CRC the initial value is returned, and it still goes into the sink.
    return static_cast<uint32_t>(crc);
}

#ifdef BX_HAVE_LIBDEFLATE
uint32_t LibdeflateInflate(libdeflate_decompressor* d, const Bytes& packed, Bytes& out)
{
    size_t produced = 0;
    // libdeflate decodes in one call into `out`, which must hold the whole result; Compare sizes
    // it to the known uncompressed length.
    if (libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &produced) !=
        LIBDEFLATE_SUCCESS) {
        std::fprintf(stderr, "libdeflate decompress failed\n");
        std::exit(1);
    }
    return libdeflate_crc32(0, out.data(), produced);
}
#endif

uint32_t OurInflate(TMemoryStream& source, const std::string& passphrase = {}, uint32_t check = 0)
{
    // Each run reads the same stream from its start, so the stream is rewound first.
    source.SetPosition(0);
    NullStream dest;
    TAbDeflateHelper helper;
    // A passphrase and check are set only for the encrypted run; DecryptionCost passes a check
    // whose top byte is the header's last byte.
    if (!passphrase.empty()) {
        helper.SetPassphrase(passphrase);
        helper.SetPasswordCheck(check);
    }
    // Compare checks the result against zlib's CRC-32 of the original data.
    return Inflate(&source, &dest, &helper);
}

double Seconds(const std::function<uint32_t()>& run, uint32_t& sink)
{
    const auto start = std::chrono::steady_clock::now();
    sink ^= run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Traditional encryption of `plain` behind a 12-byte header whose last byte is the check byte.
Bytes Encrypt(const Bytes& plain, const std::string& password, uint8_t checkByte)
{
    TAbZipKeys keys;
    keys.InitKeys(password);
    Bytes header(12);
    // The header bytes come from a fixed seed; only the last byte is set on purpose.
    std::mt19937 rng(3);
    for (auto& b : header)
        b = static_cast<uint8_t>(rng());
    header[11] = checkByte;
    Bytes out;
    out.reserve(plain.size() + 12);
    // Each byte is XORed with the current keystream byte, and then the keys are updated with the
    // plain byte; a decryptor must follow the same order to reproduce the keystream.
    auto put = [&](uint8_t p) {
        out.push_back(p ^ keys.DecryptByte());
        keys.UpdateKeys(p);
    };
    // The 12 header bytes go first, so the keys have advanced through them before the data starts.
    for (uint8_t b : header)
        put(b);
    for (uint8_t b : plain)
        put(b);
    return out;
}

void Compare(const char* name, const Bytes& data, const Bytes& packed)
{
    TMemoryStream source;
    // The stream is filled once; OurInflate rewinds it for each run.
    source.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // Both decoders are checked against zlib's CRC of the original before any timing, and the
    // program stops on a mismatch.
    if (OurInflate(source) != expected || ZlibInflate(packed, true) != expected) {
        std::fprintf(stderr, "%s: checksum mismatch\n", name);
        std::exit(1);
    }
    std::vector<double> ours, zlibCrc, zlibPlain, libdeflate;
    uint32_t sink = 0;
#ifdef BX_HAVE_LIBDEFLATE
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    // The buffer is allocated once, outside the timed rounds, at the uncompressed size.
    Bytes whole(data.size());
    if (LibdeflateInflate(decompressor, packed, whole) != expected) {
        std::fprintf(stderr, "%s: libdeflate checksum mismatch\n", name);
        std::exit(1);
    }
#endif
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(Seconds([&] { return OurInflate(source); }, sink));
        zlibCrc.push_back(Seconds([&] { return ZlibInflate(packed, true); }, sink));
        zlibPlain.push_back(Seconds([&] { return ZlibInflate(packed, false); }, sink));
#ifdef BX_HAVE_LIBDEFLATE
        libdeflate.push_back(Seconds([&] { return LibdeflateInflate(decompressor, packed, whole); }, sink));
#endif
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    const double o = Median(ours), z = Median(zlibCrc), zp = Median(zlibPlain);
    // The first ratio is uncompressed over compressed size. The speed ratios are the peer's time
    // over ours: with zlib+crc at 0.8 s and ours at 0.5 s, ours/zlib+crc prints 1.60.
    std::printf("%-22s ratio %5.2f:1  ours %7.0f MB/s  zlib+crc %7.0f MB/s  zlib %7.0f MB/s  "
                "ours/zlib+crc %.2f  ours/zlib %.2f",
                name, static_cast<double>(data.size()) / static_cast<double>(packed.size()), mb / o, mb / z, mb / zp,
                z / o, zp / o);
#ifdef BX_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(decompressor);
    const double l = Median(libdeflate);
    std::printf("  libdeflate+crc %7.0f MB/s  ours/libdeflate+crc %.2f", mb / l, l / o);
#endif
    std::printf("\n");
    std::fflush(stdout);
    (void)sink;
}

void DecryptionCost(const Bytes& data, const Bytes& packed)
{
    const std::string password = "bench-password";
    // The top byte, 0xA5, becomes the header's check byte, while the full value is passed to the
    // decoder.
    const uint32_t check = 0xA5000000;
    const Bytes encrypted = Encrypt(packed, password, static_cast<uint8_t>(check >> 24));
    TMemoryStream plainSource, encryptedSource;
    plainSource.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    encryptedSource.WriteBuffer(encrypted.data(), static_cast<int64_t>(encrypted.size()));
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    if (OurInflate(encryptedSource, password, check) != expected) {
        std::fprintf(stderr, "encrypted: checksum mismatch\n");
        std::exit(1);
    }
    std::vector<double> plain, withDecryption, decryptOnly;
    uint32_t sink = 0;
    // Scratch is allocated once, so the decrypt-only time counts copying and decrypting, not
    // allocation.
    Bytes scratch(encrypted.size());
    for (int r = 0; r < kRounds; ++r) {
        plain.push_back(Seconds([&] { return OurInflate(plainSource); }, sink));
        withDecryption.push_back(Seconds([&] { return OurInflate(encryptedSource, password, check); }, sink));
        decryptOnly.push_back(Seconds(
            [&] {
                // The buffer is refilled with the ciphertext on every run, since it is handed to
                // ZipDecryptBuffer to work on.
                std::copy(encrypted.begin(), encrypted.end(), scratch.begin());
                TAbZipKeys keys;
                keys.InitKeys(password);
                ZipDecryptBuffer(keys, scratch.data(), scratch.size());
                // key0 is returned only so that the run's result goes into the sink.
                return keys.key0;
            },
            sink));
    }
    const double p = Median(plain), e = Median(withDecryption), d = Median(decryptOnly);
    // With plain at 0.50 s and encrypted at 0.60 s the line shows +20%. The decrypt-only rate is
    // measured over the encrypted bytes (compressed size plus 12).
    std::printf("decryption (mixed, level 6): plain %.3f s, encrypted %.3f s: +%.0f%%; decryption alone %.0f MB/s "
                "of compressed data\n",
                p, e, (e / p - 1) * 100, static_cast<double>(encrypted.size()) / 1e6 / d);
}

}  // namespace

int main()
{
    const Bytes mixed = MixedFiles();
    // The text length is always exactly kTarget, because RepetitiveText trims its output to that
    // size.
    std::printf("mixed data: %zu bytes from /usr/share and /usr/lib; repetitive text: %zu bytes\n", mixed.size(),
                kTarget);
    // The level-6 stream is kept because DecryptionCost reuses it.
    const Bytes mixed6 = Deflate(mixed, 6);
    Compare("mixed, level 6", mixed, mixed6);
    Compare("mixed, level 1", mixed, Deflate(mixed, 1));
    Compare("mixed, level 9", mixed, Deflate(mixed, 9));
    const Bytes text = RepetitiveText();
    Compare("repetitive, level 6", text, Deflate(text, 6));
    DecryptionCost(mixed, mixed6);
    return 0;
}
