// What the built program does to what already lies in the extraction directory. Each run works in
// a throwaway directory "work" beside a sibling "outside" that holds a file the archive must never
// reach. Whatever has an entry's name is replaced, never written through; a failing or interrupted
// entry leaves the user's file exactly as it was and no file of its own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/LittleEndian.h"
#include "support/RunProgram.h"
#include "support/Sandbox.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrecious = "the user's own file\n";

// Starts bxunzip in `directory` with its output thrown away; returns its process id.
pid_t Start(const std::vector<std::string>& args, const std::string& directory)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<std::string> all{BX_PROGRAM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execve(BX_PROGRAM_PATH, argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

// Waits up to `seconds` for the process; kills it when it takes longer. The wait status, or -1
// when it had to be killed.
int WaitAtMost(pid_t pid, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// Whether process `pid` has a file open below `directory` (its entry being written: an unnamed
// file shows there as "<directory>/#<inode> (deleted)", a named one under its temporary name).
bool WritingInto(pid_t pid, const std::string& directory)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(directory + "/", 0) == 0)
            return true;
    }
    return false;
}

// Names in `directory` that the program's temporary files use.
std::vector<std::string> TemporaryFiles(const std::string& directory)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(directory))
        if (e.path().filename().string().rfind(".bxunzip-", 0) == 0)
            found.push_back(e.path().filename().string());
    return found;
}

std::string Fixture(const std::string& relative) { return ReadWholeFile(TestData(relative)); }

// An archive, one of its entries, and the bytes that entry extracts to.
struct Subject {
    const char* kind;
    const char* archive;  // file name; its extension picks the kind
    std::string bytes;
    const char* entry;    // the file the entry makes (flat)
    int exitCode;         // 3 where other entries fail: the tar's links are not made flat
};

std::vector<Subject> Subjects()
{
    return {{"zip", "a.zip", Fixture("zip/stored.zip"), "beta.bin", 0},
            {"tar", "a.tar", Fixture("tar/tar-ustar.tar"), "a-alpha.txt", 3},
            {"gzip", "a.gz", Fixture("gz/gzip-named.gz"), "theta-named.txt", 0}};
}

// The bytes the entry extracts to in an empty directory.
std::string CleanResult(const Subject& s)
{
    Sandbox box;
    const std::string archive = box.top.WriteFile(s.archive, s.bytes);
    const ProgramResult r = RunBxunzip({archive}, box.work);
    EXPECT_EQ(r.exitCode, s.exitCode) << r.err;
    return ReadWholeFile(box.work + "/" + s.entry);
}

struct InTheWay {
    const char* what;
    std::function<void(const Sandbox&, const std::string& path)> make;
};

const std::vector<InTheWay>& ThingsInTheWay()
{
    static const std::vector<InTheWay> things = {
        {"symbolic link to a file outside",
         [](const Sandbox& box, const std::string& path) { fs::create_symlink(box.target, path); }},
        {"relative symbolic link to a file outside",
         [](const Sandbox&, const std::string& path) { fs::create_symlink("../outside/target", path); }},
        {"dangling symbolic link to a new file outside",
         [](const Sandbox& box, const std::string& path) { fs::create_symlink(box.outside + "/new", path); }},
        {"hard link to a file outside",
         [](const Sandbox& box, const std::string& path) { fs::create_hard_link(box.target, path); }},
        {"FIFO", [](const Sandbox&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"set-ID file",
         [](const Sandbox& box, const std::string& path) {
             box.top.WriteFile("work/" + fs::path(path).filename().string(), kPrecious);
             ASSERT_EQ(::chmod(path.c_str(), 06755), 0);
         }},
        {"read-only file",
         [](const Sandbox& box, const std::string& path) {
             box.top.WriteFile("work/" + fs::path(path).filename().string(), kPrecious);
             ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
         }},
    };
    return things;
}

TEST(WritePath, WhateverHasTheEntrysNameIsReplacedNeverWrittenThrough)
{
    for (const Subject& s : Subjects()) {
        const std::string expected = CleanResult(s);
        ASSERT_FALSE(expected.empty());
        for (const InTheWay& thing : ThingsInTheWay()) {
            SCOPED_TRACE(std::string(s.kind) + ", " + thing.what);
            Sandbox box;
            const std::string archive = box.top.WriteFile(s.archive, s.bytes);
            const std::string path = box.work + "/" + s.entry;
            thing.make(box, path);
            const int status = WaitAtMost(Start({archive}, box.work), 20);
            ASSERT_NE(status, -1) << "the run did not end";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == s.exitCode);

            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            // Anything but a regular file here (a FIFO still) must not be opened by the test either.
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
            EXPECT_EQ(ReadWholeFile(path), expected);
            EXPECT_EQ(ReadWholeFile(box.target), kOutsideBytes);
            EXPECT_EQ(ListTree(box.outside), "target");
            EXPECT_TRUE(TemporaryFiles(box.work).empty());
        }
    }
}

