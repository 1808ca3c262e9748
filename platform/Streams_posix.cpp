// TFileStream on POSIX file descriptors.
#include <algorithm>
#include <cerrno>
#include <cstring>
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
        readAhead_ = regular_ && (mode & 3) == fmOpenRead;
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

namespace {

// Reads up to `count` bytes at `offset`, as many as the file holds there; -1 on an error.
int32_t ReadAt(int fd, uint8_t* out, int32_t count, int64_t offset)
{
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

}  // namespace

int32_t TFileStream::ReadAhead(void* buffer, int32_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t offset = position_ - windowStart_;
        if (offset >= 0 && offset < windowLength_) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(windowLength_ - offset, count - done));
            std::memcpy(out + done, window_.data() + offset, static_cast<size_t>(n));
            done += n;
            position_ += n;
            continue;
        }
        if (count - done >= kReadWindow) {
            const int32_t got = ReadAt(fd_, out + done, count - done, position_);
            if (got > 0) {
                done += got;
                position_ += got;
            }
            break;
        }
        window_.resize(kReadWindow);
        windowStart_ = position_;
        windowLength_ = std::max(ReadAt(fd_, window_.data(), kReadWindow, position_), 0);
        if (windowLength_ == 0)
            break;
    }
    return done;
}

int32_t TFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    if (readAhead_)
        return ReadAhead(buffer, count);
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

namespace {
int g_fileWriteError = 0;  // see TakeFileWriteError
}  // namespace

int TakeFileWriteError()
{
    const int error = g_fileWriteError;
    g_fileWriteError = 0;
    return error;
}

int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    if (readAhead_) {
        // Opened for reading only, so the write fails; it fails where the stream stands.
        windowLength_ = 0;
        ::lseek(fd_, static_cast<off_t>(position_), SEEK_SET);
    }
    const auto* in = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd_, in + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            g_fileWriteError = put < 0 ? errno : ENOSPC;  // a write of nothing: the device is full
            break;
        }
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
    if (readAhead_) {
        // Reads take their bytes at the position: moving needs no system call, only the end
        // needs the size. A target before the start leaves the position, as lseek does.
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
        if (base + offset >= 0)
            position_ = base + offset;
        return position_;
    }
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
