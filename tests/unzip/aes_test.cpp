// AES encrypted entries (method 99) through the extraction driver: the password negotiation, the
// decrypted data, the authentication code, the CRC-32 of AE-1 entries and the refused ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "support/ArchiveEvents.h"
#include "support/DriverArchive.h"
#include "support/Fixtures.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"
#include "unzip/AbAesStream.h"
#include "zip/AbZipTyp.h"

namespace {

// The plain data of the AES fixtures' two entries (tests/data/make_aes_fixtures.py).
struct Plain {
    const char* name;
    int64_t size;
    uint32_t crc;
};
constexpr Plain kMu{"mu-aes.txt", 5232, 0x58D05632};
constexpr Plain kNu{"nu-aes.bin", 2500, 0x5D7BA0F7};

const RaisedInfo kAuthenticationFailed{"EAbZipBadCRC", "Failed authentication check - data damaged or altered",
                                       AbZipAuthentication};
const RaisedInfo kUnsupportedAes{"EAbZipInvalidMethod", "Cannot extract file - unsupported AES encryption",
                                 AbZipAesUnsupported};

std::string BytesOf(const TMemoryStream& stream)
{
    return std::string(stream.Data().begin(), stream.Data().end());
}

// 7zz's AE-2 entries (AES-128 deflated and stored, AES-256 stored) and the AE-1 copy: each entry
// decodes to its plain data, extracting and testing, with the password in hand or the handler's.
TEST(AesEntries, RightPasswordGivesThePlainData)
{
    struct Case {
        const char* fixture;
        uint8_t strength;
        uint16_t methods[2];
    };
    const Case cases[] = {{"zip/aes128-7zz.zip", 1, {cmDeflated, cmStored}},
                          {"zip/aes256-7zz.zip", 3, {cmStored, cmStored}},
                          {"zip/aes256-ae1.zip", 3, {cmStored, cmStored}}};
    for (const Case& c : cases) {
        auto archive = OpenWithDriver(TestData(c.fixture));
        ASSERT_EQ(archive->Count(), 2) << c.fixture;
        archive->SetPassword("secret-A");
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(i));
            auto* item = static_cast<TAbZipItem*>(archive->Items(i));
            const Plain& plain = i == 0 ? kMu : kNu;
            TAbZipAesField field;
            ASSERT_TRUE(ReadZipAesField(item->DirectoryHeader().ExtraData(), field));
            EXPECT_EQ(field.strength, c.strength);
            EXPECT_EQ(field.actualMethod, c.methods[i]);
            EXPECT_EQ(item->ZipMethod(), kZipAesMethod);
            EXPECT_EQ(item->NeededVersion() & 0xFF, 51);
            TMemoryStream sink;
            EXPECT_EQ(Raised([&] { archive->UnpackToStream(i, &sink); }).className, "");
            EXPECT_EQ(item->EntryName(), plain.name);
            EXPECT_EQ(sink.Size(), plain.size);
            EXPECT_EQ(BytesCrc(BytesOf(sink)), plain.crc);
            EXPECT_EQ(Raised([&] { archive->VerifyEntry(i); }).className, "");
        }
    }
}

// A wrong password in hand, then the right one from the handler: each entry, deflated or stored
// behind the encryption, extracts (retries and missing passwords are in the driver's tests).
TEST(AesEntries, TheHandlersRightAnswerExtracts)
{
    for (const char* fixture : {"zip/aes128-7zz.zip", "zip/aes256-7zz.zip"}) {
        for (int index : {0, 1}) {
            SCOPED_TRACE(std::string(fixture) + " " + std::to_string(index));
            auto archive = OpenWithDriver(TestData(fixture));
            archive->SetPassword("wrong");
            int asked = 0;
            archive->OnNeedPassword = [&](TObject*, std::string& pw) { pw = ++asked == 2 ? "secret-A" : "nope"; };
            TMemoryStream sink;
            EXPECT_EQ(Raised([&] { archive->UnpackToStream(index, &sink); }).className, "");
            EXPECT_EQ(asked, 2);
            EXPECT_EQ(archive->Password(), "secret-A");
            EXPECT_EQ(BytesCrc(BytesOf(sink)), (index == 0 ? kMu : kNu).crc);
        }
    }
}

