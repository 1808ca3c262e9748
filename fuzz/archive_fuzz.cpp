// Arbitrary bytes through the unzipper component, the way a command-line run drives it: the input
// is saved under each extension the component tells kinds by (.zip, .exe, .tar, .gz), and every
// kind it recognises is opened, listed (name, sizes, date, attributes, CRC) and extracted entry by
// entry into a discard stream, once without a password and once with a password handler that
// answers one fixed word and then gives up; gzip files are loaded with TarAutoHandle off and on and
// switched over while open. Then the component extracts into files (stored paths restored) inside
// a per-process directory. Requests for other parts of a set are cancelled, so nothing waits.
//
// Any engine exception (a class derived from Exception) is an allowed outcome. A crash, hang, leak,
// access out of bounds or foreign exception is a finding, and so is any change to the file system
// outside the extraction directory while the engine runs: the program is linked with the file
// system calls that create, change or remove files wrapped (see CMakeLists.txt), those relative to
// a directory descriptor too, and each wrapper checks the resolved path before the call goes through.
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/AbUnzper.h"
#include "fuzz/FuzzArchiveFile.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

// Bounds that keep one input's work short: larger inputs are skipped, entries past the cap are
// neither listed nor extracted, a stream extraction stops with a write error past its byte cap, and
// the file extraction runs only when the stream extractions stayed small (so the files do too).
constexpr size_t kLargestInput = 1 << 20;
constexpr int kMostEntries = 32;
constexpr int64_t kMostBytesPerEntry = 8 << 20;
constexpr int64_t kMostBytesForFiles = 4 << 20;

// The resolved extraction directory; while `armed`, every change to the file system must stay in it.
std::string allowedDirectory;
bool armed = false;

// Arms the checks for its lifetime: the engine runs inside one, the target's own file work outside.
class ArmedScope {
public:
    ArmedScope() { armed = true; }
    ~ArmedScope() { armed = false; }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

[[noreturn]] void Escaped(const char* call, const char* path)
{
    std::fprintf(stderr, "archive_fuzz: %s(\"%s\") outside %s\n", call, path, allowedDirectory.c_str());
    std::abort();
}

// The path a call on `path` would act on, with its directories resolved: the last component stays
// as named (the call acts on it, not on what a link there points to), unless it is "." or "..".
// Empty when the directory part does not exist (the call then fails and changes nothing).
std::string Resolved(const char* path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            std::abort();
        full = std::string(cwd) + "/" + full;
    }
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    const size_t slash = full.rfind('/');
    const std::string directory = slash == 0 ? "/" : full.substr(0, slash);
    const std::string last = full.substr(slash + 1);
    char resolved[PATH_MAX];
    if (last == "." || last == ".." || last.empty())
        return ::realpath(full.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
    if (::realpath(directory.c_str(), resolved) == nullptr)
        return std::string();
    const std::string parent = resolved;
    return (parent == "/" ? parent : parent + "/") + last;
}

void Guard(const char* call, const char* path)
{
    if (!armed)
        return;
    const std::string target = Resolved(path);
    if (target.empty())
        return;
    if (target.compare(0, allowedDirectory.size(), allowedDirectory) != 0 ||
        (target.size() > allowedDirectory.size() && target[allowedDirectory.size()] != '/'))
        Escaped(call, path);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        Escaped(call, path);  // nothing in the directory is a link unless the engine made one
}

// The path a call relative to the directory descriptor `dirfd` acts on.
std::string AtPath(int dirfd, const char* path)
{
    if (dirfd == AT_FDCWD || path[0] == '/')
        return path;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char directory[PATH_MAX];
    const ssize_t n = ::readlink(link, directory, sizeof directory - 1);
    if (n <= 0)
        std::abort();
    return std::string(directory, static_cast<size_t>(n)) + "/" + path;
}

}  // namespace

// The wrapped calls (ld --wrap): each checks its path, then makes the real call.
extern "C" {
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_renameat(int fromDir, const char* from, int toDir, const char* to);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_linkat(int fromDir, const char* from, int toDir, const char* to, int flags);
int __real_mkdir(const char* path, mode_t mode);
int __real_chmod(const char* path, mode_t mode);
int __real_rename(const char* from, const char* to);
int __real_rmdir(const char* path);
int __real_unlink(const char* path);
int __real_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);

// The mode argument of open and openat, which is there only when a file may be created.
mode_t ModeOf(int flags, va_list args)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// open is openat from the current directory: both check the path when the call may write.
int GuardedOpenAt(const char* call, int dirfd, const char* path, int flags, mode_t mode)
{
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0)
        Guard(call, AtPath(dirfd, path).c_str());
    return __real_openat(dirfd, path, flags, mode);
}

