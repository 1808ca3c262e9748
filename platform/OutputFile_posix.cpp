#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "platform/Prompt.h"

namespace {

bool StatHost(const std::string& hostPath, struct stat& st)
{
    return !hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0;
}


// An open directory, shared by the files written into it. Consecutive entries usually land in the
// same directory, so the last one stays open instead of being opened again for every file.
class TDirectoryHandle {
public:
    explicit TDirectoryHandle(int fd) : fd_(fd) {}
    ~TDirectoryHandle() { ::close(fd_); }
    TDirectoryHandle(const TDirectoryHandle&) = delete;
    TDirectoryHandle& operator=(const TDirectoryHandle&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

struct DirectoryCache {
    std::string path;
    std::shared_ptr<TDirectoryHandle> handle;
    size_t baseLength = std::string::npos;  // set when the directory was reached by WalkBelow
};
DirectoryCache g_directory;

// Opens the component `name` of the open directory `parent` as a directory, never through a link,
// creating it first when it is missing and `create` is set. -1 with errno set (ELOOP for a link,
// ENOTDIR for anything else that is no directory).
int OpenComponent(int parent, const std::string& name, bool create)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // Made meanwhile by someone else is as good as made here; the open then looks at it.
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat st {};
        const bool link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        errno = link ? ELOOP : ENOTDIR;
    }
    return fd;
}

// Opens the directory the way OpenDirectoryBelow describes; -1 with errno set.
int WalkBelow(const std::string& directory, size_t baseLength, bool create)
{
    const std::string base = directory.substr(0, baseLength);
    const char* basePath = base.empty() ? "." : base.c_str();
    int fd = ::open(basePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        CreateHostDirectoryChain(base);
        fd = ::open(basePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    for (size_t start = baseLength; fd >= 0 && start < directory.size();) {
        const size_t end = std::min(directory.find('/', start), directory.size());
        const std::string name = directory.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        // The path rules keep ".." out of every name; here it would climb above the base.
        int next = -1;
        if (name == "..")
            errno = EINVAL;
        else
            next = OpenComponent(fd, name, create);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

// Only absolute paths are kept: a relative one would mean another directory after a change of the
// current directory. `fresh` skips the kept one (it may have been removed since); one that was
// walked to is walked to again.
std::shared_ptr<TDirectoryHandle> OpenDirectory(const std::string& directory, bool fresh)
{
    const bool cacheable = !directory.empty() && directory[0] == '/';
    if (cacheable && !fresh && g_directory.handle && g_directory.path == directory)
        return g_directory.handle;
    const size_t baseLength = g_directory.path == directory ? g_directory.baseLength : std::string::npos;
    const int fd = baseLength != std::string::npos
                       ? WalkBelow(directory, baseLength, false)
                       : ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto handle = std::make_shared<TDirectoryHandle>(fd);
    if (cacheable)
        g_directory = {directory, handle, baseLength};
    return handle;
}

// The file being written, for the signal handler: a directory descriptor and a name in a fixed
// buffer, published by a state set last and cleared first. kPendingOurs: the name is a file this
// run made and has not finished. kPendingCreating: an exclusive create of the name is under way,
// and a signal that comes as the call returns cannot tell whether it made the file: the handler
// then removes only an empty regular file of this user with one link, changed since the create
// began. That is the file the create makes; whatever had the name before fails the create
// and is older.
constexpr std::sig_atomic_t kPendingNone = 0;
constexpr std::sig_atomic_t kPendingOurs = 1;
constexpr std::sig_atomic_t kPendingCreating = 2;
volatile std::sig_atomic_t g_pendingState = kPendingNone;
int g_pendingDirectory = -1;
char g_pendingName[NAME_MAX + 1];
struct timespec g_pendingSince {};

void SetPending(int directoryFd, const std::string& name, std::sig_atomic_t state = kPendingOurs)
{
    g_pendingState = kPendingNone;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A name too long for the buffer is one the create refuses: nothing to remove, and a cut
    // name could be another file's.
    if (name.size() >= sizeof g_pendingName)
        return;
    g_pendingDirectory = directoryFd;
    std::memcpy(g_pendingName, name.c_str(), name.size() + 1);
    if (state == kPendingCreating)
        ::clock_gettime(CLOCK_REALTIME_COARSE, &g_pendingSince);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pendingState = state;
}

void ClearPending()
{
    g_pendingState = kPendingNone;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool NotBefore(const struct timespec& t, const struct timespec& since)
{
    return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// Whether the pending name is the file an exclusive create just made (see kPendingCreating).
bool PendingIsFreshlyCreated()
{
    struct stat st {};
    return ::fstatat(g_pendingDirectory, g_pendingName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
           NotBefore(st.st_ctim, g_pendingSince);
}

extern "C" void RemovePendingAndDie(int signalNumber)
{
    // A signal during the password question would otherwise leave the terminal without echo.
    RestoreTerminalAfterSignal();
    const std::sig_atomic_t state = g_pendingState;
    if (state == kPendingOurs || (state == kPendingCreating && PendingIsFreshlyCreated()))
        ::unlinkat(g_pendingDirectory, g_pendingName, 0);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Names of temporary files: hidden, short (the target's name may already be as long as a name can
// be), and unique to this process. Only one is open at a time and it is renamed away when done,
// so the same name serves every file: the directory looks up one name instead of a new one each
// time. A name already taken (by a file this process left, or another's) moves on to the next.
std::string TemporaryName(unsigned attempt)
{
    static const long pid = static_cast<long>(::getpid());
    char name[48];
    std::snprintf(name, sizeof name, ".bxunzip-%ld-%u.tmp", pid, attempt);
    return name;
}

}  // namespace

void RaiseCreateError(const std::string& displayName, int error)
{
    Raise(EFCreateError("Cannot create file \"" + displayName + "\". " + SysErrorMessage(error), error));
}

bool HostDirectoryExists(const std::string& hostPath)
{
    // The directory the last file went into is open: it exists, no need to ask again.
    if (g_directory.handle && g_directory.path == hostPath)
        return true;
    struct stat st {};
    return StatHost(hostPath, st) && S_ISDIR(st.st_mode);
}

THostEntryKind HostEntryKind(const std::string& hostPath)
{
    struct stat st {};
    if (hostPath.empty() || ::lstat(hostPath.c_str(), &st) != 0)
        return hkNothing;
    return S_ISDIR(st.st_mode) ? hkDirectory : hkOther;
}

void CreateHostDirectoryChain(const std::string& hostPath)
{
    if (HostDirectoryExists(hostPath))
        return;
    size_t end = 0;
    while (end != std::string::npos) {
        end = hostPath.find('/', end + 1);
        const std::string prefix = hostPath.substr(0, end);
        if (prefix.empty() || prefix.back() == '/' || HostDirectoryExists(prefix))
            continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            RaiseInOutError(errno);
    }
}

namespace {

bool g_namedOnly = false;  // test hook: always the named way

// Creates a file under a free temporary name in the directory; -1 with errno set when none can be
// made. The name is published for the signal handler before the file exists.
int CreateNamed(int directoryFd, std::string& name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(attempt);
        SetPending(directoryFd, name);
        const int fd = ::openat(directoryFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int error = errno;
        ClearPending();
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

// Links the unnamed file `fd` into the directory as `name`: 0, or the reason it could not be
// (EEXIST: the name is taken). Linking the descriptor itself is the direct way; where the system
// does not allow it for this process, the file's entry under /proc names it.
int LinkUnnamed(int fd, int directoryFd, const std::string& name)
{
    if (::linkat(fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives the unnamed file `fd` a free temporary name in the directory (for renaming it over a name
// that is taken); false with errno set when none can be given.
bool LinkNamed(int fd, int directoryFd, std::string& name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(attempt);
        SetPending(directoryFd, name);
        const int error = LinkUnnamed(fd, directoryFd, name);
        if (error == 0)
            return true;
        ClearPending();
        errno = error;
        if (error != EEXIST)
            return false;
    }
    return false;
}

// Creates the file under its own name when the name is free: one call, where making it apart and
// linking it in takes two and costs more in the kernel. It is made with the mode it keeps, so
// nobody gets more access to the incomplete file than to the complete one. -1 with errno set
// (EEXIST: the name is taken, whatever has it; an exclusive create never follows a link).
int CreateInPlace(int directoryFd, const std::string& name, uint32_t mode)
{
    SetPending(directoryFd, name, kPendingCreating);
    const int fd = ::openat(directoryFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    const int error = errno;
    if (fd >= 0)
        g_pendingState = kPendingOurs;
    else
        ClearPending();
    errno = error;
    return fd;
}

// Whether the directory's file system makes no unnamed files, so the named way must be taken.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

void UseNamedTemporaryFilesOnly(bool namedOnly) { g_namedOnly = namedOnly; }

TOutputFile::TOutputFile(const std::string& directory, const std::string& fileName, const std::string& displayName,
                         uint32_t attributes, std::optional<uint32_t> unixMode)
    : fileName_(fileName), displayName_(displayName), mode_(ExtractedFileMode(attributes, unixMode))
{
    for (bool fresh : {false, true}) {
        std::shared_ptr<TDirectoryHandle> handle = OpenDirectory(directory, fresh);
        if (!handle)
            RaiseCreateError(displayName_, errno);
        int fd = CreateInPlace(handle->Fd(), fileName_, mode_);
        inPlace_ = fd >= 0;
        createdMode_ = CreatedFileMode(mode_);
        if (fd < 0 && errno == EEXIST) {
            // The name is taken: the file is made apart and replaces it only when complete. An
            // unnamed file takes no name in the directory until then, and nothing of it is left
            // whatever ends the process. Nobody can open it by a name meanwhile, so it is made
            // with the usual mode at once.
            fd = g_namedOnly ? -1 : ::openat(handle->Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            unnamed_ = fd >= 0;
            createdMode_ = NewFileMode();
            if (fd < 0 && (g_namedOnly || NoUnnamedFiles(errno))) {
                fd = CreateNamed(handle->Fd(), temporaryName_);
                createdMode_ = 0600;
            }
        }
        if (fd >= 0) {
            directoryFd_ = handle->Fd();
            directory_ = std::move(handle);
            file_ = std::make_unique<TFileStream>(fd, displayName_);
            return;
        }
        // A kept directory that was removed since takes no new files: open it once more.
        if (errno != ENOENT || fresh)
            RaiseCreateError(displayName_, errno);
    }
}

TOutputFile::~TOutputFile()
{
    if (file_)
        Discard();
}

void TOutputFile::Discard()
{
    file_.reset();
    if (inPlace_)
        ::unlinkat(directoryFd_, fileName_.c_str(), 0);
    else if (!temporaryName_.empty())
        ::unlinkat(directoryFd_, temporaryName_.c_str(), 0);
    ClearPending();
}

void TOutputFile::Commit(const TFileTime& time)
{
    // Times last: the mode change would not move them, but every write before does.
    if (createdMode_ != mode_)
        ::fchmod(file_->Handle(), static_cast<mode_t>(mode_));
    FileSetTimeHandle(file_->Handle(), time);
    if (inPlace_) {
        ClearPending();
        inPlace_ = false;
        file_.reset();
        return;
    }
    if (unnamed_) {
        // A free name takes the file at once; a taken one (a file, a link, a FIFO...) is replaced
        // by renaming over it, never opened.
        const int error = LinkUnnamed(file_->Handle(), directoryFd_, fileName_);
        if (error == 0) {
            file_.reset();
            return;
        }
        if (error != EEXIST || !LinkNamed(file_->Handle(), directoryFd_, temporaryName_)) {
            const int reason = error != EEXIST ? error : errno;
            Discard();
            RaiseCreateError(displayName_, reason);
        }
    }
    if (::renameat(directoryFd_, temporaryName_.c_str(), directoryFd_, fileName_.c_str()) != 0) {
        const int error = errno;
        Discard();
        RaiseCreateError(displayName_, error);
    }
    ClearPending();
    temporaryName_.clear();
    file_.reset();
}

void InstallOutputFileCleanup()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = RemovePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

// ---- Directories and links below the extraction directory ----------------------------------------

int OpenDirectoryBelow(const std::string& directory, size_t baseLength, bool create)
{
    const bool cacheable = !directory.empty() && directory[0] == '/';
    if (cacheable && g_directory.handle && g_directory.path == directory)
        return 0;
    const int fd = WalkBelow(directory, baseLength, create);
    if (fd < 0)
        return errno;
    if (cacheable)
        g_directory = {directory, std::make_shared<TDirectoryHandle>(fd), baseLength};
    else
        ::close(fd);
    return 0;
}

int FinishDirectoryBelow(const std::string& directory, size_t baseLength, std::optional<uint32_t> mode,
                         const TFileTime& time)
{
    const int fd = WalkBelow(directory, baseLength, false);
    if (fd < 0)
        return errno;
    int error = 0;
    if (mode && ::fchmod(fd, static_cast<mode_t>(CreatedFileMode(*mode & 0777))) != 0)
        error = errno;
    const int timeError = FileSetTimeHandle(fd, time);
    ::close(fd);
    return error != 0 ? error : timeError;
}

namespace {

bool g_refuseHardLinks = false;  // test hook

}  // namespace

void RefuseHardLinks(bool refuse) { g_refuseHardLinks = refuse; }

bool HardLinkRefusedHere(int error)
{
    return error == EPERM || error == EMLINK || error == EXDEV || error == EOPNOTSUPP || error == ENOSYS;
}

int CreateHardLinkBelow(const std::string& sourceDirectory, const std::string& sourceName,
                        const std::string& directory, size_t baseLength, const std::string& name)
{
    if (g_refuseHardLinks)
        return EPERM;
    const int from = WalkBelow(sourceDirectory, baseLength, false);
    if (from < 0)
        return errno;
    const int to = WalkBelow(directory, baseLength, true);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        return error;
    }
    // Without AT_SYMLINK_FOLLOW a link in the source's place is linked as itself, never followed;
    // only a regular file is linked.
    struct stat st {};
    int error = ::fstatat(from, sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                : S_ISREG(st.st_mode)                                             ? EEXIST
                                                                                  : EINVAL;
    std::string temporary;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary = TemporaryName(attempt);
        SetPending(to, temporary);
        error = ::linkat(from, sourceName.c_str(), to, temporary.c_str(), 0) == 0 ? 0 : errno;
        if (error != 0)
            ClearPending();
    }
    // Renaming over a name replaces a file or link that has it, never a directory.
    // A rename between two names of one file does nothing: the temporary name then goes here.
    const bool linked = error == 0;
    if (linked && ::renameat(to, temporary.c_str(), to, name.c_str()) != 0)
        error = errno;
    if (linked)
        ::unlinkat(to, temporary.c_str(), 0);
    ClearPending();
    ::close(from);
    ::close(to);
    return error;
}

int CopyFileBelow(const std::string& sourceDirectory, size_t baseLength, const std::string& sourceName, TStream& to)
{
    const int directory = WalkBelow(sourceDirectory, baseLength, false);
    if (directory < 0)
        return errno;
    const int fd = ::openat(directory, sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    ::close(directory);
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) != 0)
        error = errno;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    if (error == 0) {
        int64_t done = to.CopyFileRange(fd, 0, st.st_size);
        char buffer[64 * 1024];
        for (ssize_t got; done < st.st_size && (got = ::pread(fd, buffer, sizeof buffer, done)) > 0; done += got)
            to.WriteBuffer(buffer, static_cast<int32_t>(got));
        if (done < st.st_size)
            error = EIO;
    }
    if (fd >= 0)
        ::close(fd);
    return error;
}

int CreateSymbolicLinkBelow(const std::string& directory, size_t baseLength, const std::string& name,
                            const std::string& target)
{
    const int fd = WalkBelow(directory, baseLength, true);
    if (fd < 0)
        return errno;
    int error = EEXIST;
    std::string temporary;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary = TemporaryName(attempt);
        SetPending(fd, temporary);
        error = ::symlinkat(target.c_str(), fd, temporary.c_str()) == 0 ? 0 : errno;
        if (error != 0)
            ClearPending();
    }
    // Renaming over a name replaces a file or link that has it, never a directory.
    if (error == 0 && ::renameat(fd, temporary.c_str(), fd, name.c_str()) != 0) {
        error = errno;
        ::unlinkat(fd, temporary.c_str(), 0);
    }
    ClearPending();
    ::close(fd);
    return error;
}
