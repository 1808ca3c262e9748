/*
 * Swaps fd 0 and fd 2 for temporary files, keeping duplicates of the originals so the destructor
 * can put them back and remove the files.
 */
#include "support/Stdio.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TempDir.h"

namespace {

std::string MakeTempFile(const std::string& bytes)
{
    char path[] = "/tmp/bxstdioXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            throw std::runtime_error("write failed");
        done += static_cast<size_t>(put);
    }
    ::close(fd);
    return path;
}

void Redirect(const std::string& path, int flags, int target)
{
    const int fd = ::open(path.c_str(), flags);
    // dup2 makes target refer to the opened file; the spare descriptor is then closed.
    if (fd < 0 || ::dup2(fd, target) < 0)
        throw std::runtime_error("redirection failed");
    ::close(fd);
}

}  // namespace

RedirectedStdio::RedirectedStdio(const std::string& input)
{
    inPath_ = MakeTempFile(input);
    errPath_ = MakeTempFile("");
    savedIn_ = ::dup(STDIN_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    Redirect(inPath_, O_RDONLY, STDIN_FILENO);
    Redirect(errPath_, O_WRONLY | O_APPEND, STDERR_FILENO);
}

RedirectedStdio::~RedirectedStdio()
{
    ::dup2(savedIn_, STDIN_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedIn_);
    ::close(savedErr_);
    ::unlink(inPath_.c_str());
    ::unlink(errPath_.c_str());
}

std::string RedirectedStdio::ErrorOutput() const { return ReadWholeFile(errPath_); }

std::string RedirectedStdio::UnreadInput() const
{
    // fd 0's offset shows how far the input was read; e.g. input "yes\nno\n" read up to 4 bytes
    // leaves "no\n". A failed lseek or an offset past the end gives an empty string.
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    const std::string all = ReadWholeFile(inPath_);
    return at < 0 || static_cast<size_t>(at) > all.size() ? std::string() : all.substr(static_cast<size_t>(at));
}