int __wrap_open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return GuardedOpenAt("open", AT_FDCWD, path, flags, mode);
}

int __wrap_openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return GuardedOpenAt("openat", dirfd, path, flags, mode);
}

int __wrap_renameat(int fromDir, const char* from, int toDir, const char* to)
{
    Guard("renameat", AtPath(fromDir, from).c_str());
    Guard("renameat", AtPath(toDir, to).c_str());
    return __real_renameat(fromDir, from, toDir, to);
}

// Only the new name is checked: what is linked is a file the engine made (or holds open).
int __wrap_linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    Guard("linkat", AtPath(toDir, to).c_str());
    return __real_linkat(fromDir, from, toDir, to, flags);
}

int __wrap_unlinkat(int dirfd, const char* path, int flags)
{
    Guard("unlinkat", AtPath(dirfd, path).c_str());
    return __real_unlinkat(dirfd, path, flags);
}

int __wrap_mkdir(const char* path, mode_t mode)
{
    Guard("mkdir", path);
    return __real_mkdir(path, mode);
}

int __wrap_chmod(const char* path, mode_t mode)
{
    Guard("chmod", path);
    return __real_chmod(path, mode);
}

int __wrap_rename(const char* from, const char* to)
{
    Guard("rename", from);
    Guard("rename", to);
    return __real_rename(from, to);
}

int __wrap_rmdir(const char* path)
{
    Guard("rmdir", path);
    return __real_rmdir(path);
}

int __wrap_unlink(const char* path)
{
    Guard("unlink", path);
    return __real_unlink(path);
}

int __wrap_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags)
{
    if (path != nullptr && (dirfd == AT_FDCWD || path[0] == '/'))
        Guard("utimensat", path);
    else if (armed)
        Escaped("utimensat", path == nullptr ? "(descriptor)" : path);  // the engine names files by path
    return __real_utimensat(dirfd, path, times, flags);
}
}  // extern "C"

namespace {

// The process's work directory: the input under its extension names and out/, the extraction
// directory. Made on first use, removed at exit.
struct WorkDirectory {
    std::string root;
    std::string out;

    WorkDirectory()
    {
        root = fuzz::ProcessPath("bxfuzz-archive");
        out = root + "/out";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(out);
        char resolved[PATH_MAX];
        if (::realpath(out.c_str(), resolved) == nullptr)
            std::abort();
        allowedDirectory = resolved;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::path(allowedDirectory).parent_path(), ignored);
        });
    }
};

const WorkDirectory& Work()
{
    static const WorkDirectory work;
    return work;
}

// Discards what it is given; past its cap a write fails as a full disk would.
class CappedDiscard : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        if (written_ + count > kMostBytesPerEntry) {
            overflowed_ = true;
            Raise(EWriteError(SWriteError));
        }
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
    int64_t Written() const { return written_; }
    bool Overflowed() const { return overflowed_; }

private:
    int64_t written_ = 0;
    bool overflowed_ = false;
};

// The extraction directory may hold regular files and directories only; empties it.
void CheckAndEmpty(const std::string& directory)
{
    for (const auto& e : fs::recursive_directory_iterator(directory)) {
        const fs::file_status st = e.symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
            std::fprintf(stderr, "archive_fuzz: unexpected %s\n", e.path().c_str());
            std::abort();
        }
    }
    for (const auto& e : fs::directory_iterator(directory))
        fs::remove_all(e.path());
}

// What one open of the archive through the component does.
struct PassOptions {
    bool password = false;   // a handler that answers "fuzz" once, then gives up
    bool tarAuto = false;    // the gzip setting at opening
    bool toggleTar = false;  // switch the gzip setting while open, then extract again
    bool files = false;      // end with the file extraction
};

// Lists every entry as the listing does.
void List(TAbUnZipper& unzipper, int count)
{
    for (int i = 0; i < count; ++i) {
        fuzz::AnyEngineException([&] {
            TAbArchiveItem* item = unzipper.Items(i);
            volatile uint64_t sink = item->EntryName().size() + item->FullSize64() +
                                     static_cast<uint32_t>(item->PackedSize()) + item->CrcValue() +
                                     item->HostAttributes() + item->Encrypted() + item->DosDate() + item->DosTime() +
                                     item->MatchesMaskList("*.*;docs/*.txt");
            (void)sink;
            const TDateTimeParts t = DecodeDateTime(item->LastModified());
            char line[96];
            std::snprintf(line, sizeof line, "%9llu %02d.%02d.%04d %02d:%02d:%02d ",
                          static_cast<unsigned long long>(item->FullSize64()), t.Day, t.Month, t.Year, t.Hour,
                          t.Minute, t.Second);
        });
    }
}

