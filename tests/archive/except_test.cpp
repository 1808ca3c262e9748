/*
 * Checks the archive layer's error vocabulary: the message table that maps numeric codes to texts,
 * the exception classes that carry a code and a text, and the classifier that sorts a caught
 * exception into an error class and a code. The table test fixes the table's size and row order,
 * and the lookup test fixes the texts returned for chosen codes. The exception tests fix code,
 * text, class name and base class for each type, and the last test fixes the class and code that
 * ClassifyException gives each kind of thrown value. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <vector>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"

namespace {

TEST(MessageTable, HoldsEveryRowOnceWith38Before37)
{
    // AbMessageTable returns a pointer to the first row, and kAbMessageCount rows are read from
    // it, so the count must not exceed the table's real length.
    const AbStrRec* table = AbMessageTable();
    std::vector<int32_t> order;
    for (int i = 0; i < kAbMessageCount; ++i)
        order.push_back(table[i].Code);
    // The expected order is the collected codes sorted ascending and then adjusted below, so
    // comparing it with the collected order checks the table row by row.
    std::vector<int32_t> expected = order;
    std::sort(expected.begin(), expected.end());
    // A set keeps each distinct code once, so this fixes the number of distinct codes at 146; it
    // proves there are no duplicates only if kAbMessageCount is 146 as well.
    EXPECT_EQ(std::set<int32_t>(expected.begin(), expected.end()).size(), 146u) << "codes are unique";
    // Ascending, except that 38 stands before 37.
    std::iter_swap(std::find(expected.begin(), expected.end(), 37), std::find(expected.begin(), expected.end(), 38));
    // The swap above needs both 37 and 38 in the table; after it the expected run is 36, 38, 37
    // and then the next higher code.
    EXPECT_EQ(order, expected);
}

TEST(MessageTable, LooksUpTextsByCode)
{
    // The cases pair each code with its exact expected text, including texts with a leading or
    // trailing space and printf-style placeholders, which the lookup must return unformatted.
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {36, "Spanning not supported by this Archive type"},
        {0, ""},
        {39, ""},
        {500, ""},
        {32, "Specify spanned image file # "},
        {310, " added "},
        {316, " logging "},
        {513, "Unhandled Entity"},
        {402, "Bad File Size"},
        {14, "Insert disk number %d of the spanned disk set"},
        {116, "Compression Ratio: %2.0f%%"},
    };
    // The one-argument overload returns the text; streaming the code makes a failing case name
    // itself.
    for (const Case& c : cases)
        EXPECT_EQ(MessageForCode(c.code), c.text) << c.code;

    // The two-argument overload writes into the caller's string; the sentinel text shows that a
    // code it cannot find leaves that string as it was.
    std::string kept = "unchanged";
    MessageForCode(39, kept);
    EXPECT_EQ(kept, "unchanged") << "an unknown code leaves the text as passed";
}

// Takes each exception by its own concrete type, so the three accessors are called through that
// type.
template <class E>
void ExpectCodeAndText(const E& e, int32_t code, const std::string& text, const std::string& className)
{
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Message(), text);
    EXPECT_EQ(e.ClassName(), className);
}

TEST(EngineExceptions, CarryTheirCodeAndText)
{
    // Default-constructed types supply both their code and their text; the base class built from a
    // string, in the last row, carries code 0 and that string.
    ExpectCodeAndText(EAbGzipInvalid(), 400, "Invalid Gzip", "EAbGzipInvalid");
    ExpectCodeAndText(EAbZipBadCRC(), 23, "Failed CRC Check", "EAbZipBadCRC");
    ExpectCodeAndText(EAbNoArchive(), 27, "Archive does not exist - FileName is blank", "EAbNoArchive");
    ExpectCodeAndText(EAbUnhandledType(), 35, "Unhandled Archive Type", "EAbUnhandledType");
    ExpectCodeAndText(EAbReadError(), 29, "Error reading archive", "EAbReadError");
    ExpectCodeAndText(EAbInvalidCabFile(), 64, "Invalid file - not a cabinet file", "EAbInvalidCabFile");
    ExpectCodeAndText(EAbException("Path not found"), 0, "Path not found", "EAbException");
}

TEST(EngineExceptions, FormattedConstructors)
{
    // The formatted constructors put their arguments into the text unchanged: a negative count
    // (-12) and the largest int32 value (2147483647) are printed as given, and file names are
    // copied in verbatim.
    ExpectCodeAndText(EAbVMSInvalidOrigin(7), 201, "VMS: invalid origin 7, should be 0, 1, 2", "EAbVMSInvalidOrigin");
    ExpectCodeAndText(EAbVMSErrorOpenSwap("/tmp/VMS1.tmp"), 202, "VMS: Cannot open swap file /tmp/VMS1.tmp",
                      "EAbVMSErrorOpenSwap");
    ExpectCodeAndText(EAbVMSSeekFail("s.tmp"), 203, "VMS: Failed to seek in swap file s.tmp", "EAbVMSSeekFail");
    ExpectCodeAndText(EAbVMSReadFail(-12, "s.tmp"), 204, "VMS: Failed to read -12 bytes from swap file s.tmp",
                      "EAbVMSReadFail");
    ExpectCodeAndText(EAbVMSWriteFail(4096, "w.tmp"), 205, "VMS: Failed to write 4096 bytes to swap file w.tmp",
                      "EAbVMSWriteFail");
    ExpectCodeAndText(EAbBBSReadTooManyBytes(65536), 40, "BBS: request to read too many bytes [65536]",
                      "EAbBBSReadTooManyBytes");
    ExpectCodeAndText(EAbBBSWriteTooManyBytes(2147483647), 43, "BBS: request to write too many bytes [2147483647]",
                      "EAbBBSWriteTooManyBytes");
    // Codes 14 and 37 are prompt texts filled with a disk number where they are shown.
    EXPECT_EQ(FormatTableText(MessageForCode(14), {"3"}), "Insert disk number 3 of the spanned disk set");
    // FormatTableText fills the table text's placeholder with the listed string, so "3" takes the
    // place of the %d in code 14's text.
    EXPECT_EQ(FormatTableText(MessageForCode(37), {"12"}), "Insert span number 12 of the spanned file set");
}

TEST(EngineExceptions, GroupsDeriveAsDeclared)
{
    const EAbZipBadCRC crc;
    // Casting up to Exception and back down with dynamic_cast checks that EAbZipBadCRC reaches
    // EAbZipException through the polymorphic hierarchy from the common base; the other two casts
    // start from the concrete type.
    EXPECT_NE(dynamic_cast<const EAbZipException*>(static_cast<const Exception*>(&crc)), nullptr);
    const EAbGzipBadCRC gz;
    EXPECT_NE(dynamic_cast<const EAbGzipException*>(&gz), nullptr);
    const EAbFDICopyError cab;
    EXPECT_NE(dynamic_cast<const EAbCabException*>(&cab), nullptr);
}

TEST(ClassifyException, FirstMatchingTestDecides)
{
    struct Case {
        // Each thrown value is wrapped in an exception_ptr, so ClassifyException receives it as a
        // catch-all handler would, including a value that is no exception class at all, such as
        // the int 42.
        std::exception_ptr error;
        TAbErrorClass cls;
        int32_t code;
    };
    // EAbException-based errors give ecArchive with their own code, EInOutError passes its code
    // (5) through, and file open or create errors carry their errno when given (ENOENT, EISDIR)
    // and 0 otherwise; anything not recognised, down to std::runtime_error and an int, becomes
    // ecOther with 0.
    const Case cases[] = {
        {std::make_exception_ptr(EAbZipBadCRC()), ecArchive, 23},
        {std::make_exception_ptr(EAbException("literal")), ecArchive, 0},
        {std::make_exception_ptr(EInOutError("Access denied", 5)), ecInOut, 5},
        {std::make_exception_ptr(EReadError(SReadError)), ecStream, 0},
        {std::make_exception_ptr(EWriteError(SWriteError)), ecStream, 0},
        {std::make_exception_ptr(EFOpenError("Cannot open file")), ecFileOpen, 0},
        {std::make_exception_ptr(EFCreateError("Cannot create file")), ecFileCreate, 0},
        {std::make_exception_ptr(EFCreateError("Cannot create file", EISDIR)), ecFileCreate, EISDIR},
        {std::make_exception_ptr(EFOpenError("Cannot open file", ENOENT)), ecFileOpen, ENOENT},
        {std::make_exception_ptr(EAbNameRefused()), ecNameRefused, 0},
        {std::make_exception_ptr(EConvertError(SDateEncodeError)), ecOther, 0},
        {std::make_exception_ptr(Exception("Process aborted by user")), ecOther, 0},
        {std::make_exception_ptr(std::runtime_error("x")), ecOther, 0},
        {std::make_exception_ptr(42), ecOther, 0},
    };
    for (const Case& c : cases) {
        // The starting values ecCabinet and -1 appear in no expected row, so each check also
        // proves that ClassifyException wrote both outputs.
        TAbErrorClass cls = ecCabinet;
        int32_t code = -1;
        ClassifyException(c.error, cls, code);
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace
