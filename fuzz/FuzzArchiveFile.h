// Shared by the archive reader fuzz targets: each input is written to one file per process, since
// archives read through a file; a per-process directory receives extracted files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace fuzz {

inline std::string ProcessPath(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-" + std::to_string(::getpid());
}

// Writes the input to the process's archive file and returns its path.
inline std::string WriteInput(const char* stem, const uint8_t* data, size_t size)
{
    static const std::string path = ProcessPath(stem);
    // The file goes when the process ends normally, so runs leave nothing behind in the temp folder.
    static const bool removedAtExit = [] {
        std::atexit([] { ::unlink(path.c_str()); });
        return true;
    }();
    (void)removedAtExit;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return path;
}

// Runs the action; any of the engine's exceptions may come out of it (a foreign one is a finding).
template <class F>
void AnyEngineException(F&& action)
{
    try {
        action();
    } catch (const Exception&) {
    }
}

// The process's extraction directory, empty.
inline std::string ExtractionDirectory(const char* stem)
{
    static const std::string path = ProcessPath(stem);
    ::mkdir(path.c_str(), 0700);
    return path;
}

// Everything in the extraction directory must be a regular file directly in it; removes them.
inline void CheckAndEmpty(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        std::abort();
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = directory + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            std::abort();
        ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// Takes any number of bytes and keeps none.
class DiscardStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
    // A hole, as a file leaves it: a sparse entry declaring gigabytes costs nothing to skip.
    void WriteZeros(int64_t count) override
    {
        if (count > 0)
            written_ += count;
    }

private:
    int64_t written_ = 0;
};

// Runs the action; an exception of a class not in `classes` ends the run with its report. Answers
// whether the action went through without an exception.
template <class F>
bool Expect(F&& action, std::initializer_list<const char*> classes)
{
    try {
        action();
        return true;
    } catch (const Exception& e) {
        for (const char* name : classes)
            if (std::string(e.ClassName()) == name)
                return false;
        std::fprintf(stderr, "unexpected %s: %s\n", e.ClassName(), e.Message().c_str());
        std::abort();
    }
}

// A stream over the input, for the recognition checks.
inline void Fill(TMemoryStream& stream, const uint8_t* data, size_t size)
{
    stream.SetSize(static_cast<int64_t>(size));
    for (size_t i = 0; i < size; ++i)
        stream.Memory()[i] = data[i];
    stream.SetPosition(0);
}

}  // namespace fuzz