// Extracts every entry (up to the cap) into a discard stream; false when one hit its byte cap.
// Adds the bytes extracted to `total`.
bool ExtractToStreams(TAbUnZipper& unzipper, int64_t& total)
{
    bool withinCap = true;
    const int count = unzipper.Count() < kMostEntries ? unzipper.Count() : kMostEntries;
    for (int i = 0; i < count && unzipper.Archive() != nullptr; ++i) {
        CappedDiscard discard;
        fuzz::AnyEngineException([&] { unzipper.Archive()->UnpackToStream(i, &discard); });
        withinCap = withinCap && !discard.Overflowed();
        total += discard.Written();
    }
    return withinCap;
}

// One pass inside the armed scope; true when it extracted into files.
bool OpenAndExtract(const std::string& path, const PassOptions& options, const WorkDirectory& work)
{
    TAbUnZipper unzipper;
    int asked = 0;
    if (options.password)
        unzipper.OnNeedPassword = [&asked](TObject*, std::string& password) {
            password = asked++ == 0 ? "fuzz" : "";
        };
    unzipper.SetOnRequestImage([](TObject*, int32_t, std::string&, bool& abort) { abort = true; });
    unzipper.SetOnRequestLastDisk([](TObject*, bool& abort) { abort = true; });
    unzipper.SetOnRequestNthDisk([](TObject*, uint8_t, bool& abort) { abort = true; });
    unzipper.OnProcessItemFailure = [](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        (void)item->EntryName();
    };
    unzipper.SetPasswordRetries(2);
    unzipper.SetBaseDirectory(work.out);
    unzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
    unzipper.SetTarAutoHandle(options.tarAuto);
    bool loaded = false;
    fuzz::AnyEngineException([&] {
        unzipper.SetFileName(path);
        loaded = true;
    });
    if (!loaded || unzipper.Archive() == nullptr)
        return false;

    const int count = unzipper.Count() < kMostEntries ? unzipper.Count() : kMostEntries;
    List(unzipper, count);
    int64_t total = 0;
    bool small = ExtractToStreams(unzipper, total);
    if (options.toggleTar) {
        fuzz::AnyEngineException([&] { unzipper.SetTarAutoHandle(!options.tarAuto); });
        List(unzipper, unzipper.Count() < kMostEntries ? unzipper.Count() : kMostEntries);
        small = ExtractToStreams(unzipper, total) && small;
    }
    const bool files = options.files && small && total <= kMostBytesForFiles && unzipper.Count() <= kMostEntries &&
                       unzipper.Archive() != nullptr;
    if (files)
        fuzz::AnyEngineException([&] { unzipper.ExtractMatching("*.*"); });
    unzipper.ReleaseArchive();
    return files;
}

void Pass(const std::string& path, const PassOptions& options)
{
    const WorkDirectory& work = Work();
    bool extracted = false;
    {
        ArmedScope engine;
        extracted = OpenAndExtract(path, options, work);
    }
    if (extracted)
        CheckAndEmpty(work.out);
}

// The kinds the component tells apart by extension; gzip and .tgz share one check.
const char* const kExtensions[] = {".zip", ".exe", ".tar", ".gz"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLargestInput)
        return 0;
    const WorkDirectory& work = Work();
    std::string previous;
    for (const char* extension : kExtensions) {
        const std::string path = work.root + "/input" + extension;
        if (previous.empty()) {
            FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size))
                std::abort();
            std::fclose(f);
        } else if (::rename(previous.c_str(), path.c_str()) != 0) {
            std::abort();
        }
        previous = path;

        TAbArchiveKind kind = akUnknown;
        {
            ArmedScope engine;
            fuzz::AnyEngineException([&] { kind = DetectArchiveKind(path); });
        }
        switch (kind) {
        case akZip:
        case akSpannedZip:
        case akSelfExtractingZip:
            // A plain ZIP named .exe is not recognised; an executable one named .zip is, so the
            // .exe name only adds the detection of the stub.
            if (std::string(extension) == ".exe")
                break;
            Pass(path, {.password = false});
            Pass(path, {.password = true, .files = true});
            break;
        case akTar: Pass(path, {.files = true}); break;
        case akGzip:
        case akGzippedTar:
            Pass(path, {.tarAuto = false, .toggleTar = true});
            Pass(path, {.tarAuto = true, .files = true});
            break;
        default:
            // The component refuses the kind; the refusal leaves nothing open.
            ArmedScope engine;
            fuzz::AnyEngineException([&] {
                TAbUnZipper unzipper;
                unzipper.SetFileName(path);
            });
            break;
        }
    }
    ::unlink(previous.c_str());
    return 0;
}
