/*
 * PrintableName turns the bytes of a name into text that can be shown on a console. Control bytes
 * and DEL become caret notation, bytes that do not form UTF-8 become "\xHH", and valid UTF-8
 * passes unchanged. UncaughtReportText applies the same treatment to the message of a reported
 * exception. The console test points standard output at /dev/full to check that a failing write
 * does not stop AskOkCancel from reading its answer, and that the write error is kept for
 * ConsoleOutputError until ClearConsoleOutputError.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Uncaught.h"
#include "support/Stdio.h"

namespace {

TEST(PrintableName, EveryByteAlone)
{
    // The 32 control bytes and DEL become "^" and the letter of the caret notation; a high byte
    // alone is no UTF-8 and shows its value (decision 23); every other byte stays as it is.
    const std::string carets = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        char hex[8];
        // Two upper-case hex digits, so byte 0x81 is expected as the four characters "\x81".
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        // Order matters here: DEL (0x7F) sits between the control range and the high bytes, so it
        // is tested after b < 0x20 and before b >= 0x80.
        const std::string expected = b < 0x20      ? std::string{'^', carets[static_cast<size_t>(b)]}
                                     : b == 0x7F ? std::string("^?")
                                     : b >= 0x80 ? std::string(hex)
                                                 : byte;
        EXPECT_EQ(PrintableName(byte), expected) << "byte " << b;
    }
}

TEST(PrintableName, Names)
{
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // utf8 is valid UTF-8 and must come back unchanged; high holds bytes that do not form UTF-8,
    // and each of them must show as its own "\xHH".
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt";
    const std::string high = "\x81\x94\xE1\xFF.dat";
    // CR and LF are shown in caret form too, so a name cannot start a new output line. In a broken
    // sequence, each byte is shown on its own.
    const std::vector<Case> cases = {
        {"terminal escape", "a\x1B[2J\x1B]0;title\a.txt", "a^[[2J^[]0;title^G.txt"},
        {"a forged line after the name", "x.txt\r\n1 Datei(en) entpackt.", "x.txt^M^J1 Datei(en) entpackt."},
        {"backspace and delete", "ab\b\b\x7F.txt", "ab^H^H^?.txt"},
        {"zero byte inside", std::string("a\0b", 3), "a^@b"},
        {"UTF-8 unchanged", utf8, utf8},
        // Console text is UTF-8 everywhere (decision 23): bytes that are no UTF-8 show their value.
        {"bytes that are no UTF-8", high, "\\x81\\x94\\xE1\\xFF.dat"},
        {"a cut sequence", "a\xE2\x82", "a\\xE2\\x82"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"four-byte UTF-8 unchanged", "\xF0\x9F\x93\xA6", "\xF0\x9F\x93\xA6"},
        {"caret itself unchanged", "^[.txt", "^[.txt"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintableName(c.name), c.shown) << c.what;
}

TEST(UncaughtReport, FileNameInTheMessageIsShownPrintable)
{
    const std::string report = UncaughtReportText(
        std::make_exception_ptr(EFOpenError("Cannot open file \"/tmp/a\x1B[2J\r\nb.zip\". Permission denied")),
        "bxunzip");
    // The message ends up printable and gets a closing "." added.
    const std::string tail = ".\nCannot open file \"/tmp/a^[[2J^M^Jb.zip\". Permission denied.\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    // The address after "bei" differs from run to run, so only the start of the report is
    // compared.
    EXPECT_EQ(report.rfind("Exception EFOpenError in Modul bxunzip bei ", 0), 0u) << report;
}

TEST(Console, PromptAfterAFailedStandardOutputStillAsks)
{
    // The prompt flushes standard output first; that write fails here and must neither end the
    // prompt nor keep it from reading the answer.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    // /dev/full makes every write fail with ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(full, 0);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);
    bool ok = false;
    std::string shown;
    std::string raised;
    try {
        // The test expects AskOkCancel to return true once given "ok\n", and the question to show
        // up in the error output.
        RedirectedStdio stdio("ok\n");
        WriteLine("a line that cannot be written");
        ok = AskOkCancel("Insert floppy", "Insert disk number 2 of the spanned disk set");
        shown = stdio.ErrorOutput();
    } catch (const Exception& e) {
        raised = e.ClassName();
    }
    // The error is read before standard output is restored, then cleared so that the ENOSPC does
    // not carry over into later tests.
    const int error = ConsoleOutputError();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ClearConsoleOutputError();

    EXPECT_EQ(raised, "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(shown.rfind("Insert floppy\nInsert disk number 2 of the spanned disk set\n", 0), 0u) << shown;
}

}  // namespace
