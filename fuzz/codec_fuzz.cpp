// The library decoders (bzip2, LZMA, xz, Zstandard) through the real entry path: the input becomes
// one ZIP entry whose method comes from byte 0, declared size from bytes 1 to 3 and CRC-32 from
// bytes 4 to 7; the rest is its packed data. The entry is extracted into a discard stream (size
// bound, CRC check) and tested. Only the engine's exceptions may come out; output past the declared
// size must be refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace {

struct FuzzMethod {
    uint16_t method;
    uint16_t flags;
};
// LZMA twice: with the end marker flag and without it.
constexpr FuzzMethod kMethods[] = {{12, 0}, {14, 2}, {14, 0}, {93, 0}, {20, 0}, {95, 0}};
constexpr size_t kHeaderBytes = 8;

// `bytes` (at most 4) little-endian bytes of `value`.
void Put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry "e" with the given fields, its local header at 0, then the directory and the end record.
std::string OneEntryArchive(const FuzzMethod& m, uint32_t crc, uint32_t fullSize, const std::string& packed)
{
    std::string fields;
    Put(fields, 63, 2);
    Put(fields, m.flags, 2);
    Put(fields, m.method, 2);
    Put(fields, 0, 4);  // time and date
    Put(fields, crc, 4);
    Put(fields, static_cast<uint32_t>(packed.size()), 4);
    Put(fields, fullSize, 4);
    Put(fields, 1, 2);  // name length
    std::string zip = "PK\x03\x04" + fields;
    Put(zip, 0, 2);
    zip += "e" + packed;
    const auto directoryStart = static_cast<uint32_t>(zip.size());
    std::string central = "PK\x01\x02";
    Put(central, 63, 2);
    central += fields;
    for (int field = 0; field < 4; ++field)
        Put(central, 0, 2);  // extra and comment lengths, disk, internal attributes
    Put(central, 0, 4);      // external attributes
    Put(central, 0, 4);      // local header offset
    central += "e";
    zip += central + "PK\x05\x06";
    Put(zip, 0, 4);
    Put(zip, 1, 2);
    Put(zip, 1, 2);
    Put(zip, static_cast<uint32_t>(central.size()), 4);
    Put(zip, directoryStart, 4);
    Put(zip, 0, 2);
    return zip;
}

// Counts what it is given and fails the run when more than the entry's size arrives.
class TSizeCheckStream : public fuzz::DiscardStream {
public:
    explicit TSizeCheckStream(uint64_t limit) : limit_(limit) {}
    int32_t Write(const void* buffer, int32_t count) override
    {
        total_ += static_cast<uint64_t>(count > 0 ? count : 0);
        if (total_ > limit_)
            std::abort();
        return fuzz::DiscardStream::Write(buffer, count);
    }

private:
    uint64_t limit_;
    uint64_t total_ = 0;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const FuzzMethod& method = kMethods[data[0] % std::size(kMethods)];
    // Up to 16 MiB declared: enough for any bomb to reach its bound quickly.
    const uint32_t fullSize = data[1] | (data[2] << 8) | (data[3] << 16);
    const uint32_t crc = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24);
    const std::string packed(reinterpret_cast<const char*>(data) + kHeaderBytes, size - kHeaderBytes);
    const std::string zip = OneEntryArchive(method, crc, fullSize, packed);

    const std::string path =
        fuzz::WriteInput("bxfuzz-codec", reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
    TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
    archive.UnpackStreamHook = UnzipEntryToStream;
    archive.VerifyHook = TestZipEntry;
    bool loaded = false;
    fuzz::AnyEngineException([&] {
        archive.OpenDirectory();
        loaded = true;
    });
    if (!loaded || archive.Count() != 1)
        std::abort();
    TSizeCheckStream output(fullSize);
    fuzz::AnyEngineException([&] { archive.UnpackToStream(0, &output); });
    fuzz::AnyEngineException([&] { archive.VerifyEntry(0); });
    return 0;
}
