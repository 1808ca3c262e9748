// Name primitives, masks, directories and drive queries.
#include "util/AbUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

// Position just behind the last separator (0 when there is none).
size_t NameStart(const std::string& path)
{
    // Scans from the end: for "a\b\c.txt" it returns 4, so the directory part keeps its trailing
    // separator and the name part starts at "c".
    for (size_t i = path.size(); i > 0; --i)
        if (IsSlash(path[i - 1]))
            return i;
    return 0;
}

}  // namespace

void ToBackslashes(std::string& path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
}

void ToForwardSlashes(std::string& path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
}

std::string WithTrailingBackslash(const std::string& path)
{
    if (path.empty())
        return path;
    const char last = path.back();
    // A trailing NUL byte counts as an ending already and gets no backslash after it.
    if (IsSlash(last) || last == '\0')
        return path;
    return path + '\\';
}

size_t PrefixBeforeBackslash(const std::string& path, int n)
{
    int seen = 0;
    // For "\\srv\share\dir" and n of 4 this returns 11, the separator after the share. With fewer
    // than n separators, or n below 1, it returns the whole length.
    for (size_t i = 0; i < path.size(); ++i)
        if (IsSlash(path[i]) && ++seen == n)
            return i;
    return path.size();
}

std::string DirectoryPart(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string FileNamePart(const std::string& path) { return path.substr(NameStart(path)); }

std::string ExtensionPart(const std::string& path)
{
    const size_t start = NameStart(path);
    // A dot inside a directory name lies before the name's start and gives no extension. The
    // result keeps its dot, and only the last one counts: "a.tar.gz" gives ".gz".
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < start)
        return std::string();
    return path.substr(dot);
}

// No drive letters on this host: "c:" is a name like any other.
std::string DrivePart(const std::string& path)
{
    // A path of only "\\srv\share" holds three backslashes and is returned whole.
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // \\server\share: up to the fourth backslash.
        int seen = 0;
        for (size_t i = 0; i < path.size(); ++i)
            if (path[i] == '\\' && ++seen == 4)
                return path.substr(0, i);
        return path;
    }
    return std::string();
}

std::string ReplaceExtension(const std::string& path, const std::string& extension)
{
    const std::string old = ExtensionPart(path);
    // With no old extension the new one is simply appended, taken as given with or without its
    // dot.
    return path.substr(0, path.size() - old.size()) + extension;
}

std::string FullPathOf(const std::string& path) { return ExpandFileName(path); }

TAbPathKind PathKind(const std::string& path)
{
    // A double backslash anywhere makes a path full, as does a leading forward slash. A single
    // leading backslash only makes it relative.
    if (path.find("\\\\") != std::string::npos || (!path.empty() && path[0] == '/'))
        return pkFull;
    if (path.find_first_of("\\/") != std::string::npos)
        return pkRelative;
    return pkNameOnly;
}

void SplitFileMask(const std::string& mask, std::string& drive, std::string& path, std::string& name)
{
    std::string s = mask;
    // Forward slashes become backslashes, so a mask written as "//srv/share/..." is caught by the
    // double-backslash test below.
    if (s.find('/') != std::string::npos)
        ToBackslashes(s);
    name = FileNamePart(s);
    path = DirectoryPart(s);
    if (path.find("\\\\") != std::string::npos) {
        // For "\\srv\share\dir\*.txt" the directory is "\\srv\share\dir\", so k is 11. The drive
        // becomes "\\srv\share" and the path "dir\", with the separator after the share dropped.
        const size_t k = PrefixBeforeBackslash(path, 4);
        drive = path.substr(0, k);
        path.erase(0, std::min(path.size(), k + 1));
    }
}

