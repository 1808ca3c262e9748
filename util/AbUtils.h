// Stateless helpers shared by every archive format: name primitives, names as text (UTF-8, code
// page 850), mask matching, directory creation, drive and free-space queries; date/time and
// attribute conversions, the progress percentage, CRC-32, and the archive lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

// ---- Name primitives -------------------------------------------------------------------------
// A separator is "\" or "/"; a colon is an ordinary name byte on this host.

inline bool IsSlash(char c) { return c == '\\' || c == '/'; }
// Upper case for "a" to "z" only: names and masks compare without regard to the locale.
inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
inline void UpperAscii(std::string& s)
{
    for (char& c : s)
        c = UpperAscii(c);
}

void ToBackslashes(std::string& path);
void ToForwardSlashes(std::string& path);
// Appends "\" unless the path is empty or already ends with a separator or a zero byte.
std::string WithTrailingBackslash(const std::string& path);
// Length of the part before the n-th separator ("\" or "/"); the whole length when there are fewer.
size_t PrefixBeforeBackslash(const std::string& path, int n);

std::string DirectoryPart(const std::string& path);  // up to and including the last separator
std::string FileNamePart(const std::string& path);   // after the last separator
std::string ExtensionPart(const std::string& path);  // last "." after the last separator, and the rest
std::string DrivePart(const std::string& path);      // "\\server\share", else empty
std::string ReplaceExtension(const std::string& path, const std::string& extension);
std::string FullPathOf(const std::string& path);

enum TAbPathKind : uint8_t { pkNameOnly = 0, pkRelative = 1, pkFull = 2 };
// pkFull: a double backslash anywhere, or a leading "/"; pkRelative: any "\" or "/".
TAbPathKind PathKind(const std::string& path);

void SplitFileMask(const std::string& mask, std::string& drive, std::string& path, std::string& name);
void SplitDirectories(const std::string& path, std::vector<std::string>& list);
void StripDrive(std::string& path);
void StripLeadingParents(std::string& path);

bool IsExistingDirectory(const std::string& path);
// Creates the directory and every missing parent; a failure raises EInOutError (directories made
// before it stay).
void MakeDirectoryChain(const std::string& path);
std::string ToShortPath(const std::string& path);

// ---- Text held per entry -----------------------------------------------------------------------

