// The PPMd (method 98) decoder unit on its own: entries 7-Zip wrote at several orders, memory sizes
// and both restoration methods (tests/data/make_ppmd_fixtures.sh), decoded bit for bit, and the
// same data damaged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "support/LegacyZip.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"
#include "unzip/AbUnzPrc_ppmd.h"

namespace {

// One entry of a fixture, with what 7zz extracted from it and the parameters its data must start
// with: the rows cover orders 2 to 16, 1 to 192 MiB and both restoration methods.
struct PpmdFixture {
    const char* file;
    uint64_t size;
    const char* sha256;
    unsigned order;
    unsigned memoryMiB;
    unsigned restoration;
};

const char* const kSaladSha256 = "bf024ebb4995d1e2754922b523116685c3580b9bd58864a4d46d93071ae098ba";
const char* const kShortSha256 = "d53c6e1e38946d4d04848306664db2026c23b6b4c1d1642124b30cb3385307a6";
const char* const kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 7zz lowers the memory to what the file can use (16 and 192 MiB became 4 MiB) and stores 0- and
// 1-byte files, so the rows that decode 0 and 1 bytes take the start of a longer entry, and the
// large-memory rows set the word themselves (the same text decodes alike while memory is to spare).
const PpmdFixture kFixtures[] = {
    {"ppmd/o2-m1.zip", 54573, kShortSha256, 2, 1, 0},
    {"ppmd/o6-m1.zip", 140031, kSaladSha256, 6, 1, 0},
    {"ppmd/o16-m1r.zip", 140031, kSaladSha256, 16, 1, 0},
    {"ppmd/o8-m16.zip", 140031, kSaladSha256, 8, 4, 1},
    {"ppmd/o16-m1.zip", 140031, kSaladSha256, 16, 1, 1},
    {"ppmd/o16-m192.zip", 140031, kSaladSha256, 16, 4, 1},
    {"ppmd/o8-m16.zip", 0, kEmptySha256, 8, 4, 1},
    {"ppmd/o8-m16.zip", 1, "5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9", 8, 4, 1},
    {"ppmd/o16-m192.zip", 140031, kSaladSha256, 16, 192, 1},
    {"ppmd/o16-m192.zip", 140031, kSaladSha256, 16, 256, 1},
};

uint32_t LoadLe32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// An entry's packed data with the CRC-32 its central record holds.
struct PackedEntry {
    std::string packed;
    uint32_t crc = 0;
};

PackedEntry PackedOf(const char* file)
{
    const std::string bytes = ReadWholeFile(TestData(file));
    const ZipEntryLayout e = ReadZipLayout(bytes).entries.at(0);
    EXPECT_EQ(LoadLe32(bytes, e.central + ZipLayout::kCentralMethod) & 0xFFFF, 98u);
    return {bytes.substr(e.data, e.packedSize), LoadLe32(bytes, e.central + ZipLayout::kCentralCrc)};
}

struct DecodeRun {
    std::string output;
    uint32_t crc = 0;
    std::vector<int> progress;
    RaisedInfo raised;
};

DecodeRun Decode(const std::string& packed, uint64_t fullSize)
{
    TMemoryStream source;
    source.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
    source.SetPosition(0);
    TMemoryStream output;
    DecodeRun run;
    TAbCodecEntry entry {source, output, packed.size(), fullSize, false,
        [&run](uint8_t percent, bool&) { run.progress.push_back(percent); }};
    run.raised = Raised([&] { run.crc = DecodePpmdEntry(entry); });
    run.output.assign(output.Data().begin(), output.Data().end());
    return run;
}

uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string SetWord(std::string packed, unsigned word)
{
    packed[0] = static_cast<char>(word & 0xFF);
    packed[1] = static_cast<char>(word >> 8);
    return packed;
}
unsigned WordOf(const std::string& packed)
{
    return static_cast<uint8_t>(packed[0]) | (static_cast<uint8_t>(packed[1]) << 8);
}

TEST(Ppmd, FixturesDecodeBitExact)
{
    for (const PpmdFixture& f : kFixtures) {
        SCOPED_TRACE(
            std::string(f.file) + ", " + std::to_string(f.size) + " bytes, " + std::to_string(f.memoryMiB) + " MiB");
        PackedEntry e = PackedOf(f.file);
        ASSERT_GE(e.packed.size(), 2u);
        const unsigned word = WordOf(e.packed);
        EXPECT_EQ((word & 0x0F) + 1, f.order);
        EXPECT_EQ(word >> 12, f.restoration);
        e.packed = SetWord(e.packed, (word & 0xF00F) | ((f.memoryMiB - 1) << 4));

        const DecodeRun run = Decode(e.packed, f.size);
        ASSERT_EQ(run.raised, RaisedInfo {});
        EXPECT_EQ(run.output.size(), f.size);
        EXPECT_EQ(Sha256Hex(run.output), f.sha256);
        EXPECT_EQ(run.crc, Crc(run.output));
        if (f.size == 140031 || f.size == 54573) {
            EXPECT_EQ(run.crc, e.crc);
        }
        ASSERT_FALSE(run.progress.empty());
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(run.progress.back(), 100);
    }
}

// Progress comes per block of packed bytes read, as the share of the packed size.
TEST(Ppmd, ProgressIsTheShareOfThePackedDataRead)
{
    PackedEntry e = PackedOf("ppmd/o16-m1.zip");
    ASSERT_GT(e.packed.size(), 64u * 1024 / 2);
    // Copies of the coded bytes behind the entry make the first 64 KiB block a known share; the
    // decoder stops at the entry's size and reads the rest for the progress.
    std::string padded = e.packed;
    while (padded.size() < 3 * 64 * 1024)
        padded += e.packed.substr(2);
    const DecodeRun run = Decode(padded, 140031);
    ASSERT_EQ(run.raised, RaisedInfo {});
    EXPECT_EQ(Sha256Hex(run.output), kSaladSha256);
    const double first = 64.0 * 1024 * 100 / static_cast<double>(padded.size());
    ASSERT_GE(run.progress.size(), 3u);
    EXPECT_EQ(run.progress.front(), static_cast<int>(std::nearbyint(first)));
    EXPECT_EQ(run.progress.back(), 100);
}

TEST(Ppmd, AbortFromTheProgressCallbackStopsTheEntry)
{
    const PackedEntry e = PackedOf("ppmd/o8-m16.zip");
    TMemoryStream source;
    source.WriteBuffer(e.packed.data(), static_cast<int32_t>(e.packed.size()));
    source.SetPosition(0);
    TMemoryStream output;
    TAbCodecEntry entry {source, output, e.packed.size(), 140031, false, [](uint8_t, bool& abort) { abort = true; }};
    EXPECT_EQ(Raised([&] { DecodePpmdEntry(entry); }).className, "EAbUserAbort");
    EXPECT_EQ(output.Size(), 0);
}

// What a damaged copy of a sound entry looks like, and what the decoder must answer.
struct DamageCase {
    const char* what;
    const char* file;
    uint64_t fullSize;
    std::string (*damage)(std::string packed);
    const char* cause;  // what the message names
};

const char* const kEndsEarly = "data ends early";
const char* const kEndsBeforeSize = "ends before the entry's size";

// Flips one bit at each of a few positions drawn with a fixed seed from the first four fifths
// of the coded bytes; the seed picks another set for each case.
std::string FlipSeeded(std::string packed, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> at(2, 2 + (packed.size() - 2) * 4 / 5);
    for (int i = 0; i < 3; ++i)
        packed[at(rng)] ^= static_cast<char>(1u << (rng() % 8));
    return packed;
}

const DamageCase kDamage[] = {
    {"cut at half", "ppmd/o8-m16.zip", 140031, [](std::string p) { return p.substr(0, p.size() / 2); }, kEndsEarly},
    {"cut at half, restart method", "ppmd/o6-m1.zip", 140031, [](std::string p) { return p.substr(0, p.size() / 2); },
        kEndsEarly},
    {"cut 8 bytes short", "ppmd/o16-m1r.zip", 140031, [](std::string p) { return p.substr(0, p.size() - 8); },
        kEndsEarly},
    {"parameter word only", "ppmd/o8-m16.zip", 140031, [](std::string p) { return p.substr(0, 2); }, kEndsEarly},
    {"one byte of the parameter word", "ppmd/o8-m16.zip", 1, [](std::string p) { return p.substr(0, 1); }, kEndsEarly},
    {"nothing at all", "ppmd/o8-m16.zip", 0, [](std::string) { return std::string(); }, kEndsEarly},
    {"parameter word and 3 bytes", "ppmd/o8-m16.zip", 1, [](std::string p) { return p.substr(0, 5); }, kEndsEarly},
    {"bits flipped, seed 1", "ppmd/o8-m16.zip", 140031, [](std::string p) { return FlipSeeded(p, 1); },
        kEndsBeforeSize},
    {"bits flipped, seed 2", "ppmd/o16-m1.zip", 140031, [](std::string p) { return FlipSeeded(p, 2); },
        kEndsBeforeSize},
    {"bits flipped, seed 3", "ppmd/o6-m1.zip", 140031, [](std::string p) { return FlipSeeded(p, 3); }, kEndsBeforeSize},
    {"bits flipped, seed 4", "ppmd/o2-m1.zip", 54573, [](std::string p) { return FlipSeeded(p, 4); }, kEndsBeforeSize},
    {"order 1", "ppmd/o8-m16.zip", 140031, [](std::string p) { return SetWord(p, WordOf(p) & ~0x000Fu); },
        "order 1 is below 2"},
    {"restoration method 2", "ppmd/o8-m16.zip", 140031,
        [](std::string p) { return SetWord(p, (WordOf(p) & 0x0FFF) | 0x2000); }, "restoration method 2"},
    {"restoration method 3", "ppmd/o6-m1.zip", 140031,
        [](std::string p) { return SetWord(p, (WordOf(p) & 0x0FFF) | 0x3000); }, "restoration method 3"},
    {"restoration method 15, empty entry", "ppmd/o8-m16.zip", 0,
        [](std::string p) { return SetWord(p, (WordOf(p) & 0x0FFF) | 0xF000); }, "restoration method 15"},
    // Sound data declared longer than it is: the coder's end marker comes first.
    {"end marker before the size", "ppmd/o8-m16.zip", 140032, [](std::string p) { return p; }, kEndsBeforeSize},
    {"end marker before the size, restart method", "ppmd/o2-m1.zip", 54574, [](std::string p) { return p; },
        kEndsBeforeSize},
    // Data read with another model than the one that wrote it.
    {"other model's data", "ppmd/o8-m16.zip", 140031, [](std::string p) { return SetWord(p, 0x0001); },
        kEndsBeforeSize},
};

TEST(Ppmd, DamagedStreamsFail)
{
    for (const DamageCase& c : kDamage) {
        SCOPED_TRACE(c.what);
        const DecodeRun run = Decode(c.damage(PackedOf(c.file).packed), c.fullSize);
        EXPECT_EQ(run.raised.className, "EAbInflateError");
        EXPECT_NE(run.raised.message.find(c.cause), std::string::npos) << run.raised.message;
        EXPECT_LE(run.output.size(), c.fullSize);
    }
}

}  // namespace
