// One open of a file through the unzipper component, the way a command-line run drives it: listed
// (name, sizes, date, attributes, CRC) and extracted entry by entry into a discard stream, with or
// without a password handler, compressed files loaded with TarAutoHandle off or on and switched
// while open; then the component's file extraction (stored paths restored) inside a per-process
// directory, which is checked and emptied. Requests for other parts of a set are cancelled. The
// component fuzz targets save each input under the extensions they cover and pass every kind
// the component recognises through here.
//
// Any engine exception (a class derived from Exception) is an allowed outcome. A crash, hang, leak,
// access out of bounds or foreign exception is a finding, and so is any change to the file system
// outside the extraction directory while the engine runs: the targets are linked with the file
// system calls that create, change or remove files wrapped (see CMakeLists.txt), those relative to
// a directory descriptor too, and each wrapper checks the resolved path before the call goes through.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "archive/AbBrowse.h"
#include "archive/AbUnzper.h"
#include "fuzz/FileGuard.h"
#include "fuzz/FuzzArchiveFile.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace fuzz {

namespace fs = std::filesystem;

// Bounds that keep one input's work short: larger inputs are skipped, entries past the cap are
// neither listed nor extracted, a stream extraction stops with a write error past its byte cap, and
// the file extraction runs only when the stream extractions stayed small (so the files do too).
constexpr size_t kLargestInput = 1 << 20;
constexpr int kMostEntries = 32;
constexpr int64_t kMostBytesPerEntry = 8 << 20;
constexpr int64_t kMostBytesForFiles = 4 << 20;

// The process's work directory: the input under its extension names and out/, the extraction
// directory. Made on first use, removed at exit.
struct WorkDirectory {
    std::string root;
    std::string out;

    WorkDirectory()
    {
        root = fuzz::ProcessPath("bxfuzz-component");
        out = root + "/out";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(out);
        char resolved[PATH_MAX];
        if (::realpath(out.c_str(), resolved) == nullptr)
            std::abort();
        fuzz::AllowChangesIn(resolved);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::path(fuzz::AllowedDirectory()).parent_path(), ignored);
        });
    }
};

inline const WorkDirectory& Work()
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

// What one open of the archive through the component does.
struct PassOptions {
    bool password = false;   // a handler that answers "fuzz" once, then gives up
    bool tarAuto = false;    // the gzip setting at opening
    bool toggleTar = false;  // switch the gzip setting while open, then extract again
    bool files = false;      // end with the file extraction
};

// Lists every entry as the listing does.
inline void List(TAbUnZipper& unzipper, int count)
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
inline bool ExtractToStreams(TAbUnZipper& unzipper, int64_t& total)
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
inline bool OpenAndExtract(const std::string& path, const PassOptions& options, const WorkDirectory& work)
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
        // Again once open, so that a tar restores its tree too: directories, hard and symbolic
        // links all go through the guarded calls.
        unzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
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

inline void Pass(const std::string& path, const PassOptions& options)
{
    const WorkDirectory& work = Work();
    bool extracted = false;
    {
        fuzz::ArmedScope engine;
        extracted = OpenAndExtract(path, options, work);
    }
    if (extracted)
        fuzz::CheckTreeAndEmpty(work.out);
}

// Saves the input under each of `extensions` in turn (one file, renamed) and passes every kind the
// component recognises through it: ZIP twice (without and with a password, then files), tar once,
// compressed files twice (TarAutoHandle off and switched, then on with files). A kind it refuses
// must leave nothing open.
inline void OpenUnderEachExtension(const uint8_t* data, size_t size, std::initializer_list<const char*> extensions)
{
    if (size > kLargestInput)
        return;
    const WorkDirectory& work = Work();
    std::string previous;
    for (const char* extension : extensions) {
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
            fuzz::ArmedScope engine;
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
        case akXz:
        case akXzTar:
        case akBzip2:
        case akBzip2Tar:
        case akZstd:
        case akZstdTar:
            Pass(path, {.tarAuto = false, .toggleTar = true});
            Pass(path, {.tarAuto = true, .files = true});
            break;
        default: {
            // The component refuses the kind; the refusal leaves nothing open.
            fuzz::ArmedScope engine;
            fuzz::AnyEngineException([&] {
                TAbUnZipper unzipper;
                unzipper.SetFileName(path);
            });
            break;
        }
        }
    }
    ::unlink(previous.c_str());
}

}  // namespace fuzz