// A byte string in one heap block of its own size, or none when empty: eight bytes where a
// std::string takes 32, for the names and fields a list keeps for each of up to millions of
// entries. Any bytes, zero bytes included, up to 4 GiB - 1 of them. The bytes never change once
// made, so copies share one block (counted, not for use across threads): an entry whose name is
// the one its record stores holds it once.
class TAbPackedBytes {
public:
    TAbPackedBytes() = default;
    explicit TAbPackedBytes(std::string_view bytes) { Assign(bytes); }
    TAbPackedBytes(const TAbPackedBytes& other) : block_(other.block_) { Retain(); }
    TAbPackedBytes& operator=(const TAbPackedBytes& other);
    TAbPackedBytes(TAbPackedBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    TAbPackedBytes& operator=(TAbPackedBytes&& other) noexcept;
    ~TAbPackedBytes() { Release(); }

    void Assign(std::string_view bytes);
    // Makes `size` zero bytes in a block of their own and returns them for filling.
    char* AssignZeros(size_t size);
    size_t Size() const;
    bool Empty() const { return block_ == nullptr; }
    std::string_view View() const;
    std::string Str() const { return std::string(View()); }

private:
    // The block: a 32-bit count of the holders, the 32-bit length, then the bytes.
    static constexpr size_t kPrefix = 2 * sizeof(uint32_t);
    void Retain();
    void Release() noexcept;

    char* block_ = nullptr;
};

// ---- Names as text ---------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF, no
// sequence cut short. ASCII is valid UTF-8.
bool IsValidUtf8(std::string_view bytes);
// The code point of a byte of code page 850; bytes 0x00-0x7F are ASCII.
char16_t Cp850ToUnicode(uint8_t byte);
// Code page 850 bytes as UTF-8.
std::string Cp850ToUtf8(std::string_view bytes);
// Appends the UTF-8 form of code point `cp` (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// ---- Masks -----------------------------------------------------------------------------------

// Wildcard comparison of name[i..] against mask[j..] (0-based), exact bytes. "*" stands for any run
// of bytes (separators included), "?" for one byte. An empty name matches only an empty mask; a
// whole mask of "*" or "*.*" matches every other name.
bool WildcardMatch(const std::string& name, size_t i, const std::string& mask, size_t j);
// Case-insensitive (ASCII) match; the directory parts and the file parts are compared separately.
bool NameMatchesMask(const std::string& name, const std::string& mask);
void CollectMatchingFiles(const std::string& mask, uint32_t attributes, std::vector<std::string>& list,
                          bool recurse);

// ---- Spanned sets, drives, files -------------------------------------------------------------

// Gives `name` the extension of image file `number` of a spanned set: archive.zip, 3 -> archive.z03.
void NumberedImageName(std::string& name, uint16_t number);
char DriveLetterOf(const std::string& path);
bool IsOnRemovableDrive(const std::string& path);
// Free bytes on the medium holding `path`, clamped to 2147483647; -1 when unknown.
int32_t FreeSpaceForPath(const std::string& path);
int64_t FileSizeOf(const std::string& path);
std::string NewTempFileName(const std::string& directory, bool create);
int WriteDiskLabel(const std::string& label, char driveLetter);
void WriteSpanLabel(char driveLetter, int number);

// ---- Date and time ---------------------------------------------------------------------------

// The date and time words as one stamp, the date in the high half, as file ages are given.
constexpr int32_t DosStampOf(uint32_t dosDate, uint32_t dosTime)
{
    return static_cast<int32_t>(((dosDate & 0xFFFFu) << 16) | (dosTime & 0xFFFFu));
}
// Raises EConvertError for an impossible date or time.
TDateTime DosStampToDateTime(uint16_t dosDate, uint16_t dosTime);
// The stamp (date high, time low) with every impossible field set to its nearest valid value:
// month 0 -> 1, 13-15 -> 12; day 0 -> 1, past the month's end -> its last day; hour 24-31 -> 23;
// minute 60-63 -> 59; seconds field 30-31 -> 29 (58 s). A valid stamp is returned unchanged.
int32_t ClampedDosStamp(uint16_t dosDate, uint16_t dosTime);
// 0 for years before 1980 or from 2100 on.
int32_t DateTimeToDosStamp(TDateTime value);
TDateTime UnixSecondsToDateTime(int32_t seconds);
int32_t DateTimeToUnixSeconds(TDateTime value);
// DOS stamp (date high, time low) of a Unix time read as local time, for formats that store
// seconds since 1970 (tar, gzip). A time that the DOS conversion cannot hold is clamped to the
// nearest end of its range: 1 January 1980 00:00:00 or 31 December 2099 23:59:58.
int32_t UnixTimeToClampedDosStamp(int64_t seconds);

// ---- Attributes, progress --------------------------------------------------------------------

uint32_t UnixModeToDosAttributes(uint32_t mode);
uint32_t ReadFileAttributes(const std::string& fileName);
int WriteFileAttributes(const std::string& fileName, uint32_t attributes);
// A percentage from 0 to 100; the handler sets `Abort` to stop the operation.
using TAbProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;
// Percentage 0..100 of done/total; totals above 16,384,000 are scaled down first.
uint8_t PercentOf(int32_t done, int32_t total);

// ---- CRC-32 (reflected, polynomial 0xEDB88320) ------------------------------------------------
// Update steps never complement: a CRC starts from 0xFFFFFFFF and the final value is the
// complement of the register.

const uint32_t* CrcTable();
uint32_t CrcUpdateByte(uint8_t b, uint32_t crc);
void CrcUpdateBuffer(uint32_t& crc, const void* buffer, uint16_t count);
// The same update for any count; the fast path that every extraction runs.
uint32_t CrcUpdateBlock(uint32_t crc, const void* buffer, size_t count);
// The slice-by-8 path alone (without carry-less multiply), for tests and benchmarks.
uint32_t CrcUpdateBlockSlice8(uint32_t crc, const void* buffer, size_t count);
// True when the carry-less-multiply path is in use on this CPU.
bool CrcUsesClmul();

// ---- The archive lock ------------------------------------------------------------------------

// Set once some other thread has been started; until then the lock does nothing.
extern bool IsMultiThread;

class TAbPadLock {
public:
    TAbPadLock() = default;
    TAbPadLock(const TAbPadLock&) = delete;
    TAbPadLock& operator=(const TAbPadLock&) = delete;

    // true: enter (only when several threads run); false: leave, when held.
    void SetHolding(bool value);
    int32_t Count() const { return count_; }

private:
    int32_t count_ = 0;
    std::recursive_mutex section_;
};
