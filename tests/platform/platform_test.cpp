/*
 * These tests cover the two-line report of an uncaught exception, the exit codes of
 * RunWithUncaughtHandler, the message of BX_ASSERT, file and memory streams, file attributes and
 * DOS dates, and ExpandFileName. HasHexBetween checks the report's address field, whose value
 * changes from run to run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "platform/Uncaught.h"
#include "support/TempDir.h"

namespace {

// True when `text` is `head`, then `digits` upper-case hex digits, then `tail`.
bool HasHexBetween(const std::string& text, const std::string& head, size_t digits, const std::string& tail)
{
    // The length check fixes the hex part at exactly `digits` characters before head and tail are
    // compared around it.
    if (text.size() != head.size() + digits + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(head.size() + digits, tail.size(), tail) != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

TEST(UncaughtReport, TwoLinesWithClassProgramAddressAndMessage)
{
    std::exception_ptr error;
    try {
        Raise(EReadError(SReadError));
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = UncaughtReportText(error, "bxunzip");
    // The address is eight hex digits, and the message gets a closing ".".
    EXPECT_TRUE(HasHexBetween(text, "Exception EReadError in Modul bxunzip bei ", 8, ".\nStream read error.\n"))
        << text;
    EXPECT_NE(text.find("bei 00000000"), 0u);

    // A message that already ends with "." gets no second one.
    const std::string dotted =
        UncaughtReportText(std::make_exception_ptr(EConvertError("Bad.")), "prog");
    // "Bad." stays as it is rather than becoming "Bad..".
    EXPECT_NE(dotted.find("\nBad.\n"), std::string::npos);
    const std::string oom = UncaughtReportText(std::make_exception_ptr(std::bad_alloc()), "prog");
    // std::bad_alloc is reported under the class name EOutOfMemory.
    EXPECT_EQ(oom.rfind("Exception EOutOfMemory in Modul prog bei ", 0), 0u);
}

TEST(UncaughtReport, RunWithHandlerGivesExitCodes)
{
    EXPECT_EQ(RunWithUncaughtHandler([] { return 0; }), 0);
    EXPECT_EQ(RunWithUncaughtHandler([] { return 3; }), 3);
    // A return value passes through unchanged; a raised exception gives exit code 1.
    EXPECT_EQ(RunWithUncaughtHandler([]() -> int { Raise(EListError("x")); }), 1);
}

TEST(Assertions, NameTheUnitAndLine)
{
    try {
        BX_ASSERT(1 + 1 == 3, "TAbTest.Operation");
        FAIL();
    } catch (const EAssertionFailed& e) {
        const std::string head = "TAbTest.Operation (platform_test.cpp, line ";
        EXPECT_EQ(e.Message().rfind(head, 0), 0u) << e.Message();
        EXPECT_EQ(e.Message().back(), ')');
        // stoi reads the line number and stops at the closing ")".
        EXPECT_GT(std::stoi(e.Message().substr(head.size())), 0);
    }
}

TEST(Streams, FileStreamModesAndErrors)
{
    TempDir dir;
    const std::string name = dir.Path() + "/f.bin";
    EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError) << "a directory is no file stream";
    EXPECT_THROW(TFileStream(dir.Path() + "/no/such/dir/f", fmCreate), EFCreateError);
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("0123456789", 10);
        EXPECT_EQ(out.Size(), 10);
        // The file is cut to 4 bytes, and the position, which was at 10, moves to the new end.
        out.SetSize(4);
        EXPECT_EQ(out.Position(), 4);
    }
    TFileStream in(dir.Path() + "\\f.bin", fmOpenRead | fmShareDenyWrite);  // "\" reaches the OS as "/"
    char buffer[8] = {};
    // Read returns how many bytes it got (4 of 8), while ReadBuffer throws when fewer than asked
    // are there (5 of 4).
    EXPECT_EQ(in.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Two bytes before the end is position 2, so "23" is what is left to read.
    in.Seek(-2, soEnd);
    EXPECT_EQ(in.Read(buffer, 8), 2);
    in.SetPosition(0);
    EXPECT_THROW(in.ReadBuffer(buffer, 5), EReadError);
    EXPECT_THROW(in.WriteBuffer(buffer, 1), EWriteError) << "opened for reading only";
}

TEST(Streams, MemoryStreamAndCopy)
{
    TMemoryStream source;
    source.WriteBuffer("hello world", 11);
    TMemoryStream target;
    EXPECT_EQ(target.CopyFrom(source, 0), 11) << "count 0 copies all from the start";
    EXPECT_EQ(std::string(target.Data().begin(), target.Data().end()), "hello world");
    source.SetPosition(6);
    TMemoryStream part;
    // From position 6, five bytes ("world") are copied, leaving the source at its end, so the next
    // copy of one byte throws.
    EXPECT_EQ(part.CopyFrom(source, 5), 5);
    EXPECT_EQ(std::string(part.Data().begin(), part.Data().end()), "world");
    EXPECT_THROW(part.CopyFrom(source, 1), EReadError);
}

TEST(Files, AttributesAndTimes)
{
    TempDir dir;
    const std::string name = dir.WriteFile("a.txt", "x");
    EXPECT_EQ(GetFileAttributes(name) & (faReadOnly | faDirectory), 0u);
    EXPECT_EQ(SetFileAttributes(name, faReadOnly | faHidden), 0);
    EXPECT_EQ(GetFileAttributes(name) & faReadOnly, faReadOnly);
    // Attributes without faReadOnly clear the read-only flag again.
    EXPECT_EQ(SetFileAttributes(name, faArchive), 0);
    EXPECT_EQ(GetFileAttributes(name) & faReadOnly, 0u);
    EXPECT_EQ(GetFileAttributes(dir.Path()) & faDirectory, faDirectory);
    EXPECT_EQ(GetFileAttributes(dir.Path() + "/none"), kInvalidFileAttributes);

    const int32_t stamp = static_cast<int32_t>(0x28216000);  // 1 January 2000 12:00:00
    EXPECT_EQ(FileSetDate(name, stamp), 0);
    EXPECT_EQ(FileAge(name), stamp);
    // Stamp 0 has month 0, which is no date, so FileSetDate reports failure.
    EXPECT_NE(FileSetDate(name, 0), 0) << "no such DOS date";
}

TEST(Files, ExpandFileNameFoldsWithoutResolvingLinks)
{
    // "." and ".." are folded as text, ".." at the root stays at the root, "\" becomes "/", and a
    // relative name gets the current directory in front.
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    EXPECT_EQ(ExpandFileName("/../x"), "/x");
    EXPECT_EQ(ExpandFileName("/a\\b"), "/a/b");
    EXPECT_EQ(ExpandFileName("rel"), GetCurrentDir() + "/rel");
}

}  // namespace