void SplitDirectories(const std::string& path, std::vector<std::string>& list)
{
    if (path.empty())
        return;
    std::string s = path;
    // One trailing backslash is dropped so "a\b\" yields "a" and "b". A leading backslash still
    // yields an empty first item, and the list is appended to, not cleared.
    if (s.back() == '\\')
        s.pop_back();
    size_t start = 0;
    for (;;) {
        const size_t slash = s.find('\\', start);
        if (slash == std::string::npos) {
            list.push_back(s.substr(start));
            return;
        }
        list.push_back(s.substr(start, slash - start));
        start = slash + 1;
    }
}

void StripDrive(std::string& path)
{
    std::string drive, dir, name;
    SplitFileMask(path, drive, dir, name);
    // Only a UNC server and share are removed, and the path comes back with backslashes whenever
    // the input held a forward slash.
    path = dir + name;
}

void StripLeadingParents(std::string& path)
{
    // Only the backslash form is removed, repeatedly from the front: "..\..\a" becomes "a", while
    // "../a" and inner "..\" stay.
    while (path.compare(0, 3, "..\\") == 0)
        path.erase(0, 3);
}

// "*" and "?" are ordinary bytes of a file name on this host, so a directory named with them is
// looked up like any other (refusing them would make the second file extracted into such a
// directory fail on "directory exists").
bool IsExistingDirectory(const std::string& path)
{
    const uint32_t attributes = GetFileAttributes(path);
    return attributes != kInvalidFileAttributes && (attributes & faDirectory) != 0;
}

void MakeDirectoryChain(const std::string& path)
{
    if (IsExistingDirectory(path))
        return;
    // Each round makes the prefix up to the kth separator, so parents come before children. A UNC
    // path starts at the fifth to pass the server and share: "\\srv\share\d1\d2" first makes
    // "\\srv\share\d1", then the whole path. A prefix that is missing and cannot be made raises
    // with errno.
    int k = path.find("\\\\") != std::string::npos ? 5 : 2;
    for (;;) {
        const size_t length = PrefixBeforeBackslash(path, k);
        const std::string prefix = path.substr(0, length);
        if (!IsExistingDirectory(prefix) && !CreateDir(prefix))
            RaiseInOutError(errno);
        ++k;
        if (length >= path.size())
            break;
    }
}

std::string ToShortPath(const std::string& path)
{
    std::string drive, dir, name;
    SplitFileMask(path, drive, dir, name);
    std::vector<std::string> directories;
    SplitDirectories(dir, directories);
    std::string result = drive + "\\";
    std::string current = drive;
    TSearchRec rec;
    // Each directory is looked up on disk and replaced by its alternate name when the search
    // record has one. A missing directory raises a plain exception, a missing final name
    // EAbFileNotFound.
    for (const std::string& d : directories) {
        if (d.empty())
            continue;  // the leading separator of a path from the root
        current += "\\" + d;
        const int found = FindFirst(current, 0x16, rec);
        FindClose(rec);
        if (found != 0)
            Raise(EAbException("Path not found"));
        result += (rec.AlternateName.empty() ? rec.Name : rec.AlternateName) + "\\";
    }
    current += "\\" + name;
    const int found = FindFirst(current, 0x27, rec);
    FindClose(rec);
    if (found != 0)
        Raise(EAbFileNotFound());
    return result + (rec.AlternateName.empty() ? rec.Name : rec.AlternateName);
}

