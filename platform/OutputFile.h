// Writing an extracted file without trusting what the disk already holds. The bytes go to a new
// temporary file in the target's directory; only a complete entry is renamed over the target. So
// whatever has the target's name (a file, a symbolic or hard link, a FIFO, a set-ID file) is
// replaced, never opened or written through, and a failed or interrupted entry leaves it exactly
// as it was.
//
// Paths here are host paths, used as they are: a "\" in them is an ordinary byte of a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"

// Whether `hostPath` names an existing directory (links followed).
bool HostDirectoryExists(const std::string& hostPath);
// What has the name `hostPath`: nothing, a directory, or anything else (a file, a link, a FIFO...).
// A link counts as itself, not as what it points to.
enum THostEntryKind : uint8_t { hkNothing, hkDirectory, hkOther };
THostEntryKind HostEntryKind(const std::string& hostPath);
// Creates `hostPath` and every missing parent ("/" separated); raises EInOutError with the
// system's reason when one cannot be made.
void CreateHostDirectoryChain(const std::string& hostPath);

// Raises EFCreateError for the file `displayName` with the system's reason `error`.
[[noreturn]] void RaiseCreateError(const std::string& displayName, int error);

class TOutputFile {
public:
    // Creates the temporary file for `fileName` (one component) in `directory` (empty: the current
    // directory). `displayName` is what errors name. Raises EFCreateError when the directory cannot
    // be opened or the temporary file cannot be made. (A directory that has the target's name makes
    // Commit fail and stays as it is; callers that know of it fail the entry before decoding.)
    TOutputFile(const std::string& directory, const std::string& fileName, const std::string& displayName);
    // Removes the temporary file unless Commit succeeded.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    TFileStream& Stream() { return *file_; }
    // Gives the file the mode a new file gets (under the umask) with the DOS attributes applied,
    // stamps it with the local DOS time, and renames it over the target. Raises EFCreateError when
    // the rename fails; the temporary file then goes.
    void Commit(int32_t dosStamp, uint32_t attributes);

private:
    void Discard();

    std::shared_ptr<void> directory_;  // the open directory, shared with the next files into it
    int directoryFd_ = -1;             // its descriptor
    std::string fileName_;
    std::string displayName_;
    std::string temporaryName_;
    std::unique_ptr<TFileStream> file_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary file being written,
// then end the process with that signal as its default action would.
void InstallOutputFileCleanup();
