// ZIP archives with bytes put in front of them without their offsets being adjusted (a stub, or
// junk): bytes 0 and 1 give how many (little-endian), byte 2 what they are (zeros, an "MZ" stub
// head and zeros, or the archive's own first bytes over and over, so signatures lie in them); the
// rest is the archive. Both the archive and the shifted copy are loaded, and the shifted one's
// entries are extracted into a discard stream and tested.
//
// Checked: when the archive loads as it is (nothing prepended) and the shifted copy loads with
// exactly the bytes put in front taken as prepended, both hold the same entries (names, sizes,
// CRC-32) in the same order. Only the engine's exceptions may come out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr size_t kSettingBytes = 3;
constexpr int kMostEntries = 32;

struct EntryFacts {
    std::string name;
    uint64_t fullSize;
    uint64_t packedSize;
    uint32_t crc;
    bool operator==(const EntryFacts&) const = default;
};

std::string Prefix(size_t length, uint8_t kind, const std::string& archive)
{
    std::string prefix(length, '\0');
    if (kind % 3 == 1 && length >= 2) {
        prefix[0] = 'M';
        prefix[1] = 'Z';
    } else if (kind % 3 == 2 && !archive.empty()) {
        for (size_t i = 0; i < length; ++i)
            prefix[i] = archive[i % archive.size()];
    }
    return prefix;
}

// The archive loaded from `bytes` (saved in the process's input file); no archive when it does not
// load.
struct Loaded {
    std::unique_ptr<TAbZipArchive> archive;
    std::vector<EntryFacts> entries;
};

Loaded Load(const std::string& bytes)
{
    Loaded loaded;
    const std::string path = fuzz::WriteInput("bxfuzz-shifted", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    loaded.archive = std::make_unique<TAbZipArchive>(path, fmOpenRead | fmShareDenyNone);
    TAbZipArchive& archive = *loaded.archive;
    archive.UnpackStreamHook = UnzipEntryToStream;
    archive.VerifyHook = TestZipEntry;
    archive.OnRequestImage = [](TObject*, int32_t, std::string&, bool& abort) { abort = true; };
    archive.OnRequestLastDisk = [](TObject*, bool& abort) { abort = true; };
    archive.OnRequestNthDisk = [](TObject*, uint8_t, bool& abort) { abort = true; };
    bool opened = false;
    fuzz::AnyEngineException([&] {
        archive.OpenDirectory();
        opened = true;
    });
    if (!opened) {
        loaded.archive.reset();
        return loaded;
    }
    for (int i = 0; i < archive.Count(); ++i) {
        const auto* item = dynamic_cast<const TAbZipItem*>(archive.Items(i));
        if (item == nullptr)
            std::abort();
        loaded.entries.push_back({item->EntryName(), item->FullSize64(), item->PackedSize64(), item->CrcValue()});
    }
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kSettingBytes)
        return 0;
    const size_t length = data[0] | size_t{data[1]} << 8;
    const std::string archive(reinterpret_cast<const char*>(data) + kSettingBytes, size - kSettingBytes);
    const std::string shifted = Prefix(length, data[2], archive) + archive;

    // Both are read from the one input file, so the first is closed before the second is written.
    std::vector<EntryFacts> plainEntries;
    bool plainSound = false;
    {
        const Loaded plain = Load(archive);
        plainSound = plain.archive && plain.archive->PrependedBytes() == 0;
        plainEntries = plain.entries;
    }
    const Loaded moved = Load(shifted);
    if (!moved.archive)
        return 0;
    if (plainSound && moved.archive->PrependedBytes() == length && plainEntries != moved.entries)
        std::abort();
    TAbZipArchive& zip = *moved.archive;
    const int count = zip.Count() < kMostEntries ? zip.Count() : kMostEntries;
    for (int i = 0; i < count; ++i) {
        fuzz::DiscardStream discard;
        fuzz::AnyEngineException([&] { zip.UnpackToStream(i, &discard); });
        fuzz::AnyEngineException([&] { zip.VerifyEntry(i); });
    }
    return 0;
}