TEST(WritePath, ADirectoryWithTheEntrysNameStaysAndTheEntryFails)
{
    Sandbox box;
    const std::string archive = box.top.WriteFile("a.zip", Fixture("zip/stored.zip"));
    fs::create_directory(box.work + "/beta.bin");
    box.top.WriteFile("work/beta.bin/inside", kPrecious);
    const ProgramResult r = RunBxunzip({archive}, box.work);
    EXPECT_EQ(r.exitCode, 3);  // the entry failed (decision 22)
    EXPECT_EQ(r.err, "bxunzip: beta.bin: cannot create file: Is a directory\n");
    EXPECT_EQ(ListTree(box.work), "alpha.txt beta.bin/ beta.bin/inside gamma.txt");
    EXPECT_EQ(ReadWholeFile(box.work + "/beta.bin/inside"), kPrecious);
}

// ---- Entries that fail -----------------------------------------------------------------------------

ZipEntryLayout LayoutEntry(const std::string& bytes, size_t index) { return ReadZipLayout(bytes).entries.at(index); }

std::string WithNeededVersion(const std::string& bytes, size_t index, uint16_t version)
{
    return Patched(bytes, LayoutEntry(bytes, index).central + ZipLayout::kCentralNeeded, U16(version));
}

std::string WithMethod(const std::string& bytes, size_t index, uint16_t method)
{
    const ZipEntryLayout e = LayoutEntry(bytes, index);
    return Patched(Patched(bytes, e.central + ZipLayout::kCentralMethod, U16(method)), e.local + ZipLayout::kLocalMethod,
                   U16(method));
}

std::string DamagedDeflate(const std::string& bytes, size_t index)
{
    std::string out = bytes;
    for (size_t i = 0; i < 16; ++i)
        out[LayoutEntry(bytes, index).data + 200 + i] = static_cast<char>(0xFF);
    return out;
}

std::string TarCutInside(const std::string& bytes, const std::string& name)
{
    const size_t at = bytes.find(name);
    const size_t header = at - at % 512;
    return bytes.substr(0, header + 512 + 600);
}

struct FailingCase {
    const char* what;
    const char* archive;
    std::function<std::string()> make;
    std::vector<std::string> options;
    const char* entry;  // the name in its failure line and the file it would make
    const char* file;
};

