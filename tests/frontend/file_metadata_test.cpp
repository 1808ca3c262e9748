// The mode and modification time the built program gives the files it extracts: permission bits of
// entries made on Unix and of tar entries under the umask (never set-uid, set-gid or sticky), the
// DOS mapping for other hosts, and exact times from ZIP extra fields, tar headers, pax records and
// gzip members, the DOS stamp where there is none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/Files.h"
#include "support/LittleEndian.h"
#include "support/NamedZip.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr int32_t kDosStamp = kNamedZipDosDate << 16 | kNamedZipDosTime;
constexpr uint32_t kUtSeconds = 1600000001;
constexpr uint64_t kNtfsTicks = (kUtSeconds + 11644473600ull) * 10000000ull + 1234567;

struct ZipFile {
    std::string name;
    uint8_t host = kZipHostUnix;
    uint32_t attributes = 0100644u << 16;
    std::string extra;  // of the central record; the local header has none
};

// A ZIP of stored entries, each holding its own name as its bytes.
std::string Zip(const std::vector<ZipFile>& files)
{
    std::vector<NamedZipEntry> named;
    for (const ZipFile& f : files)
        named.emplace_back(f.name, f.name, f.host, 0, f.extra, f.attributes);
    return MakeNamedZip(named);
}

std::string Ut(uint32_t seconds) { return U16(kZipExtendedTimestampId) + U16(5) + "\x03" + U32(seconds); }
std::string Ntfs(uint64_t ticks)
{
    return U16(kZipNtfsExtraId) + U16(32) + U32(0) + U16(1) + U16(24) + U64(ticks) + U64(ticks) + U64(ticks);
}

struct Expected {
    std::string name;
    mode_t mode;
    int64_t seconds;
    long nanoseconds = 0;
};

struct MetadataRun {
    const char* what;
    std::string archiveName;
    std::string archive;
    mode_t umask;
    std::vector<Expected> files;
};

// The files of the fixtures zip/unix-modes.zip and tar/unix-modes*.tar: odd seconds, which only
// the exact times hold.
const std::vector<Expected> kUnixModesFiles = {
    {"run.sh", 0755, 1614834367},
    {"private.txt", 0600, 1614834369},
    {"shared.txt", 0640, 1614834371},
};

// The DOS stamp read as local time, as files without an exact time get it.
int64_t DosSeconds(int32_t stamp) { return DosStampToPosixTime(stamp); }

std::vector<MetadataRun> MetadataRuns()
{
    const int32_t firstDosStamp = 0x00210000;  // 1980-01-01 00:00:00, where an MTIME of 0 lands
    return {
        {"ZIP made on Unix", "u.zip",
         Zip({{"script.sh", kZipHostUnix, 0100755u << 16, ""},
              {"secret", kZipHostUnix, 0100600u << 16, ""},
              {"set-id", kZipHostUnix, 0106755u << 16, ""},
              {"sticky", kZipHostUnix, 0101777u << 16, ""},
              {"no-mode", kZipHostUnix, 0x00000001, ""}}),
         022,
         {{"script.sh", 0755, DosSeconds(kDosStamp)},
          {"secret", 0600, DosSeconds(kDosStamp)},
          {"set-id", 0755, DosSeconds(kDosStamp)},
          {"sticky", 0755, DosSeconds(kDosStamp)},
          {"no-mode", 0444, DosSeconds(kDosStamp)}}},
        {"ZIP made on Unix, another umask", "u.zip",
         Zip({{"script.sh", kZipHostUnix, 0100755u << 16, ""}, {"open", kZipHostUnix, 0100666u << 16, ""}}), 027,
         {{"script.sh", 0750, DosSeconds(kDosStamp)}, {"open", 0640, DosSeconds(kDosStamp)}}},
        {"ZIP made on DOS and Windows", "d.zip",
         Zip({{"read-only", kZipHostDos, 0x01, ""},
              {"plain", kZipHostNtfs, 0x20, ""},
              {"high-bits", kZipHostDos, 0100755u << 16, ""}}),
         022,
         {{"read-only", 0444, DosSeconds(kDosStamp)},
          {"plain", 0644, DosSeconds(kDosStamp)},
          {"high-bits", 0644, DosSeconds(kDosStamp)}}},
        {"ZIP times", "t.zip",
         Zip({{"ut", kZipHostUnix, 0100644u << 16, Ut(kUtSeconds)},
              {"ntfs", kZipHostNtfs, 0x20, Ntfs(kNtfsTicks)},
              {"short-ut", kZipHostUnix, 0100644u << 16, U16(kZipExtendedTimestampId) + U16(3) + "\x01\x02\x03"},
              {"long-ut", kZipHostUnix, 0100644u << 16,
               U16(kZipExtendedTimestampId) + U16(9) + "\x01" + U32(kUtSeconds)}}),
         022,
         {{"ut", 0644, kUtSeconds},
          {"ntfs", 0644, kUtSeconds, 123456700},
          {"short-ut", 0644, DosSeconds(kDosStamp)},
          {"long-ut", 0644, DosSeconds(kDosStamp)}}},
        {"tar", "a.tar",
         TarEntry(TarFile("run.sh", "x").Mode(04755).Mtime(1577836799)) +
             TarEntry(TarFile("private", "x").Mode(0600).Mtime(1)) +
             TarEntry(TarFile("PaxHeaders/p", PaxRecord("mtime", "1600000003.75")).Type('x')) +
             TarEntry(TarFile("pax", "x").Mode(01444)) +
             TarEntry(TarFile("PaxHeaders/q", PaxRecord("mtime", "-2.5")).Type('x')) +
             TarEntry(TarFile("pax-before-1970", "x").Mode(02640)) + TarEnd(),
         022,
         {{"run.sh", 0755, 1577836799},
          {"private", 0600, 1},
          {"pax", 0444, 1600000003},
          {"pax-before-1970", 0640, -3}}},
        {"ZIP as Info-ZIP makes it", "u.zip", ReadWholeFile(TestData("zip/unix-modes.zip")), 022, kUnixModesFiles},
        {"tar as GNU tar makes it", "u.tar", ReadWholeFile(TestData("tar/unix-modes.tar")), 022, kUnixModesFiles},
        {"tar as bsdtar makes it", "u.tar", ReadWholeFile(TestData("tar/unix-modes-bsdtar.tar")), 022, kUnixModesFiles},
        {"gzip", "g.gz", GzipMember(GzipEntry("x").Name("stamped").Mtime(1276605045)), 077,
         {{"stamped", 0600, 1276605045}}},
        {"gzip without a time", "g.gz", GzipMember(GzipEntry("x").Name("unstamped").Mtime(0)), 022,
         {{"unstamped", 0644, DosSeconds(firstDosStamp)}}},
    };
}

TEST(FileMetadata, ExtractedFilesGetTheEntrysModeAndTime)
{
    for (const MetadataRun& run : MetadataRuns()) {
        SCOPED_TRACE(run.what);
        TempDir dir;
        const std::string archive = dir.WriteFile(run.archiveName, run.archive);
        const std::string work = dir / "work";
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        const mode_t saved = ::umask(run.umask);
        const ProgramResult r = RunBxunzip({archive}, work);
        ::umask(saved);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const Expected& e : run.files) {
            SCOPED_TRACE(e.name);
            struct stat st {};
            ASSERT_EQ(::stat((work + "/" + e.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, e.mode) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(st.st_mtim.tv_sec, e.seconds);
            EXPECT_EQ(st.st_mtim.tv_nsec, e.nanoseconds);
        }
    }
}

}  // namespace
