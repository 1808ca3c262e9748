// Every legacy-method entry of the shared fixture set decodes to the manifest's CRC-32 and content,
// and the engine gives exactly what the reference (tests/support/LegacyReference.h) gives.
#include <gtest/gtest.h>

#include <string>

#include "support/LegacyZip.h"

namespace {

// One row per fixture entry: the archive file under the zip test data directory, the entry name,
// the method and flag bits the central directory must show, and the size, CRC-32 and lowercase
// SHA-256 hex of the decoded content.
struct FixtureEntry {
    const char* archive;
    const char* name;
    uint16_t method;
    uint16_t flags;
    uint32_t size;
    uint32_t crc;
    const char* sha256;
};

// From tests/data/zip (copied from the shared fixture set; see tests/data/README.md).
const FixtureEntry kPlainEntries[] = {
    {"shrink.zip", "delta-shrunk.dat", 1, 0x0000, 42000, 0xAA3F5217,
     "6225236795df5c5833548fb9b590f9d9c83306236f9b43d0231cb637774bc900"},
    {"shrink.zip", "epsilon-shrunk.txt", 1, 0x0000, 333, 0xD719F05B,
     "4a18bce1466f874a33f92f00c980911929f5b4aa50a19203c49069b8b7dd58e5"},
    {"reduce1.zip", "eta-r1.dat", 2, 0x0000, 17000, 0x568423E6,
     "8ab2dcdadece877deace03fbe926f891c71bff4f26cde852d1ffc0a69b810bdf"},
    {"reduce1.zip", "beta-r1.txt", 2, 0x0000, 251, 0x2C9AFE4E,
     "77d4d5022701cc90194ec61c509e32cba3103004d508827f2283eb994b1e48d1"},
    {"reduce2.zip", "theta-r2.dat", 3, 0x0000, 18000, 0x32E24CEE,
     "fd948596313a2e9847302f5dc1960e548c42dbb7f95106c53a5a76099e25b635"},
    {"reduce2.zip", "gamma-r2.txt", 3, 0x0000, 252, 0x0515CB92,
     "f64402e5ac57084a565d24291a74599949d1cc08462a391e394d02f6bc665923"},
    {"reduce3.zip", "iota-r3.dat", 4, 0x0000, 19000, 0x64E418DC,
     "b878013b208ca0ed2b85e4ccc48e806e19d9abf0a34e9b5f2bb09709ff949cfa"},
    {"reduce3.zip", "delta-r3.txt", 4, 0x0000, 253, 0x9141D2F5,
     "71f52a6688613ee46048350cfd51b0aa0ee76cf3c17b34cc8a8b5b51bebd65f5"},
    {"reduce4.zip", "kappa-r4.dat", 5, 0x0000, 20000, 0xB38235E2,
     "52265c7d2c350660c12ebb26bad879aad833bfd7dadfae49e879289770d049aa"},
    {"reduce4.zip", "epsilon-r4.txt", 5, 0x0000, 254, 0x3FF5ABAC,
     "7a17ce733d8133247ba97f9b60786e6beb8f085e256cef07a3437b18869baa91"},
    {"implode-4k2.zip", "alpha-i4k2.dat", 6, 0x0000, 20000, 0xD6FCA510,
     "93c761b6a282e92bae43ac7566911b157b178e3fa17d4a6b56e33d8d5cee331c"},
    {"implode-4k2.zip", "beta-i4k2.txt", 6, 0x0000, 190, 0xA1338399,
     "c860e74510ec58098aa33d5faa0375db8fb758cd7dcc5a2c1078e9ffbf3b36f0"},
    {"implode-8k2.zip", "gamma-i8k2.dat", 6, 0x0002, 21000, 0x8C106108,
     "9b1a24169d43e04879934ff0b88156530d59e4a01536ac4d6584455ee3633b22"},
    {"implode-8k2.zip", "delta-i8k2.txt", 6, 0x0002, 192, 0x88DE0EE7,
     "de8f4f89decb6f18c4a14e6f977db079d9ce3e63a7bf5987bbf3ce7adecafd9f"},
    {"implode-4k3.zip", "epsilon-i4k3.dat", 6, 0x0004, 22000, 0x0890216E,
     "6b6db694b84b434d40a02d0eb7a6eeaf6206a87b0854e8a63d5cf4e19d4bbcce"},
    {"implode-4k3.zip", "zeta-i4k3.txt", 6, 0x0004, 194, 0xB375A7EE,
     "26a85f6a864d38155fdb239830975e654635f2513c933d0312edf03fa153bb21"},
    {"implode-8k3.zip", "eta-i8k3.dat", 6, 0x0006, 23000, 0x3EB9DFAC,
     "1844c48d3447b47fab2487e611dd6091c707774555e074332704bdf32b6d185e"},
    {"implode-8k3.zip", "theta-i8k3.txt", 6, 0x0006, 196, 0x086ECAD6,
     "f84099752521b44049e9dde8ade3da474dcc7c97bd068d3a136af00df159ce9b"},
};

// The reference decoding of an entry succeeds as the engine's did, with the same bytes, CRC,
// progress reports, output at each report and compressed bytes read.
void ExpectLikeEngine(const LegacyRun& reference, const LegacyRun& engine)
{
    // Only the reference's error is checked here; callers check the engine's error themselves
    // before calling, so both must succeed for the remaining comparisons to mean anything.
    EXPECT_EQ(reference.error, "");
    EXPECT_EQ(reference.crc, engine.crc);
    EXPECT_EQ(reference.output, engine.output);
    EXPECT_EQ(reference.progress, engine.progress);
    // Comparing output at each report, not just the report percentages, catches a decoder that
    // reports the same numbers after writing different amounts.
    EXPECT_EQ(reference.outputAtReport, engine.outputAtReport);
    EXPECT_EQ(reference.bytesRead, engine.bytesRead);
}

// Empty fixture class: each test takes all of its state from GetParam(), one FixtureEntry per
// instantiation.
class LegacyFixture : public ::testing::TestWithParam<FixtureEntry> {};

TEST_P(LegacyFixture, DecodesToManifestContentAsTheReferenceDoes)
{
    const FixtureEntry& f = GetParam();
    // BX_TEST_DATA is the test data root; the archive is opened read-only and shared by the engine
    // and reference runs below.
    TFileStream archive(std::string(BX_TEST_DATA) + "/zip/" + f.archive, fmOpenRead);
    const auto entries = ReadZipDirectory(archive);
    const LegacyZipEntry& entry = FindEntry(entries, f.name);
    // ASSERT rather than EXPECT, so a row that does not match the archive stops before decoding
    // against the wrong expectations.
    ASSERT_EQ(entry.method, f.method);
    ASSERT_EQ(entry.flags, f.flags);

    // Third argument false runs the engine's decoder; true, as below, runs the reference decoder
    // over the same archive stream and entry.
    const LegacyRun engine = DecodeEntry(archive, entry, false);
    EXPECT_EQ(engine.error, "");
    EXPECT_EQ(engine.crc, f.crc);
    // Size is checked apart from the hash so a truncated or overlong result shows as a length
    // difference, not only as a hash mismatch.
    EXPECT_EQ(engine.output.size(), f.size);
    EXPECT_EQ(Sha256Hex(engine.output), f.sha256);
    // Asserted first because calling back() on an empty vector is undefined; the final report must
    // be 100.
    ASSERT_FALSE(engine.progress.empty());
    EXPECT_EQ(engine.progress.back(), 100);

    const LegacyRun reference = DecodeEntry(archive, entry, true);
    ExpectLikeEngine(reference, engine);
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_', e.g. "delta-shrunk.dat" becomes "delta_shrunk_dat"; entry names differ across all
// rows, so the generated names stay unique.
std::string FixtureName(const ::testing::TestParamInfo<FixtureEntry>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// One test instance per row of kPlainEntries.
INSTANTIATE_TEST_SUITE_P(SharedFixtures, LegacyFixture, ::testing::ValuesIn(kPlainEntries), FixtureName);

// legacy-encrypted.zip: traditional encryption over a shrunk, a reduced (with a data descriptor,
// so the header is checked against the time) and an imploded entry.
const FixtureEntry kEncryptedEntries[] = {
    {"legacy-encrypted.zip", "beta-shrunk-enc.dat", 1, 0x0001, 9000, 0x63C7894A,
     "e42893e5cc21c30ddba81036ddd6925745d3e5d81a7c6e7f7b1cafb30c840f5e"},
    {"legacy-encrypted.zip", "gamma-reduced2-enc-dd.dat", 3, 0x0009, 7000, 0xE38AEED8,
     "e9fa8b5dcbdd95150bdfdc87b429bf7ecdda55e92bab6e0c74f206f08fc707c7"},
    {"legacy-encrypted.zip", "delta-imploded-enc.dat", 6, 0x0007, 8000, 0x47802AF1,
     "c0fe494ae194413288119b097118f0051b32cda5bef2d54741970887c27c3741"},
};
// Written as byte escapes so the exact bytes reach the decoder whatever encoding the source file
// is read in.
const std::string kLegacyPassword = "\x47\x72\xFC\xDF\x65\x2D\x41";  // "Grüße-A" in Latin-1

class EncryptedLegacyFixture : public ::testing::TestWithParam<FixtureEntry> {};

TEST_P(EncryptedLegacyFixture, DecryptsAndDecodesToManifestContent)
{
    const FixtureEntry& f = GetParam();
    TFileStream archive(std::string(BX_TEST_DATA) + "/zip/" + f.archive, fmOpenRead);
    // Held as a copy, so it does not depend on the directory returned by ReadZipDirectory, a
    // temporary that ends with this statement.
    const LegacyZipEntry entry = FindEntry(ReadZipDirectory(archive), f.name);
    // Every encrypted row has flag bit 0 set; the method is not asserted here.
    ASSERT_EQ(entry.flags, f.flags);
    const LegacyRun engine = DecodeEntry(archive, entry, false, kLegacyPassword);
    EXPECT_EQ(engine.error, "");
    EXPECT_EQ(engine.crc, f.crc);
    EXPECT_EQ(Sha256Hex(engine.output), f.sha256);
    const LegacyRun reference = DecodeEntry(archive, entry, true, kLegacyPassword);
    ExpectLikeEngine(reference, engine);
    // A wrong password must fail the same way on both decoders, with the same exception class and
    // message and no bytes written; streaming the bool names the failing decoder.
    for (bool oracle : {false, true}) {
        const LegacyRun wrong = DecodeEntry(archive, entry, oracle, "wrong");
        EXPECT_EQ(wrong.error, "EAbZipInvalidPassword: Cannot extract file - invalid password") << oracle;
        EXPECT_EQ(wrong.output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFixtures, EncryptedLegacyFixture, ::testing::ValuesIn(kEncryptedEntries), FixtureName);

}  // namespace
