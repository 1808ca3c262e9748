/*
 * Reads a small archive's central directory into LegacyZipEntry records, sets up a helper from an
 * entry the way the extraction driver does, and runs either the engine's helper or the reference
 * helper through the same templates, so both get identical input. DecodeEntry and DecodeRaw pick
 * the helper type. Both end in Run, which records the CRC, any exception text, each progress
 * report with the output size at that moment, the output bytes and how far the archive stream
 * moved. Sha256Hex hashes contents for comparison with the fixture manifest.
 */
#include "support/LegacyZip.h"

#include <array>
#include <memory>
#include <cstdio>
#include <stdexcept>

#include "platform/Exceptions.h"
#include "unzip/AbZipCry.h"
#include "zip/AbZipTyp.h"

std::vector<LegacyZipEntry> ReadZipDirectory(TStream& archive)
{
    // The end record is read from exactly its fixed size before the end. An archive comment would
    // put other bytes there, and the signature check below would throw.
    archive.Seek(-kZipEndRecordFixedSize, soEnd);
    TAbZipDirectoryFileFooter footer;
    footer.ReadFrom(archive);
    if (footer.FoundSignature() != footer.ExpectedSignature())
        throw std::runtime_error("no end record at the end of the archive");
    // The headers are read back to back from the directory start, EntryCount of them. A name
    // stored twice gives two entries.
    archive.Seek(footer.DirectoryStart(), soBeginning);
    std::vector<LegacyZipEntry> entries;
    for (int i = 0; i < footer.EntryCount(); ++i) {
        TAbZipDirectoryFileHeader h;
        h.ReadFrom(archive);
        LegacyZipEntry e;
        e.name = h.StoredName();
        e.method = h.StoredMethod();
        e.flags = h.PurposeFlags();
        e.crc = h.CrcValue();
        e.packedSize = h.PackedSize();
        e.fullSize = h.FullSize();
        e.headerOffset = h.HeaderOffset();
        entries.push_back(e);
    }
    return entries;
}

// This is a linear search that returns the first entry with exactly that name. The reference
// points into `entries`, so it stays valid only while that vector is unchanged.
const LegacyZipEntry& FindEntry(const std::vector<LegacyZipEntry>& entries, const std::string& name)
{
    for (const auto& e : entries)
        if (e.name == name)
            return e;
    throw std::runtime_error("no entry " + name);
}

uint32_t CheckValueOf(TStream& archive, const LegacyZipEntry& entry)
{
    archive.Seek(entry.headerOffset, soBeginning);
    TAbZipLocalFileHeader local;
    local.ReadFrom(archive);
    // For example, with the data-descriptor flag set and a DOS time of 0x6000, the check value is
    // 0x60000000.
    return (local.PurposeFlags() & AbHasDataDescriptorFlag) != 0 ? static_cast<uint32_t>(local.DosTime()) << 16
                                                                  : entry.crc;
}

