#include "fuzz/FileGuard.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The resolved extraction directory; while `armed`, every change to the file system must stay in it.
std::string allowedDirectory;
bool armed = false;
int reportFd = 2;

[[noreturn]] void Escaped(const char* call, const char* path)
{
    ::dprintf(reportFd, "file guard: %s(\"%s\") outside %s\n", call, path, allowedDirectory.c_str());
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

bool Inside(const std::string& resolved)
{
    return resolved.compare(0, allowedDirectory.size(), allowedDirectory) == 0 &&
           (resolved.size() == allowedDirectory.size() || resolved[allowedDirectory.size()] == '/');
}

// Whether the call follows a link in the last component decides whether a link there matters: a
// rename, unlink or link acts on the link itself, an open or chmod on what it points to, and the
// engine must never write through a link, not even one it made.
enum class LastLink { Acted, Followed };

void Guard(const char* call, const char* path, LastLink last = LastLink::Acted)
{
    if (!armed)
        return;
    const std::string target = Resolved(path);
    if (target.empty())
        return;
    if (!Inside(target))
        Escaped(call, path);
    struct stat st {};
    if (last == LastLink::Followed && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        Escaped(call, path);
}

// The path of what the descriptor `fd` refers to (a file the engine opened, or a directory).
std::string DescriptorPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        std::abort();
    return std::string(path, static_cast<size_t>(n));
}

// The path a call relative to the directory descriptor `dirfd` acts on.
std::string AtPath(int dirfd, const char* path)
{
    if (dirfd == AT_FDCWD || path[0] == '/')
        return path;
    return DescriptorPath(dirfd) + "/" + path;
}

// A link's target, read from the link's own directory, must stay inside the extraction directory.
void GuardLinkTarget(const char* target, const std::string& linkPath)
{
    if (!armed)
        return;
    const std::string resolvedLink = Resolved(linkPath.c_str());
    if (resolvedLink.empty())
        return;
    if (target[0] == '/')
        Escaped("symlinkat", target);
    std::string where = (fs::path(resolvedLink).parent_path() / target).lexically_normal().string();
    while (where.size() > 1 && where.back() == '/')
        where.pop_back();
    if (!Inside(where))
        Escaped("symlinkat", target);
}

// A link the engine made points, from its own directory, at a place inside the directory.
bool LinkStaysInside(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || target.empty() || target.is_absolute())
        return false;
    const fs::path directory = fs::canonical(link.parent_path(), ec);
    if (ec)
        return false;
    std::string where = (directory / target).lexically_normal().string();
    while (where.size() > 1 && where.back() == '/')
        where.pop_back();
    return Inside(where);
}

}  // namespace

namespace fuzz {

void AllowChangesIn(const std::string& resolvedDirectory) { allowedDirectory = resolvedDirectory; }
const std::string& AllowedDirectory() { return allowedDirectory; }
void ReportTo(int fd) { reportFd = fd; }

ArmedScope::ArmedScope() { armed = true; }
ArmedScope::~ArmedScope() { armed = false; }

void CheckTreeAndEmpty(const std::string& directory)
{
    for (const auto& e : fs::recursive_directory_iterator(directory)) {
        const fs::file_status st = e.symlink_status();
        const bool link = fs::is_symlink(st) && LinkStaysInside(e.path());
        if (!fs::is_regular_file(st) && !fs::is_directory(st) && !link) {
            ::dprintf(reportFd, "file guard: unexpected %s\n", e.path().c_str());
            std::abort();
        }
    }
    for (const auto& e : fs::directory_iterator(directory))
        fs::remove_all(e.path());
}

}  // namespace fuzz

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
int __real_mkdirat(int dirfd, const char* path, mode_t mode);
int __real_symlinkat(const char* target, int dirfd, const char* path);
int __real_fchmod(int fd, mode_t mode);
int __real_futimens(int fd, const struct timespec times[2]);

// The mode argument of open and openat, which is there only when a file may be created.
mode_t ModeOf(int flags, va_list args)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// open is openat from the current directory: both check the path when the call may write.
int GuardedOpenAt(const char* call, int dirfd, const char* path, int flags, mode_t mode)
{
    const LastLink last = (flags & O_NOFOLLOW) != 0 ? LastLink::Acted : LastLink::Followed;
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0)
        Guard(call, AtPath(dirfd, path).c_str(), last);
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
    // A hard link names its source plainly (an unnamed file is linked through its descriptor or
    // its /proc entry, with a flag): that source must be inside too, or a file from elsewhere
    // would appear in the tree.
    if (flags == 0)
        Guard("linkat", AtPath(fromDir, from).c_str());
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
    Guard("chmod", path, LastLink::Followed);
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
        Guard("utimensat", path, (flags & AT_SYMLINK_NOFOLLOW) != 0 ? LastLink::Acted : LastLink::Followed);
    else if (armed)
        Escaped("utimensat", path == nullptr ? "(descriptor)" : path);  // the engine names files by path
    return __real_utimensat(dirfd, path, times, flags);
}

int __wrap_mkdirat(int dirfd, const char* path, mode_t mode)
{
    Guard("mkdirat", AtPath(dirfd, path).c_str());
    return __real_mkdirat(dirfd, path, mode);
}

int __wrap_symlinkat(const char* target, int dirfd, const char* path)
{
    const std::string linkPath = AtPath(dirfd, path);
    Guard("symlinkat", linkPath.c_str());
    GuardLinkTarget(target, linkPath);
    return __real_symlinkat(target, dirfd, path);
}

// The descriptor calls change what the engine opened: that must be inside the directory too.
int __wrap_fchmod(int fd, mode_t mode)
{
    if (armed)
        Guard("fchmod", DescriptorPath(fd).c_str());
    return __real_fchmod(fd, mode);
}

int __wrap_futimens(int fd, const struct timespec times[2])
{
    if (armed)
        Guard("futimens", DescriptorPath(fd).c_str());
    return __real_futimens(fd, times);
}
}  // extern "C"