const std::vector<FailingCase>& FailingCases()
{
    static const std::vector<FailingCase> cases = {
        {"no password, deflated", "a.zip", [] { return Fixture("zip/zipcrypto-zip-deflated.zip"); }, {}, "gamma-enc.txt",
         "gamma-enc.txt"},
        {"wrong password, deflated", "a.zip", [] { return Fixture("zip/zipcrypto-zip-deflated.zip"); }, {"-swrong"},
         "gamma-enc.txt", "gamma-enc.txt"},
        {"wrong password, stored", "a.zip", [] { return Fixture("zip/zipcrypto-zip-stored.zip"); }, {"-swrong"},
         "alpha-enc.txt", "alpha-enc.txt"},
        {"wrong password, shrunk", "a.zip", [] { return Fixture("zip/legacy-encrypted.zip"); }, {"-swrong"},
         "beta-shrunk-enc.dat", "beta-shrunk-enc.dat"},
        {"method 12 over stored bytes (damaged bzip2 data)", "a.zip",
         [] { return WithMethod(Fixture("zip/stored.zip"), 1, 12); }, {}, "beta.bin", "beta.bin"},
        {"method 98", "a.zip", [] { return WithMethod(Fixture("zip/stored.zip"), 1, 98); }, {}, "beta.bin", "beta.bin"},
        {"version needed 6.4", "a.zip", [] { return WithNeededVersion(Fixture("zip/stored.zip"), 1, 64); }, {}, "beta.bin",
         "beta.bin"},
        {"damaged deflate data", "a.zip", [] { return DamagedDeflate(Fixture("zip/deflate-levels.zip"), 1); }, {},
         "epsilon-l6.txt", "epsilon-l6.txt"},
        {"stored data cut short", "a.zip", [] { return CutInsideData(Fixture("zip/stored.zip"), 2); }, {}, "gamma.txt",
         "gamma.txt"},
        {"deflated data cut short", "a.zip", [] { return CutInsideData(Fixture("zip/deflate-levels.zip"), 4); }, {},
         "theta-rand.bin", "theta-rand.bin"},
        {"tar data cut short", "a.tar", [] { return TarCutInside(Fixture("tar/tar-ustar.tar"), "a-alpha.txt"); }, {},
         "zeta/a-alpha.txt", "a-alpha.txt"},
        {"gzip CRC mismatch", "a.gz", [] { return Fixture("gz/gzip-bad-crc.gz"); }, {}, "alpha-badcrc.txt",
         "alpha-badcrc.txt"},
    };
    return cases;
}

TEST(WritePath, AFailingEntryLeavesTheUsersFileAndNoFileOfItsOwn)
{
    for (const FailingCase& c : FailingCases()) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over an existing file" : ", in an empty directory"));
            Sandbox box;
            const std::string archive = box.top.WriteFile(c.archive, c.make());
            const std::string path = box.work + "/" + c.file;
            if (existing)
                box.top.WriteFile(std::string("work/") + c.file, kPrecious);
            std::vector<std::string> args = c.options;
            args.push_back(archive);
            const ProgramResult r = RunBxunzip(args, box.work);
            EXPECT_NE(r.err.find(std::string("bxunzip: ") + c.entry + ": "), std::string::npos) << r.err;
            if (existing)
                EXPECT_EQ(ReadWholeFile(path), kPrecious);
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
            EXPECT_TRUE(TemporaryFiles(box.work).empty());
        }
    }
}

// ---- Interrupted runs ------------------------------------------------------------------------------

// A ZIP of one deflated entry `name` of `size` zero bytes.
std::string ZerosZip(const std::string& name, size_t size)
{
    const std::string zeros(size, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&z, size), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(size)));
    const std::string common = U16(0) + U16(8) + U16(0) + U16(0x21) + U32(crc) + U32(static_cast<uint32_t>(packed.size())) +
                               U32(static_cast<uint32_t>(size)) + U16(static_cast<uint16_t>(name.size()));
    const std::string local = U32(0x04034b50) + U16(20) + common + U16(0) + name;
    const std::string central =
        U32(0x02014b50) + U16(20) + U16(20) + common + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) + U32(0) + name;
    const std::string end = U32(0x06054b50) + U16(0) + U16(0) + U16(1) + U16(1) + U32(static_cast<uint32_t>(central.size())) +
                            U32(static_cast<uint32_t>(local.size() + packed.size())) + U16(0);
    return local + packed + central + end;
}

