// Writing an extracted file without trusting what the disk already holds. When the target's name
// is free, the file is created under it exclusively (owner-only until complete) and removed again
// if the entry fails. When the name is taken, the bytes go to a new temporary file in the target's
// directory: an unnamed one where the file system makes them, else one under a hidden temporary
// name, and only a complete entry is renamed over the name. So whatever has the target's name (a
// file, a symbolic or hard link, a FIFO, a set-ID file) is replaced, never opened or written
// through, and a failed or interrupted entry leaves it exactly as it was.
//
// Paths here are host paths, used as they are: a "\" in them is an ordinary byte of a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Files.h"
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

// The directories below the extraction directory are opened one component at a time and never
// through a symbolic link, whoever made it: a link there cannot lead a later write anywhere. In
// each call `directory` is a host path whose first `baseLength` bytes name the extraction
// directory, taken as it is (links followed); the rest are the components below it ("/"
// separated; empty ones and "." are skipped). Each returns 0 or the reason it failed: ELOOP when a
// component is a symbolic link, ENOTDIR when it is something else than a directory, ENOENT when
// one is missing and not to be created, else the system's reason.
//
// Opens `directory` (creating missing components when `create` is set; a missing extraction
// directory too, with its parents) and keeps it open for the files written into it next.
int OpenDirectoryBelow(const std::string& directory, size_t baseLength, bool create);
// Gives the directory the permission bits of `mode` (under the umask; never set-ID or sticky),
// when there is one, then the modification (and access) time `time`.
int FinishDirectoryBelow(const std::string& directory, size_t baseLength, std::optional<uint32_t> mode,
                         const TFileTime& time);
// Makes `name` in `directory` a hard link to the file `sourceName` in `sourceDirectory` (both below
// the same extraction directory), replacing whatever has the name except a directory. The source
// is never followed when it is a symbolic link.
int CreateHardLinkBelow(const std::string& sourceDirectory, const std::string& sourceName,
                        const std::string& directory, size_t baseLength, const std::string& name);
// Whether the reason CreateHardLinkBelow gave means the file system makes no hard link there (a
// copy is the answer), rather than that something is wrong.
bool HardLinkRefusedHere(int error);
// Copies the bytes of the regular file `sourceName` in `sourceDirectory` (never through a link)
// to `to`.
int CopyFileBelow(const std::string& sourceDirectory, size_t baseLength, const std::string& sourceName, TStream& to);
// Test hook: with true, hard links are refused as by a file system that makes none.
void RefuseHardLinks(bool refuse);
// Makes `name` in the directory a symbolic link to `target`, replacing whatever has the name
// except a directory (EISDIR then). The link is made under a temporary name and renamed.
int CreateSymbolicLinkBelow(const std::string& directory, size_t baseLength, const std::string& name,
                            const std::string& target);

// Raises EFCreateError for the file `displayName` with the system's reason `error`.
[[noreturn]] void RaiseCreateError(const std::string& displayName, int error);

class TOutputFile {
public:
    // Creates the file for `fileName` (one component) in `directory` (empty: the current
    // directory): under that name when it is free, else as a temporary file. It is to get the
    // permission bits ExtractedFileMode gives for `attributes` and `unixMode`. `displayName` is
    // what errors name. Raises EFCreateError when the directory cannot be opened or the file
    // cannot be made. The exclusive create is the only look at the target's name (a separate
    // lookup per file costs more than the rest of a small file's writing).
    TOutputFile(const std::string& directory, const std::string& fileName, const std::string& displayName,
                uint32_t attributes = 0, std::optional<uint32_t> unixMode = std::nullopt);
    // Removes the file (under its name or its temporary one) unless Commit succeeded.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    TFileStream& Stream() { return *file_; }
    // Gives the file its permission bits (unless it was made with them), stamps it with `time`
    // and puts it under the target's name, replacing whatever has it. Raises EFCreateError when
    // that fails (a directory has the name: it stays); the file then goes.
    void Commit(const TFileTime& time);
    // Whether the file was made under the target's own name because nothing had it: committing it
    // then replaces nothing.
    bool TookFreeName() const { return inPlace_; }

private:
    void Discard();

    std::shared_ptr<void> directory_;  // the open directory, shared with the next files into it
    int directoryFd_ = -1;             // its descriptor
    std::string fileName_;
    std::string displayName_;
    uint32_t mode_;             // the permission bits the file is to have
    uint32_t createdMode_ = 0;  // the permission bits it was made with
    bool inPlace_ = false;       // created under the target's name, which was free
    bool unnamed_ = false;       // an unnamed file (no temporary name until it must replace one)
    std::string temporaryName_;  // the temporary name while the file has one
    std::unique_ptr<TFileStream> file_;
};

// Test hook: with true, files are always made under a temporary name, as on file systems that make
// no unnamed files.
void UseNamedTemporaryFilesOnly(bool namedOnly);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the incomplete file being written,
// then end the process with that signal as its default action would.
void InstallOutputFileCleanup();
