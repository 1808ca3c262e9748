// TFileStream on POSIX file descriptors.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Streams.h"

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName)
{
    const std::string native = NativePath(fileName);
    if (mode == fmCreate) {
        fd_ = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            const int error = errno;
            Raise(EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(error), error));
        }
        struct stat st {};
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        return;
    }
    int flags = O_RDONLY;
    switch (mode & 3) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: break;
    }
    fd_ = ::open(native.c_str(), flags | O_CLOEXEC);
    int error = errno;
    if (fd_ >= 0) {
        // A directory opens for reading on POSIX, but it is no file to stream.
        struct stat st {};
        const bool known = ::fstat(fd_, &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            error = EISDIR;
        }
        regular_ = known && S_ISREG(st.st_mode);
    }
    if (fd_ < 0)
        Raise(EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(error), error));
}

TFileStream::TFileStream(int fd, const std::string& fileName) : fileName_(fileName), fd_(fd), regular_(true) {}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int32_t TFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd_, out + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<int32_t>(got);
    }
    position_ += done;
    return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    const auto* in = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd_, in + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<int32_t>(put);
    }
    position_ += done;
    return done;
}

bool TFileStream::FileRangeAt(int64_t position, int& fd, int64_t& offset)
{
    if (!regular_)
        return false;
    fd = fd_;
    offset = position;
    return true;
}

int64_t TFileStream::CopyFileRange(int fd, int64_t offset, int64_t count)
{
    if (!regular_)
        return 0;
    // The copy moves the descriptor's position, which is this stream's.
    int64_t done = 0;
    while (done < count) {
        loff_t from = static_cast<loff_t>(offset + done);
        const auto step = static_cast<size_t>(std::min<int64_t>(count - done, int64_t{1} << 30));
        const ssize_t copied = ::copy_file_range(fd, &from, fd_, nullptr, step, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break;
        done += copied;
    }
    position_ += done;
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // In a regular file, asking where the stream is, or moving to where it already is, needs no
    // system call: lseek would answer the same position. Pipes and devices answer for themselves.
    if (regular_ && ((origin == soCurrent && offset == 0) || (origin == soBeginning && offset == position_)))
        return position_;
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // A failed seek (such as before the start) leaves the position; report where we are.
    if (result < 0)
        return regular_ ? position_ : static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
    position_ = static_cast<int64_t>(result);
    return position_;
}

// One fstat instead of the three seeks of the generic Size; only a regular file's size is its
// end position.
int64_t TFileStream::Size()
{
    struct stat st {};
    if (!regular_ || ::fstat(fd_, &st) != 0)
        return TStream::Size();
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::WriteZeros(int64_t count)
{
    if (!regular_ || count <= 0) {
        TStream::WriteZeros(count);
        return;
    }
    const int64_t target = position_ + count;
    if (target > Size())
        SetSize(target);
    if (Seek(target, soBeginning) != target)
        RaiseInOutError(errno);
}

void TFileStream::SetSize(int64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        RaiseInOutError(errno);
    if (Position() > size)
        Seek(size, soBeginning);
}
