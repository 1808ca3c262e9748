// File-system services of the host: existence and attributes, times, create/delete, directories,
// file search, current directory, path expansion, temporary names and free space. Paths reach the
// OS with every "\" turned into "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// DOS file attribute bits as the engine uses them.
enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The path as the OS takes it: every "\" becomes "/".
std::string NativePath(const std::string& path);

// True when `path` names an existing regular file (a directory does not count).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// DOS attribute bits of a file, or kInvalidFileAttributes when it cannot be queried. Read-only is
// a missing owner write bit, directory the file type; regular files carry the archive bit.
uint32_t GetFileAttributes(const std::string& path);
// Applies DOS attributes: read-only clears every write bit, its absence restores the owner's write
// bit. Hidden, system and archive have no POSIX counterpart and are ignored. Never adds set-uid,
// set-gid or sticky bits. Returns 0 or the OS error code.
int SetFileAttributes(const std::string& path, uint32_t attributes);
// The same on an open file, without looking its name up again.
int FileSetAttributesHandle(int fd, uint32_t attributes);
// The permission bits of a file made now with the usual mode: 0666 under the process's umask.
uint32_t NewFileMode();
// The permission bits a file asked to be made with `mode` gets: `mode` under the umask.
uint32_t CreatedFileMode(uint32_t mode);
// The permission bits an extracted file gets: those of its Unix mode (mode & 0777) under the umask
// where the entry has one (never set-uid, set-gid or sticky), else the usual mode of a new file
// with the DOS attributes applied as above.
uint32_t ExtractedFileMode(uint32_t attributes, std::optional<uint32_t> unixMode);

// Modification time as a DOS stamp (date high, time low) in local time; -1 when there is no file.
int32_t FileAge(const std::string& path);
// Sets the modification (and access) time of an open file from a local DOS stamp. Returns 0 or the
// OS error code.
int FileSetDateHandle(int fd, int32_t dosStamp);
int FileSetDate(const std::string& path, int32_t dosStamp);

// Local DOS stamp <-> POSIX time. A stamp outside the DOS calendar gives -1 / 0.
int64_t DosStampToPosixTime(int32_t dosStamp);

// The modification time an extracted file or directory gets: the exact POSIX time where the
// archive holds one, else the entry's DOS stamp read as local time.
struct TFileTime {
    int32_t dosStamp = 0;
    bool exact = false;
    int64_t seconds = 0;       // POSIX seconds, when exact
    uint32_t nanoseconds = 0;  // below the second, when exact
};
int32_t PosixTimeToDosStamp(int64_t posixTime);
// Sets the modification (and access) time of an open file: the exact time where there is one,
// else the DOS stamp as FileSetDateHandle does. Returns 0 or the OS error code.
int FileSetTimeHandle(int fd, const TFileTime& time);
// The exact modification time of a file (its DOS stamp beside it); false when there is no file.
bool FileModifiedTime(const std::string& path, TFileTime& time);

bool CreateDir(const std::string& path);      // false with errno set on failure
bool RemoveDir(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

// File search over one directory. The last component of the pattern may hold "*" and "?"; "*.*"
// matches every name. An entry qualifies when none of its hidden, system, volume and directory bits
// is missing from the filter, so ordinary files always qualify.
struct TSearchRec {
    int32_t Time = 0;       // DOS stamp of the modification time
    int64_t Size = 0;
    uint32_t Attr = 0;
    std::string Name;
    std::string AlternateName;  // short name; POSIX has none, so it is the long name
    uint32_t ExcludeAttr = 0;
    void* FindHandle = nullptr;
};
// 0 when a first entry was found, else an error code (2: nothing found).
int FindFirst(const std::string& pattern, uint32_t attributes, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

std::string GetCurrentDir();
// Full path of the running program's file; empty when the system does not tell.
std::string ProgramPath();
bool SetCurrentDir(const std::string& path);

// Expands `path` against the current directory and folds "." and ".." without resolving links.
// Both "/" and "\" separate; the result uses "/".
std::string ExpandFileName(const std::string& path);

// The directory for temporary files, with a trailing "/".
std::string GetTempPath();
// A temporary file name in `directory` with `prefix` (up to three characters) and a four-digit hex
// number. With unique = 0 a free number is chosen and the empty file is created; otherwise that
// number is used and nothing is created. Returns an empty string on failure.
std::string GetTempFileName(const std::string& directory, const std::string& prefix, unsigned unique);

// Bytes available to the caller on the file system holding `path`; -1 when unknown.
int64_t FreeBytesAvailable(const std::string& path);

// Regular-file size, -1 when there is none.
int64_t FileSize(const std::string& path);
