#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"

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
};
DirectoryCache g_directory;

// Only absolute paths are kept: a relative one would mean another directory after a change of the
// current directory. `fresh` skips the kept one (it may have been removed since).
std::shared_ptr<TDirectoryHandle> OpenDirectory(const std::string& directory, bool fresh)
{
    const bool cacheable = !directory.empty() && directory[0] == '/';
    if (cacheable && !fresh && g_directory.handle && g_directory.path == directory)
        return g_directory.handle;
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto handle = std::make_shared<TDirectoryHandle>(fd);
    if (cacheable)
        g_directory = {directory, handle};
    return handle;
}

// The temporary file being written, for the signal handler: a directory descriptor and a name in
// a fixed buffer, published by a flag set last and cleared first.
volatile std::sig_atomic_t g_pendingSet = 0;
int g_pendingDirectory = -1;
char g_pendingName[64];

void SetPending(int directoryFd, const std::string& name)
{
    g_pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pendingDirectory = directoryFd;
    std::snprintf(g_pendingName, sizeof g_pendingName, "%s", name.c_str());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pendingSet = 1;
}

void ClearPending()
{
    g_pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void RemovePendingAndDie(int signalNumber)
{
    if (g_pendingSet != 0)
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
    Raise(EFCreateError("Cannot create file \"" + displayName + "\". " + SysErrorMessage(error)));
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

TOutputFile::TOutputFile(const std::string& directory, const std::string& fileName, const std::string& displayName)
    : fileName_(fileName), displayName_(displayName)
{
    for (bool fresh : {false, true}) {
        std::shared_ptr<TDirectoryHandle> handle = OpenDirectory(directory, fresh);
        if (!handle)
            RaiseCreateError(displayName_, errno);
        int fd = -1;
        int error = 0;
        for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporaryName_ = TemporaryName(attempt);
            SetPending(handle->Fd(), temporaryName_);
            fd = ::openat(handle->Fd(), temporaryName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            error = errno;
            if (fd < 0)
                ClearPending();
            if (fd < 0 && error != EEXIST)
                break;
        }
        if (fd >= 0) {
            directoryFd_ = handle->Fd();
            directory_ = std::move(handle);
            file_ = std::make_unique<TFileStream>(fd, displayName_);
            return;
        }
        // A kept directory that was removed since takes no new files: open it once more.
        if (error != ENOENT || fresh)
            RaiseCreateError(displayName_, error);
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
    ::unlinkat(directoryFd_, temporaryName_.c_str(), 0);
    ClearPending();
}

void TOutputFile::Commit(int32_t dosStamp, uint32_t attributes)
{
    // Times last: the mode change would not move them, but every write before does.
    FileSetCreatedAttributesHandle(file_->Handle(), attributes);
    FileSetDateHandle(file_->Handle(), dosStamp);
    if (::renameat(directoryFd_, temporaryName_.c_str(), directoryFd_, fileName_.c_str()) != 0) {
        const int error = errno;
        Discard();
        RaiseCreateError(displayName_, error);
    }
    ClearPending();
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
