/*
 * Reads ZIP records from byte strings built field by field: local headers, central directory
 * headers and the end-of-directory record; it also writes a data descriptor. The tests check how
 * many bytes each read consumes and the values read back. They check that a wrong signature raises
 * only after the record's declared fields are consumed, and that a short read leaves the missing
 * fields zero. They also check the method, implode and encryption values derived from the method
 * and flag fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/AbExcept.h"
#include "platform/Streams.h"
#include "support/LittleEndian.h"
#include "zip/AbZipTyp.h"

namespace {

// Version 20, the given flags and method, then fixed time, date and CRC, sizes of 9, name and
// extra; the fixed part is 4 + 5×2 + 3×4 + 2×2 = 30 bytes.
std::string LocalHeader(uint16_t method, uint16_t flags, const std::string& name, const std::string& extra,
                        uint32_t signature = Ab_ZipLocalFileHeaderSignature)
{
    return U32(signature) + U16(20) + U16(flags) + U16(method) + U16(0x6000) + U16(0x2821) + U32(0xCBF43926) +
           U32(9) + U32(9) + U16(static_cast<uint16_t>(name.size())) + U16(static_cast<uint16_t>(extra.size())) +
           name + extra;
}

// A 46-byte fixed part with packed size 100, full size 200, start disk 2, internal attributes 1
// and the external attributes and offset that the test below reads back; the name, extra and
// comment follow in that order.
std::string CentralHeader(const std::string& name, const std::string& extra, const std::string& comment,
                          uint32_t signature = Ab_ZipCentralDirectorySignature)
{
    return U32(signature) + U16(0x031E) + U16(20) + U16(0x0008) + U16(8) + U16(0x6000) + U16(0x2821) +
           U32(0x12345678) + U32(100) + U32(200) + U16(static_cast<uint16_t>(name.size())) +
           U16(static_cast<uint16_t>(extra.size())) + U16(static_cast<uint16_t>(comment.size())) + U16(2) +
           U16(1) + U32(0x81A40020) + U32(0x00ABCDEF) + name + extra + comment;
}

TMemoryStream StreamOf(const std::string& bytes)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds after writing, because each read starts at the stream's current position.
    s.SetPosition(0);
    return s;
}

TEST(ZipRecords, LocalHeaderWithoutNameReadsExactly30Bytes)
{
    TMemoryStream s = StreamOf(LocalHeader(0, 0, "", "") + "DATA");
    TAbZipLocalFileHeader h;
    EXPECT_TRUE(h.ReadFrom(s));
    // Only the 30 fixed bytes are consumed; the trailing DATA stays unread.
    EXPECT_EQ(s.Position(), 30);
    EXPECT_EQ(h.StoredName(), "");
    EXPECT_FALSE(h.HasExtraData());
    EXPECT_EQ(h.DosDate(), 0x2821);
    EXPECT_EQ(h.DosTime(), 0x6000);
    EXPECT_EQ(h.CrcValue(), 0xCBF43926u);
}

TEST(ZipRecords, CentralHeaderConsumesNameExtraAndComment)
{
    TMemoryStream s = StreamOf(CentralHeader("dir/file.txt", std::string("UT\x05\0\x01\0\0\0\0", 9), "hello") + "NEXT");
    TAbZipDirectoryFileHeader h;
    EXPECT_TRUE(h.ReadFrom(s));
    // 46 fixed bytes + 12 of name + 9 of extra + 5 of comment = 72, leaving NEXT unread.
    EXPECT_EQ(s.Position(), 46 + 12 + 9 + 5);
    EXPECT_EQ(h.StoredName(), "dir/file.txt");
    EXPECT_EQ(h.ExtraData().size(), 9u) << "an extra field with zero bytes is stored whole";
    EXPECT_EQ(ZeroTerminatedText(h.ExtraData()), "UT\x05") << "read as text it ends at the first zero";
    EXPECT_EQ(h.EntryComment(), "hello");
    EXPECT_EQ(h.MadeByVersion(), 0x031E);
    EXPECT_EQ(h.NeededVersion(), 20);
    EXPECT_EQ(h.PurposeFlags(), 8);
    EXPECT_EQ(h.PackedSize(), 100u);
    EXPECT_EQ(h.FullSize(), 200u);
    EXPECT_EQ(h.StartDisk(), 2);
    EXPECT_EQ(h.InternalAttributes(), 1);
    EXPECT_EQ(h.HostAttributes(), 0x81A40020u);
    EXPECT_EQ(h.HeaderOffset(), 0x00ABCDEFu);
}

TEST(ZipRecords, WrongSignatureRaisesAfterTheWholeRecord)
{
    // A local header where a central header is expected: 46 fixed bytes and the variable fields
    // they declare are consumed before the signature is judged.
    const std::string local = LocalHeader(8, 0, "abc", "");
    TMemoryStream s = StreamOf(local + std::string(100, 'x'));
    TAbZipDirectoryFileHeader h;
    try {
        h.ReadFrom(s);
        FAIL();
    } catch (const EAbZipInvalid& e) {
        EXPECT_EQ(e.ErrorCode(), 28);
        EXPECT_EQ(e.Message(), "Invalid file - not a PKZip file");
    }
    // Read as a central header, bytes 28..33 of the local header are the name, extra and comment
    // lengths: 3 + 0 + ('a' | 'b' << 8).
    const uint16_t comment = static_cast<uint16_t>('a' | ('b' << 8));
    // The stream is 33 bytes of header plus 100 of padding, 133 in all, and the lengths read from
    // it declare far more, so the read ends at the stream's end.
    EXPECT_EQ(s.Position(), std::min<int64_t>(46 + 3 + comment, s.Size()));
    // The record keeps the signature it found, even though reading it raised.
    EXPECT_EQ(h.FoundSignature(), Ab_ZipLocalFileHeaderSignature);
}

TEST(ZipRecords, ShortReadsLeaveZerosAndPassWithACompleteSignature)
{
    // Signature plus two bytes of the version field (of the central header: version made by).
    TMemoryStream s = StreamOf(U32(Ab_ZipCentralDirectorySignature) + U16(0x0314) + "\x07");
    TAbZipDirectoryFileHeader h;
    EXPECT_TRUE(h.ReadFrom(s));
    EXPECT_EQ(h.MadeByVersion(), 0x0314);
    EXPECT_EQ(h.NeededVersion(), 0x0007) << "the one byte that arrived is the low byte";
    EXPECT_EQ(h.FullSize(), 0u);
    EXPECT_EQ(h.StoredName(), "");

    // Three bytes cannot hold the 4-byte signature, so this read raises instead of passing with
    // zeros.
    TMemoryStream cut = StreamOf(U32(Ab_ZipLocalFileHeaderSignature).substr(0, 3));
    TAbZipLocalFileHeader l;
    EXPECT_THROW(l.ReadFrom(cut), EAbZipInvalid);
}

TEST(ZipRecords, DerivedValues)
{
    struct Case {
        uint16_t method, flags;
        uint8_t zipMethod, dictionary, trees;
        bool encrypted;
    };
    // Implode values come from the flags only for method 6: bit 1 gives dictionary 2 (else 1), and
    // bit 2 gives trees 3 (else 2). For method 8 both are 0. Bit 0 marks encryption; for example,
    // flags 0x0003 give dictionary 2, trees 2 and encrypted.
    const Case cases[] = {
        {0x0108, 0, 8, 0, 0, false},  // method by low byte
        {8, 0x0006, 8, 0, 0, false},
        {6, 0x0006, 6, 2, 3, false},
        {6, 0x0000, 6, 1, 2, false},
        {6, 0x0003, 6, 2, 2, true},
        {0x0006, 0x0004, 6, 1, 3, false},
    };
    for (const Case& c : cases) {
        TMemoryStream s = StreamOf(LocalHeader(c.method, c.flags, "n", ""));
        TAbZipLocalFileHeader h;
        h.ReadFrom(s);
        EXPECT_EQ(h.ZipMethod(), c.zipMethod);
        EXPECT_EQ(h.ImplodeDictionary(), c.dictionary);
        EXPECT_EQ(h.ImplodeTrees(), c.trees);
        EXPECT_EQ(h.Encrypted(), c.encrypted);
    }
    // The name goes by the method's low byte, 0x0109 as 9; a method with no name gives an empty
    // string.
    EXPECT_EQ(ZipMethodName(0x0109), "Enhanced Deflation");
    EXPECT_EQ(ZipMethodName(5), "Reduced");
    EXPECT_EQ(ZipMethodName(12), "");
    TAbZipLocalFileHeader h;
    h.SetStoredMethod(0x88);
    EXPECT_EQ(h.StoredMethod(), 0x08);
    // The stored name ends at its first zero byte, so the three bytes a, zero, b give a name
    // length of 1.
    h.SetFileName(std::string("a\0b", 3));
    EXPECT_EQ(h.NameLength(), 1);
    h.SetExtraField("");
    EXPECT_FALSE(h.HasExtraData());
}

TEST(ZipRecords, EndRecordWithComment)
{
    // 22 fixed bytes: this disk 3, directory disk 1, 4 entries on this disk and 9 in all,
    // directory size and start, then a 4-byte comment length, followed by the comment.
    const std::string record = U32(Ab_ZipEndCentralDirectorySignature) + U16(3) + U16(1) + U16(4) + U16(9) +
                               U32(0x200) + U32(0x1000) + U16(4) + "note";
    TMemoryStream s = StreamOf(record + "tail");
    TAbZipDirectoryFileFooter f;
    EXPECT_TRUE(f.ReadFrom(s));
    // 22 + 4 bytes of comment = 26; tail stays unread.
    EXPECT_EQ(s.Position(), 26);
    EXPECT_EQ(f.ThisDisk(), 3);
    EXPECT_EQ(f.DirectoryDisk(), 1);
    EXPECT_EQ(f.DiskEntryCount(), 4);
    EXPECT_EQ(f.EntryCount(), 9);
    EXPECT_EQ(f.DirectoryBytes(), 0x200u);
    EXPECT_EQ(f.DirectoryStart(), 0x1000u);
    EXPECT_EQ(f.ArchiveComment(), "note");

    // A central header's signature where the end record's is expected makes the read raise.
    TMemoryStream bad = StreamOf(U32(Ab_ZipCentralDirectorySignature) + std::string(18, '\0'));
    TAbZipDirectoryFileFooter g;
    EXPECT_THROW(g.ReadFrom(bad), EAbZipInvalid);
}

TEST(ZipRecords, DataDescriptorWritesTwelveBytes)
{
    TMemoryStream s;
    // The three 32-bit values are written in the order given, with no signature before them: 12
    // bytes in all.
    TAbZipDataDescriptor{0x11223344, 5, 6}.SaveToStream(s);
    EXPECT_EQ(std::string(s.Data().begin(), s.Data().end()), U32(0x11223344) + U32(5) + U32(6));
}

}  // namespace