bool WildcardMatch(const std::string& name, size_t i, const std::string& mask, size_t j)
{
    const size_t n = name.size();
    const size_t m = mask.size();
    // An empty name matches only an empty mask, wherever i and j stand.
    if (n == 0)
        return m == 0;
    // The "*" and "*.*" shortcuts apply only from the mask's start, so "*.*" also accepts names
    // without a dot.
    if (j == 0 && (mask == "*.*" || mask == "*"))
        return true;
    // Greedy scan that falls back to the latest star: each star's run only ever grows, which
    // gives the same answers as trying every run length in turn, in O(n * m) at worst.
    size_t starMask = std::string::npos;
    size_t starName = 0;
    while (i < n) {
        if (j < m && mask[j] == '*') {
            // A star ending the mask takes the rest of the name, whatever it is.
            if (j + 1 == m)
                return true;
            starMask = ++j;
            starName = i;
        } else if (j < m && (mask[j] == '?' || mask[j] == name[i])) {
            ++i;
            ++j;
        } else if (starMask != std::string::npos) {
            // On a mismatch the latest star takes one more name byte and the mask resumes just
            // after it. For "ABCB" against "*B", the first B is matched, then given back to the
            // star before the last B ends the match.
            j = starMask;
            i = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end of the mask match the empty rest of the name.
    while (j < m && mask[j] == '*')
        ++j;
    return j >= m;
}

bool NameMatchesMask(const std::string& name, const std::string& mask)
{
    std::string upperName = name;
    std::string upperMask = mask;
    UpperAscii(upperName);
    UpperAscii(upperMask);
    // Matching ignores ASCII case. A mask with a directory part must also match the name's
    // directory part; a mask without one accepts a name in any directory.
    const std::string maskDirectory = DirectoryPart(upperMask);
    if (!maskDirectory.empty() && !WildcardMatch(DirectoryPart(upperName), 0, maskDirectory, 0))
        return false;
    return WildcardMatch(FileNamePart(upperName), 0, FileNamePart(upperMask), 0);
}

void CollectMatchingFiles(const std::string& mask, uint32_t attributes, std::vector<std::string>& list,
                          bool recurse)
{
    std::string namePart = FileNamePart(mask);
    UpperAscii(namePart);
    TSearchRec rec;
    if (FindFirst(mask, attributes, rec) == 0) {
        do {
            std::string hit = rec.Name;
            UpperAscii(hit);
            // The search filters by attributes, and each hit is filtered again against the
            // upper-cased name part of the mask. It is listed with the mask's directory in front
            // and its own case kept.
            if (WildcardMatch(hit, 0, namePart, 0))
                list.push_back(DirectoryPart(mask) + rec.Name);
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
    if (!recurse)
        return;
    // Recursion goes depth first after this directory's files. Every subdirectory but "." and ".."
    // is searched with the same name part of the mask.
    std::string pattern = DirectoryPart(mask);
    if (!pattern.empty() && !IsSlash(pattern.back()))
        pattern += '\\';
    pattern += "*.*";
    if (FindFirst(pattern, faDirectory, rec) == 0) {
        do {
            if ((rec.Attr & faDirectory) != 0 && rec.Name != "." && rec.Name != "..")
                CollectMatchingFiles(DirectoryPart(pattern) + rec.Name + "\\" + FileNamePart(mask), attributes, list,
                                     recurse);
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
}

void NumberedImageName(std::string& name, uint16_t number)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.2d", number % 100);
    const std::string e = ExtensionPart(name).substr(0, 4);
    // The number is taken modulo 100 as two digits, and the old extension keeps its dot and first
    // letter. "disk.zip" with 3 becomes "disk.z03", and a name without an extension gets ".03".
    std::string extension = e.size() >= 2 ? e.substr(0, 2) + digits : std::string(".") + digits;
    name = ReplaceExtension(name, extension.substr(0, 4));
}

// With no drive letters every path counts as on the first floppy drive, as a path without one did.
char DriveLetterOf(const std::string&) { return 'A'; }

// This host has no drive letters and no removable-drive classification.
bool IsOnRemovableDrive(const std::string&) { return false; }

int32_t FreeSpaceForPath(const std::string& path)
{
    // Only full paths are asked about. -1 means unknown, and any other negative count or one above
    // the int32 range is reported as the int32 maximum.
    if (PathKind(path) != pkFull)
        return -1;
    const int64_t free = FreeBytesAvailable(path);
    if (free == -1)
        return -1;
    if (free < -1 || free > 2147483647)
        return 2147483647;
    return static_cast<int32_t>(free);
}

int64_t FileSizeOf(const std::string& path)
{
    TSearchRec rec;
    const int found = FindFirst(path, faAnyFile, rec);
    FindClose(rec);
    // -1 when the search finds nothing for the path.
    return found == 0 ? rec.Size : -1;
}

std::string NewTempFileName(const std::string& directory, bool create)
{
    // A directory that does not exist falls back to the system's temporary path.
    const std::string dir = IsExistingDirectory(directory) ? directory : GetTempPath();
    return GetTempFileName(dir, "VMS", create ? 0 : 1);
}

// Volume labels cannot be written on this host: the result is always an error code.
int WriteDiskLabel(const std::string&, char) { return EOPNOTSUPP; }

void WriteSpanLabel(char driveLetter, int number)
{
    char label[32];
    // The disk number is padded to three digits, so 7 gives "PKBACK# 007". What WriteDiskLabel
    // returns is ignored.
    std::snprintf(label, sizeof label, "PKBACK# %3.3d", number);
    WriteDiskLabel(label, driveLetter);
}

// ---- Text held per entry -----------------------------------------------------------------------

TAbPackedBytes& TAbPackedBytes::operator=(const TAbPackedBytes& other)
{
    // Sharing one block, self-assignment included, changes no count. Otherwise the old block loses
    // a holder and the shared one gains one.
    if (block_ != other.block_) {
        Release();
        block_ = other.block_;
        Retain();
    }
    return *this;
}

TAbPackedBytes& TAbPackedBytes::operator=(TAbPackedBytes&& other) noexcept
{
    // The holder moves along with the block, so no count changes, and the source is left empty.
    if (this != &other) {
        Release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void TAbPackedBytes::Retain()
{
    if (block_ == nullptr)
        return;
    uint32_t holders;
    // The block starts with a 32-bit holder count followed by a 32-bit size, read and written
    // through memcpy.
    std::memcpy(&holders, block_, sizeof holders);
    ++holders;
    std::memcpy(block_, &holders, sizeof holders);
}

void TAbPackedBytes::Release() noexcept
{
    if (block_ == nullptr)
        return;
    uint32_t holders;
    std::memcpy(&holders, block_, sizeof holders);
    // The last holder frees the block; in every case this object lets go of it.
    if (--holders == 0)
        delete[] block_;
    else
        std::memcpy(block_, &holders, sizeof holders);
    block_ = nullptr;
}

char* TAbPackedBytes::AssignZeros(size_t size)
{
    // The size is stored in 32 bits, so anything larger is refused like a failed allocation before
    // the old block is touched.
    if (size > UINT32_MAX) [[unlikely]]
        throw std::bad_alloc();
    char* next = nullptr;
    if (size != 0) {
        // The parentheses zero-fill the bytes. A size of 0 leaves this object with no block and
        // returns null.
        next = new char[kPrefix + size]();
        const uint32_t header[2] = {1, static_cast<uint32_t>(size)};
        std::memcpy(next, header, sizeof header);
    }
    Release();
    block_ = next;
    return next == nullptr ? nullptr : next + kPrefix;
}

void TAbPackedBytes::Assign(std::string_view bytes)
{
    // The new block is filled before the old one goes: `bytes` may lie in it.
    TAbPackedBytes next;
    char* data = next.AssignZeros(bytes.size());
    // The pointer is null only for empty bytes, where there is nothing to copy.
    if (data != nullptr)
        std::memcpy(data, bytes.data(), bytes.size());
    *this = std::move(next);
}

size_t TAbPackedBytes::Size() const
{
    uint32_t size = 0;
    if (block_ != nullptr)
        std::memcpy(&size, block_ + sizeof(uint32_t), sizeof size);
    return size;
}

std::string_view TAbPackedBytes::View() const
{
    // An object with no block, never assigned or emptied, views as empty.
    return block_ != nullptr ? std::string_view(block_ + kPrefix, Size()) : std::string_view();
}