namespace {

template <class Helper>
void Prepare(TStream& archive, const LegacyZipEntry& entry, Helper& helper)
{
    // This leaves the stream where reading the local header stops, which is where Run measures
    // bytesRead from.
    archive.Seek(entry.headerOffset, soBeginning);
    TAbZipLocalFileHeader local;
    local.ReadFrom(archive);
    // Only the low byte of the stored method is compared and passed on.
    const bool imploded = (entry.method & 0xFF) == cmImploded;
    // An imploded entry gets dictionary size 2 with the 8K flag (else 1) and tree count 3 with the
    // three-trees flag (else 2). Every other method gets 0 for both.
    helper.SetDictionarySize(imploded ? ((entry.flags & AbImplode8KDictionaryFlag) != 0 ? 2 : 1) : 0);
    helper.SetSFTreeCount(imploded ? ((entry.flags & AbImplode3TreesFlag) != 0 ? 3 : 2) : 0);
    helper.SetCompressedSize(entry.packedSize);
    helper.SetUncompressedSize(static_cast<int32_t>(entry.fullSize));
    helper.SetCompressionMethod(static_cast<uint8_t>(entry.method & 0xFF));
}

template <class Helper>
LegacyRun Run(Helper& helper, TStream& archive, TMemoryStream& out, bool recordProgress, int abortAtReport)
{
    LegacyRun run;
    if (recordProgress)
        helper.SetOnProgress([&run, &out, abortAtReport](uint8_t percent, bool& abort) {
            abort = static_cast<int>(run.progress.size()) == abortAtReport;
            run.progress.push_back(percent);
            run.outputAtReport.push_back(out.Data().size());
        });
    // The start position is taken before decoding, so bytesRead counts everything read through the
    // archive stream, whether by the helper or its decoder.
    const int64_t start = archive.Position();
    try {
        run.crc = helper.Decompress();
    } catch (const Exception& e) {
        run.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    run.bytesRead = archive.Position() - start;
    // The output is copied even after an exception, so tests see what was written before it was
    // raised.
    run.output.assign(reinterpret_cast<const char*>(out.Data().data()), out.Data().size());
    return run;
}

template <class Helper>
LegacyRun DecodeEntryWith(TStream& archive, const LegacyZipEntry& entry, const std::string& password)
{
    TMemoryStream out;
    std::unique_ptr<TAbZDecoder> decoder;
    // A decoder is made only for an encrypted entry. CheckValueOf moves the stream, so Prepare
    // runs after it and seeks again before Run takes its start position.
    if ((entry.flags & AbFileIsEncryptedFlag) != 0)
        decoder = std::make_unique<TAbZDecoder>(password, true, CheckValueOf(archive, entry), &archive);
    Helper helper(&archive, decoder.get(), &out);
    Prepare(archive, entry, helper);
    // Progress is always recorded here and never aborted.
    return Run(helper, archive, out, true, -1);
}

template <class Helper>
LegacyRun DecodeRawWith(const std::string& compressed, const RawSettings& settings)
{
    TMemoryStream archive;
    archive.WriteBuffer(compressed.data(), static_cast<int64_t>(compressed.size()));
    // The stream is rewound so the helper reads the compressed bytes from their start.
    archive.SetPosition(0);
    TMemoryStream out;
    Helper helper(&archive, nullptr, &out);
    // For example, 10 bytes with 5 extra tells the helper 15, so the input runs out early.
    helper.SetCompressedSize(static_cast<uint32_t>(compressed.size()) + settings.extraCompressedSize);
    helper.SetUncompressedSize(settings.uncompressedSize);
    helper.SetCompressionMethod(settings.method);
    helper.SetDictionarySize(settings.dictionarySize);
    helper.SetSFTreeCount(settings.treeCount);
    return Run(helper, archive, out, settings.recordProgress, settings.abortAtReport);
}

}  // namespace

void PrepareHelper(TStream& archive, const LegacyZipEntry& entry, TAbUnzipHelper& helper)
{
    Prepare(archive, entry, helper);
}

LegacyRun DecodeEntry(TStream& archive, const LegacyZipEntry& entry, bool reference, const std::string& password)
{
    return reference ? DecodeEntryWith<legacy_reference::Helper>(archive, entry, password)
                     : DecodeEntryWith<TAbUnzipHelper>(archive, entry, password);
}

LegacyRun DecodeRaw(const std::string& compressed, const RawSettings& settings)
{
    return settings.reference ? DecodeRawWith<legacy_reference::Helper>(compressed, settings)
                              : DecodeRawWith<TAbUnzipHelper>(compressed, settings);
}

// FIPS 180-4 SHA-256.
std::string Sha256Hex(const std::string& data)
{
    static constexpr std::array<uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The padding is one 0x80 byte, then zeros until the length is 56 mod 64, then the bit length
    // as 8 big-endian bytes. A 3-byte message becomes 4 bytes, then 56, then 64: one block.
    std::string m = data;
    const uint64_t bitLength = static_cast<uint64_t>(data.size()) * 8;
    m.push_back(static_cast<char>(0x80));
    while (m.size() % 64 != 56)
        m.push_back('\0');
    for (int i = 7; i >= 0; --i)
        m.push_back(static_cast<char>(bitLength >> (8 * i)));
    const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < m.size(); block += 64) {
        std::array<uint32_t, 64> w{};
        // Each block's first 16 words are loaded big-endian from its 64 bytes; the other 48 are
        // expanded from earlier words.
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 4; ++j)
                w[i] = (w[i] << 8) | static_cast<uint8_t>(m[block + static_cast<size_t>(4 * i + j)]);
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto v = h;
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const uint32_t t2 = s0 + maj;
            // Each round shifts the eight working values down one place and puts new values in
            // positions 0 and 4.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        // Each block's result is added into the running hash.
        for (size_t i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    std::string hex;
    char digits[9];
    // Each of the eight words gives 8 lowercase hex digits, 64 in all; `digits` has room for 8
    // plus the terminator.
    for (uint32_t word : h) {
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}
