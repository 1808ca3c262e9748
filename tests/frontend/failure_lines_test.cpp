// The reason each failure line gives, one row per cause: the program names what went wrong (the
// password, the method, the system's own error, the path rules, a link, masks that match nothing),
// while standard output and the exit code stay as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "support/NamedZip.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"

namespace {

struct FailureCase {
    const char* cause;
    std::function<std::string(const TempDir&)> archive;  // its path
    std::vector<std::string> options;                    // before the archive
    std::vector<std::string> masks;                      // after it
    std::function<void(const std::string& work)> before;
    std::string err;  // every line on standard error, in order
    std::string lastOut;  // the count line that ends standard output
};

std::function<std::string(const TempDir&)> Fixture(const char* relative)
{
    return [relative](const TempDir&) { return TestData(relative); };
}

std::function<std::string(const TempDir&)> Made(const char* name, std::function<std::string()> make)
{
    return [name, make](const TempDir& dir) { return dir.WriteFile(name, make()); };
}

TEST(FailureLines, NameTheirCause)
{
    const std::vector<FailureCase> cases = {
        {"no password for AES entries", Fixture("zip/aes128-7zz.zip"), {}, {}, nullptr,
         FailureLine("mu-aes.txt", "wrong password") + FailureLine("nu-aes.bin", "wrong password"),
         "0 Datei(en) entpackt.\r\n"},
        {"an unsupported method", Fixture("zip/ppmd.zip"), {}, {}, nullptr,
         FailureLine("mu-text.txt", "unsupported compression method 98 (PPMd)") +
             FailureLine("nu-random.bin", "unsupported compression method 98 (PPMd)"),
         "0 Datei(en) entpackt.\r\n"},
        {"strong encryption", Fixture("zip/strong-flag.zip"), {}, {}, nullptr,
         FailureLine("mu-text.txt", "strong encryption not supported"), "1 Datei(en) entpackt.\r\n"},
        {"AES data altered", Fixture("zip/aes128-altered.zip"), {"-ssecret-A"}, {}, nullptr,
         FailureLine("mu-aes.txt", "Failed authentication check - data damaged or altered"),
         "2 Datei(en) entpackt.\r\n"},
        {"the system's reason for a file not created", Made("a.zip", [] { return MakeNamedZip({{"d", "data"}}); }),
         {}, {}, [](const std::string& work) { std::filesystem::create_directory(work + "/d"); },
         FailureLine("d", "cannot create file: Is a directory"), "1 Datei(en) entpackt.\r\n"},
        {"a name leading outside, with -d",
         Made("a.zip", [] { return MakeNamedZip({{"../up.txt", "up"}, {"a/../../up2.txt", "up"}, {"ok", "ok"}}); }),
         {"-d"}, {}, nullptr,
         FailureLine("../up.txt", kNameRefusedText) + FailureLine("a/../../up2.txt", kNameRefusedText),
         "1 Datei(en) entpackt.\r\n"},
        {"a tar link", Made("a.tar", [] {
             return TarEntry(TarFile("f", "f")) + TarEntry(TarFile("l").Type('2').Linkname("f")) + TarEnd();
         }),
         {}, {}, nullptr, FailureLine("l", "symbolic link not extracted"), "1 Datei(en) entpackt.\r\n"},
        {"masks that match nothing", Fixture("zip/stored.zip"), {}, {"*.doc", "x/*"}, nullptr,
         "bxunzip: no entry matches *.doc x/*\r\n", "0 Datei(en) entpackt.\r\n"},
        {"a mask that matches only a failing entry", Fixture("zip/ppmd.zip"), {}, {"mu*"}, nullptr,
         FailureLine("mu-text.txt", "unsupported compression method 98 (PPMd)"), "0 Datei(en) entpackt.\r\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.cause);
        TempDir dir;
        const std::string work = dir / "work";
        std::filesystem::create_directory(work);
        if (c.before)
            c.before(work);
        std::vector<std::string> args = c.options;
        args.push_back(c.archive(dir));
        args.insert(args.end(), c.masks.begin(), c.masks.end());
        const ProgramResult r = RunBxunzip(args, work);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.err);
        ASSERT_GE(r.out.size(), c.lastOut.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.lastOut.size()), c.lastOut) << r.out;
    }
}

}  // namespace