TEST(WritePath, ASignalDuringAnEntryLeavesNoPartialOrTemporaryFile)
{
    const std::string zip = ZerosZip("big.bin", 300u << 20);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        for (const bool existing : {true, false}) {
            Sandbox box;
            const std::string archive = box.top.WriteFile("big.zip", zip);
            if (existing)
                box.top.WriteFile("work/big.bin", kPrecious);
            const pid_t pid = Start({archive}, box.work);
            // The signal comes while the entry is being written, once its file is open.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!WritingInto(pid, box.work) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_TRUE(WritingInto(pid, box.work)) << "the entry's file was never seen";
            ::kill(pid, signalNumber);
            const int status = WaitAtMost(pid, 20);
            ASSERT_NE(status, -1);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
            EXPECT_TRUE(TemporaryFiles(box.work).empty());
            if (existing) {
                EXPECT_EQ(ListTree(box.work), "big.bin");
                EXPECT_EQ(ReadWholeFile(box.work + "/big.bin"), kPrecious);
            } else {
                EXPECT_EQ(ListTree(box.work), "");
            }
        }
    }
}

// ---- Names of the run itself ----------------------------------------------------------------------

// The archive read from the extraction directory under the name of one of its own entries: the
// entry replaces the name, the open archive stays readable, and the entries after it extract.
TEST(WritePath, AnEntryNamedLikeTheArchiveDoesNotEndTheRun)
{
    const std::string tar = TarEntry(TarFile("a.txt", "first")) + TarEntry(TarFile("arc.tar", "second")) +
                            TarEntry(TarFile("c.txt", "third")) + TarEnd();
    // The kind of an archive comes from its name's extension, so the entry is renamed to fit:
    // "beta.bin" becomes "beta.zip" in both headers (same length).
    const std::string stored = Fixture("zip/stored.zip");
    const ZipEntryLayout beta = LayoutEntry(stored, 1);
    const std::string zip = Patched(Patched(stored, beta.local + ZipLayout::kLocalName, "beta.zip"),
                                    beta.central + ZipLayout::kCentralName, "beta.zip");
    const std::vector<Subject> subjects = {
        {"zip", "beta.zip", zip, "beta.zip", 0},
        {"tar", "arc.tar", tar, "arc.tar", 0},
    };
    for (const Subject& s : subjects) {
        SCOPED_TRACE(s.kind);
        Sandbox reference;
        const std::string elsewhere = reference.top.WriteFile(s.archive, s.bytes);
        ASSERT_EQ(RunBxunzip({elsewhere}, reference.work).exitCode, 0);
        ASSERT_NE(ListTree(reference.work).find(s.entry), std::string::npos) << ListTree(reference.work);
        Sandbox box;
        box.top.WriteFile(std::string("work/") + s.archive, s.bytes);
        const ProgramResult r = RunBxunzip({s.archive}, box.work);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ListTree(box.work), ListTree(reference.work));
        EXPECT_TRUE(FilesBelow(box.work) == FilesBelow(reference.work));
    }
}

// The current directory is a host path: a "\" in it is a byte of its name, not a separator.
TEST(WritePath, ABackslashInTheCurrentDirectorysNameIsKept)
{
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore);
        TempDir top;
        const std::string odd = top / "a\\b";
        fs::create_directory(odd);
        fs::create_directories(top / "a/b");
        const std::string archive = top.WriteFile("n.zip", Fixture("zip/dirs-nested.zip"));
        Sandbox reference;
        std::vector<std::string> args = restore ? std::vector<std::string>{"-d", archive} : std::vector<std::string>{archive};
        ASSERT_EQ(RunBxunzip(args, reference.work).exitCode, 0);
        const ProgramResult r = RunBxunzip(args, odd);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ListTree(top / "a/b"), "");
        EXPECT_EQ(FilesBelow(odd), FilesBelow(reference.work));
        EXPECT_FALSE(FilesBelow(odd).empty());
    }
}

}  // namespace