// Damaged, cut-short and refused entries, extracting and testing: what is raised, and that no file
// is left for any of them, nor an earlier file of the same name replaced. A CRC mismatch of an
// AE-1 entry with a failure handler is the one exception: its file stays, as for any CRC mismatch.
TEST(AesEntries, FailuresLeaveNoFile)
{
    struct Case {
        const char* fixture;
        int index;
        RaisedInfo raised;
    };
    const RaisedInfo badCrc{"EAbZipBadCRC", "Failed CRC Check", AbZipBadCRC};
    const RaisedInfo invalid{"EAbZipInvalid", "Invalid file - not a PKZip file", AbErrZipInvalid};
    const Case cases[] = {
        {"zip/aes128-altered.zip", 0, kAuthenticationFailed},  // a flipped byte of encrypted data
        {"zip/aes256-ae1-badcrc.zip", 0, badCrc},               // authenticated, but the CRC differs
        {"zip/aes128-short.zip", 1, invalid},                   // packed size below salt, verifier, code
        {"zip/aes128-strength4.zip", 0, kUnsupportedAes},       // no such key strength
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.index));
        TempDir out;
        auto archive = OpenWithDriver(TestData(c.fixture));
        archive->SetPassword("secret-A");
        archive->ChangeBaseDirectory(out.Path());
        const std::string name = archive->Items(c.index)->EntryName();
        EXPECT_EQ(Raised([&] { archive->UnpackToFile(c.index, name); }), c.raised);
        EXPECT_EQ(ListTree(out.Path()), "");
        EXPECT_EQ(Raised([&] { archive->VerifyEntry(c.index); }), c.raised);

        out.WriteFile(name, "earlier");
        EXPECT_EQ(Raised([&] { archive->UnpackToFile(c.index, name); }), c.raised);
        EXPECT_EQ(ReadWholeFile(out / name), "earlier");

        // The other entry of each archive is sound.
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(1 - c.index, &sink); }).className, "");
    }

    // With a failure handler (which the archive's loop tells of the entry) a CRC mismatch keeps
    // its file where no file had the name; an authentication failure's file still goes.
    TempDir out;
    std::vector<int32_t> codes;
    for (const char* fixture : {"zip/aes256-ae1-badcrc.zip", "zip/aes128-altered.zip"}) {
        auto archive = OpenWithDriver(TestData(fixture));
        archive->SetPassword("secret-A");
        archive->ChangeBaseDirectory(out.Path());
        archive->OnProcessItemFailure = [](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {};
        codes.push_back(Raised([&] { archive->UnpackToFile(0, archive->Items(0)->EntryName()); }).errorCode);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{AbZipBadCRC, AbZipAuthentication}));
    EXPECT_EQ(ListTree(out.Path()), kMu.name);
}

// An AES entry is accepted up to version 6.3 when its AES field is sound and names a method the
// pipeline decodes behind the decryption; a legacy method (which no writer puts behind AES)
// or one without a decoder is refused. Method 99 without the field is an unknown method, refused
// as any other. Extracting reads the local header's field when it has one, else the central one.
TEST(AesEntries, VersionNeededAndTheAesField)
{
    struct Case {
        uint16_t version;
        bool dropField;         // the field's ID changed in both headers
        int actualMethod;       // written into the field in both headers; -1 leaves it
        RaisedInfo raised;
        bool localOnly = false;  // the changes made to the local header only
    };
    const RaisedInfo none{"", "", -1};
    const RaisedInfo version{"EAbZipVersion", "Cannot extract file - newer version required", AbZipVersion};
    // Without the field, an encrypted entry of an unknown method goes to the legacy helper, whose
    // traditional password check comes before its refusal of the method.
    const RaisedInfo legacy{"EAbZipInvalidPassword", "Cannot extract file - invalid password", AbInvalidPassword};
    const Case cases[] = {{51, false, -1, none},           {63, false, -1, none},
                          {64, false, -1, version},        {20, false, -1, none},
                          {51, true, -1, version},         {10, true, -1, legacy},
                          {51, false, cmImploded, kUnsupportedAes}, {20, false, cmImploded, kUnsupportedAes},
                          {51, false, cmTokenized, kUnsupportedAes}, {51, false, 0x0108, kUnsupportedAes},
                          {51, true, -1, none, true},              {51, false, cmImploded, kUnsupportedAes, true}};
    const std::string original = ReadWholeFile(TestData("zip/aes128-7zz.zip"));
    const std::string fieldHead("\x01\x99\x07\x00", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.dropField ? " without the field" : "") + " method " +
                     std::to_string(c.actualMethod));
        std::string bytes = original;
        const size_t central = bytes.find("PK\x01\x02");
        bytes[central + kZipCentralHeader.NeededVersion.Offset] = static_cast<char>(c.version);
        const size_t end = c.localOnly ? central : bytes.size();
        for (size_t at = bytes.find(fieldHead); at < end; at = bytes.find(fieldHead, at + 1)) {
            if (c.actualMethod >= 0) {
                bytes[at + 9] = static_cast<char>(c.actualMethod & 0xFF);
                bytes[at + 10] = static_cast<char>(c.actualMethod >> 8);
            }
            if (c.dropField)
                bytes[at] = 0x02;
        }
        TempDir dir;
        auto archive = OpenWithDriver(dir.WriteFile("case.zip", bytes));
        archive->SetPassword("secret-A");
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }), c.raised);
    }
}

}  // namespace
