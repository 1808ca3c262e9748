/*
 * Maps the run-time's file services onto POSIX calls. Paths pass through NativePath before any
 * system call, stat results become DOS attribute bits through AttributesOf, and modification times
 * cross between DOS stamps and POSIX seconds through localtime_r, with mktime as the fallback. A
 * file search keeps a heap SearchState behind TSearchRec::FindHandle. FindFirst creates that
 * state, FindNext reads from it, and FindClose deletes it, so each successful FindFirst needs a
 * matching FindClose. The process umask is read once and cached for every mode computation.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/Files.h"

std::string NativePath(const std::string& path)
{
    std::string out = path;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

namespace {

// An empty path fails here without calling stat, so every caller treats it as a missing file.
bool StatPath(const std::string& path, struct stat& st)
{
    return !path.empty() && ::stat(NativePath(path).c_str(), &st) == 0;
}

// Only the directory, archive and read-only bits can be produced here; hidden, system and volume
// are never set.
uint32_t AttributesOf(const struct stat& st)
{
    uint32_t attributes = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= faReadOnly;
    return attributes;
}

// Case-sensitive wildcard match of one file name; "*" runs over any bytes, "?" takes one.
bool MatchPattern(const char* pattern, const char* name)
{
    // The last "*" seen and the name position it started at are remembered. On a mismatch the star
    // absorbs one more name byte and matching resumes after it.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            // For example, "a*c" against "abxc": the star first takes nothing, fails at "b", then
            // takes "b", then "bx", and "c" matches.
            name = ++starName;
        } else {
            return false;
        }
    }
    // Once the name is used up, any trailing stars may match the empty rest; any other pattern
    // byte left means no match.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Owned through TSearchRec::FindHandle; deleting it through FindClose also closes the directory
// stream.
struct SearchState {
    DIR* dir = nullptr;
    std::string directory;  // with trailing "/" (or empty for the current directory)
    std::string pattern;    // the last component
    uint32_t filter = 0;
    bool single = false;    // no wildcard: the one stat() result was handed out
    ~SearchState()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// 0x1E covers hidden, system, volume and directory. Since AttributesOf sets only the directory bit
// among these, a directory passes only when the filter has faDirectory, and other entries always
// pass.
bool Qualifies(uint32_t attributes, uint32_t filter)
{
    return (attributes & 0x1E & ~filter) == 0;
}

void Fill(TSearchRec& rec, const std::string& name, const struct stat& st)
{
    rec.Name = name;
    rec.AlternateName = name;
    // A directory reports size 0 whatever st_size holds.
    rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    rec.Attr = AttributesOf(st);
    rec.Time = PosixTimeToDosStamp(static_cast<int64_t>(st.st_mtime));
}

// DOS-style codes: 18 ends a search, 2 means nothing was found.
constexpr int kErrorNoMoreFiles = 18;
constexpr int kErrorFileNotFound = 2;

}  // namespace

bool FileExists(const std::string& path)
{
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

uint32_t GetFileAttributes(const std::string& path)
{
    struct stat st {};
    return StatPath(path, st) ? AttributesOf(st) : kInvalidFileAttributes;
}

namespace {

// The permission bits that DOS attributes leave on a file of mode `current`.
mode_t ModeForAttributes(mode_t current, uint32_t attributes)
{
    // The set-uid, set-gid and sticky bits present in `current` are kept. For example, 0644 with
    // read-only gives 0444, and 0444 without it gives 0644.
    mode_t mode = current & 07777;
    if ((attributes & faReadOnly) != 0)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode;
}

}  // namespace

int SetFileAttributes(const std::string& path, uint32_t attributes)
{
    struct stat st {};
    if (!StatPath(path, st))
        return errno;
    const mode_t mode = ModeForAttributes(st.st_mode, attributes);
    // When the bits would not change, chmod is skipped and success is reported.
    if (mode == (st.st_mode & 07777))
        return 0;
    return ::chmod(NativePath(path).c_str(), mode) == 0 ? 0 : errno;
}

int FileSetAttributesHandle(int fd, uint32_t attributes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    const mode_t mode = ModeForAttributes(st.st_mode, attributes);
    if (mode == (st.st_mode & 07777))
        return 0;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

namespace {

// The process's umask, read once: reading it means setting it, so it is set straight back.
mode_t ProcessUmask()
{
    // umask can only be read by setting it, so 0 is set and the old value is restored at once.
    // Later umask changes in this process are not seen.
    static const mode_t mask = [] {
        const mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    return mask;
}

}  // namespace

// With a umask of 022 this gives 0644.
uint32_t NewFileMode() { return static_cast<uint32_t>(0666 & ~ProcessUmask()); }

uint32_t CreatedFileMode(uint32_t mode) { return mode & ~static_cast<uint32_t>(ProcessUmask()); }

uint32_t ExtractedFileMode(uint32_t attributes, std::optional<uint32_t> unixMode)
{
    // Special bits are masked off first: 04755 under umask 022 gives 0755.
    if (unixMode)
        return CreatedFileMode(*unixMode & 0777);
    return ModeForAttributes(static_cast<mode_t>(NewFileMode()), attributes);
}

namespace {

// The fields of a DOS stamp as mktime takes them; false for fields no date or time has (a day past
// the month's end is left to mktime, which carries it into the next month).
bool StampFields(int32_t dosStamp, struct tm& t)
{
    // The stamp packs the date in the high 16 bits (bits 9-15 hold years since 1980, 5-8 the
    // month, 0-4 the day) and the time in the low 16 bits (bits 11-15 the hour, 5-10 the minute,
    // 0-4 the seconds halved).
    const auto date = static_cast<uint16_t>(static_cast<uint32_t>(dosStamp) >> 16);
    const auto time = static_cast<uint16_t>(static_cast<uint32_t>(dosStamp) & 0xFFFF);
    t = {};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    // -1 lets mktime work out for itself whether daylight saving applies.
    t.tm_isdst = -1;
    return !(t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59);
}

// Seconds since 1970 of the fields read as UTC (days from the civil date, proleptic Gregorian).
int64_t UtcSecondsOf(const struct tm& t)
{
    // Counts days with the year starting in March, so the leap day falls last. For 1970-01-01, the
    // shifted year 1969, era 4, yoe 369, doy 306 and doe 135080 give 584388 + 135080 - 719468 = 0.
    int64_t y = t.tm_year + 1900;
    const int64_t m = t.tm_mon + 1;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

bool LocalAt(int64_t seconds, struct tm& local)
{
    const auto value = static_cast<time_t>(seconds);
    return ::localtime_r(&value, &local) != nullptr;
}

}  // namespace

int64_t DosStampToPosixTime(int32_t dosStamp)
{
    // mktime looks at the zone file on disk every time it runs; localtime_r reads it once. Away
    // from a change of the zone's offset a local time names exactly one moment, so the moment
    // whose local time has these fields, with the same offset a day before and after, is the one
    // mktime gives. Anything else (a day past the month's end, a time near a change) goes to
    // mktime itself.
    struct tm t {};
    if (!StampFields(dosStamp, t))
        return -1;
    const int64_t utc = UtcSecondsOf(t);
    struct tm local {};
    if (LocalAt(utc, local)) {
        // Subtracts the offset in force at the UTC reading of the fields. This is a first guess,
        // and the field comparisons below accept it only if it reproduces the same local time.
        const int64_t guess = utc - local.tm_gmtoff;
        struct tm before {}, after {};
        if (LocalAt(guess, local) && local.tm_year == t.tm_year && local.tm_mon == t.tm_mon &&
            local.tm_mday == t.tm_mday && local.tm_hour == t.tm_hour && local.tm_min == t.tm_min &&
            local.tm_sec == t.tm_sec && LocalAt(guess - 86400, before) && LocalAt(guess + 86400, after) &&
            before.tm_gmtoff == local.tm_gmtoff && after.tm_gmtoff == local.tm_gmtoff)
            return guess;
    }
    // mktime normalises `t`; a time it cannot represent gives -1, the same value as an invalid
    // stamp.
    return static_cast<int64_t>(::mktime(&t));
}

int32_t PosixTimeToDosStamp(int64_t posixTime)
{
    const time_t value = static_cast<time_t>(posixTime);
    struct tm t {};
    // The 7-bit year field covers only tm_year 80..207, that is 1980..2107; outside that, or when
    // localtime_r fails, the stamp is 0.
    if (::localtime_r(&value, &t) == nullptr || t.tm_year < 80 || t.tm_year > 207)
        return 0;
    const uint32_t date = (static_cast<uint32_t>(t.tm_year - 80) << 9) | (static_cast<uint32_t>(t.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(t.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(t.tm_hour) << 11) | (static_cast<uint32_t>(t.tm_min) << 5) |
                          static_cast<uint32_t>(t.tm_sec / 2);
    return static_cast<int32_t>((date << 16) | time);
}

int32_t FileAge(const std::string& path)
{
    struct stat st {};
    // A directory has no age here and gives -1, like a missing file.
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return PosixTimeToDosStamp(static_cast<int64_t>(st.st_mtime));
}

bool FileModifiedTime(const std::string& path, TFileTime& time)
{
    struct stat st {};
    if (!StatPath(path, st))
        return false;
    const auto seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    // The exact time keeps the nanoseconds from st_mtim; the DOS stamp beside it is rounded to two
    // seconds.
    time = TFileTime{PosixTimeToDosStamp(seconds), true, seconds, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    return true;
}

namespace {
bool TimesFromStamp(int32_t dosStamp, struct timespec (&times)[2])
{
    const int64_t seconds = DosStampToPosixTime(dosStamp);
    if (seconds == -1)
        return false;
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    // Access and modification times are set to the same moment.
    times[1] = times[0];
    return true;
}
}  // namespace

int FileSetDateHandle(int fd, int32_t dosStamp)
{
    struct timespec times[2];
    // A stamp with impossible fields becomes EINVAL, so callers see an ordinary error code.
    if (!TimesFromStamp(dosStamp, times))
        return EINVAL;
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

int FileSetTimeHandle(int fd, const TFileTime& time)
{
    if (!time.exact)
        return FileSetDateHandle(fd, time.dosStamp);
    // futimens rejects nanosecond values from one billion up, and reads some of them as its
    // UTIME_NOW or UTIME_OMIT markers, so they are refused here first.
    if (time.nanoseconds >= 1000000000u)
        return EINVAL;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time.seconds);
    times[0].tv_nsec = static_cast<long>(time.nanoseconds);
    times[1] = times[0];
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

int FileSetDate(const std::string& path, int32_t dosStamp)
{
    struct timespec times[2];
    if (!TimesFromStamp(dosStamp, times))
        return EINVAL;
    return ::utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0 ? 0 : errno;
}

// The new directory's permissions are 0777 reduced by the umask.
bool CreateDir(const std::string& path) { return ::mkdir(NativePath(path).c_str(), 0777) == 0; }

bool RemoveDir(const std::string& path) { return ::rmdir(NativePath(path).c_str()) == 0; }

bool DeleteFile(const std::string& path)
{
    struct stat st {};
    const std::string native = NativePath(path);
    // lstat looks at a symbolic link itself, so a link is unlinked, even one pointing at a
    // directory, while a real directory is refused.
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(native.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

int FindFirst(const std::string& pattern, uint32_t attributes, TSearchRec& rec)
{
    // Any search still held in `rec` is released first, so reusing a record does not leak its
    // state.
    FindClose(rec);
    const std::string native = NativePath(pattern);
    auto state = std::make_unique<SearchState>();
    const size_t slash = native.find_last_of('/');
    // The directory part keeps its trailing "/", so each entry's path is formed by plain
    // concatenation; with no "/" the current directory is searched.
    state->directory = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    state->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    state->filter = attributes;
    // "*" also matches names without a dot, which the matcher would reject for a literal "*.*".
    if (state->pattern == "*.*")
        state->pattern = "*";
    // Without wildcards, the one named entry is found with a single stat call and handed out at
    // once. FindNext then reports no more files, because `single` is set.
    if (state->pattern.find_first_of("*?") == std::string::npos) {
        struct stat st {};
        if (state->pattern.empty() || ::stat(native.c_str(), &st) != 0 || !Qualifies(AttributesOf(st), attributes))
            return kErrorFileNotFound;
        Fill(rec, state->pattern, st);
        state->single = true;
        rec.ExcludeAttr = ~attributes & 0x1E;
        // From here the record owns the state, even when the first FindNext fails and FindClose
        // frees it.
        rec.FindHandle = state.release();
        return 0;
    }
    state->dir = ::opendir(state->directory.empty() ? "." : state->directory.c_str());
    if (state->dir == nullptr)
        return kErrorFileNotFound;
    rec.ExcludeAttr = ~attributes & 0x1E;
    rec.FindHandle = state.release();
    // The first match comes from the same loop FindNext uses. If nothing matches, the search is
    // closed and "not found" is returned instead of "no more files".
    const int result = FindNext(rec);
    if (result != 0) {
        FindClose(rec);
        return kErrorFileNotFound;
    }
    return 0;
}

int FindNext(TSearchRec& rec)
{
    auto* state = static_cast<SearchState*>(rec.FindHandle);
    if (state == nullptr || state->single)
        return kErrorNoMoreFiles;
    // readdir order is whatever the directory gives. "." and ".." are offered like any name and
    // pass when the pattern and filter allow a directory.
    while (dirent* entry = ::readdir(state->dir)) {
        if (!MatchPattern(state->pattern.c_str(), entry->d_name))
            continue;
        struct stat st {};
        const std::string full = state->directory + entry->d_name;
        // Entries that vanish between readdir and stat are skipped silently.
        if (::stat(full.c_str(), &st) != 0 || !Qualifies(AttributesOf(st), state->filter))
            continue;
        Fill(rec, entry->d_name, st);
        return 0;
    }
    return kErrorNoMoreFiles;
}

void FindClose(TSearchRec& rec)
{
    delete static_cast<SearchState*>(rec.FindHandle);
    rec.FindHandle = nullptr;
}

std::string GetCurrentDir()
{
    std::vector<char> buffer(PATH_MAX);
    // The buffer is doubled until getcwd fits; any error other than ERANGE gives an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string ProgramPath()
{
    std::vector<char> buffer(PATH_MAX);
    // readlink does not add a terminator, so the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

bool SetCurrentDir(const std::string& path) { return ::chdir(NativePath(path).c_str()) == 0; }

std::string ExpandFileName(const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string whole = NativePath(path);
    if (whole[0] != '/')
        whole = GetCurrentDir() + "/" + whole;
    std::vector<std::string> parts;
    size_t start = 0;
    // `<=` lets the text after the last "/" be read as a part. Empty parts and "." are dropped,
    // and ".." pops one part without going above the root, so "/a/./b/../c" gives "/a/c" and "/.."
    // gives "/".
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts)
        result += "/" + part;
    if (result.empty())
        result.push_back('/');
    // A trailing separator names a directory; keep it as given.
    if (whole.back() == '/' && result.back() != '/')
        result += '/';
    return result;
}

std::string GetTempPath()
{
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp".
    std::string result = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (result.back() != '/')
        result += '/';
    return result;
}

std::string GetTempFileName(const std::string& directory, const std::string& prefix, unsigned unique)
{
    std::string dir = NativePath(directory);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // Only the first three characters of the prefix are used.
    const std::string head = dir + prefix.substr(0, 3);
    char number[8];
    if (unique != 0) {
        // Only the low 16 bits are kept, in upper-case hex: unique 0x12345 gives "2345".
        std::snprintf(number, sizeof number, "%X", unique & 0xFFFF);
        return head + number + ".tmp";
    }
    // Start from a number derived from the process and the clock, then probe upwards.
    unsigned start = static_cast<unsigned>(::getpid() ^ static_cast<unsigned>(std::time(nullptr))) & 0xFFFF;
    for (unsigned i = 0; i < 0x10000; ++i) {
        // Number 0 is skipped and 1 is used in its place, because 0 is how a caller asks for a
        // generated number.
        const unsigned n = ((start + i) & 0xFFFF) == 0 ? 1 : (start + i) & 0xFFFF;
        std::snprintf(number, sizeof number, "%X", n);
        const std::string name = head + number + ".tmp";
        // O_EXCL makes the create fail with EEXIST on a taken name, so probing moves on; the file
        // that is made is empty and has mode 0600.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Any other failure, such as a missing directory, stops the search at once.
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

int64_t FreeBytesAvailable(const std::string& path)
{
    std::string probe = NativePath(path);
    // The file itself may not exist yet: walk up to the nearest existing directory.
    struct statvfs vfs {};
    // Each pass cuts the last component. For "/data/new/file.bin", "/data/new" is tried next, then
    // "/data", then "/".
    while (!probe.empty()) {
        if (::statvfs(probe.c_str(), &vfs) == 0)
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos)
            break;
        // A relative path with no "/" left gives up and returns -1.
        probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
        if (probe == "/" && ::statvfs("/", &vfs) == 0)
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    }
    return -1;
}

int64_t FileSize(const std::string& path)
{
    struct stat st {};
    // Directories and missing paths both give -1.
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}
