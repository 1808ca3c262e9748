// Tar archives: recognising a tar stream, its entries, the walker over its headers and the archive
// that lists and extracts its regular files. Header fields, pax records and the entry are in
// AbTarTyp_fields.cpp, the walker and the copy of an entry's data in AbTarTyp_walk.cpp, the streams
// and the archive in AbTarTyp.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/AbArcKind.h"
#include "archive/AbArcTyp.h"
#include "platform/Streams.h"
#include "util/AbBytes.h"
#include "util/AbStreams.h"

// ---- The header record ---------------------------------------------------------------------------
//
// Format notes. A tar archive is a run of 512-byte blocks: a header block, then the entry's data
// padded with zeros to a multiple of 512. The archive ends at the first header that cannot be read
// in full (345 bytes, the fields of the old GNU layout) or whose name is empty. Numbers are octal
// digits, possibly led by spaces. Only the type byte tells a regular file (a zero byte or '0') from
// directories, links, devices and the records that carry a long name for the header after them:
// 'L' (GNU: the data is the name), 'x' and 'g' (pax: "length key=value\n" records, 'g' for every
// later entry until replaced; Solaris writes 'X' for 'x'). Besides a name, pax records may give
// the next entry its size (how entries of 8 GiB and more are stored) and its time. POSIX ustar
// headers (magic "ustar" and a zero byte) may split a long name into a prefix at offset 345 and the
// name field; GNU headers use those bytes for other things.

inline constexpr int kTarBlockSize = 512;
inline constexpr int kTarHeaderSize = 345;  // the fields every layout shares

using TAbTarField = TAbRecordField;

inline constexpr TAbTarField kTarName{0, 100};
inline constexpr TAbTarField kTarMode{100, 8};
inline constexpr TAbTarField kTarUid{108, 8};
inline constexpr TAbTarField kTarGid{116, 8};
inline constexpr TAbTarField kTarSize{124, 12};
inline constexpr TAbTarField kTarMtime{136, 12};
inline constexpr TAbTarField kTarChksum{148, 8};
inline constexpr TAbTarField kTarLinkflag{156, 1};
inline constexpr TAbTarField kTarLinkname{157, 100};
inline constexpr TAbTarField kTarMagic{257, 8};
inline constexpr TAbTarField kTarUname{265, 32};
inline constexpr TAbTarField kTarGname{297, 32};
inline constexpr TAbTarField kTarDevmajor{329, 8};
inline constexpr TAbTarField kTarDevminor{337, 8};
inline constexpr TAbTarField kTarPrefix{345, 155};  // POSIX ustar only
static_assert(kTarDevminor.Offset + kTarDevminor.Width == kTarHeaderSize);
static_assert(kTarPrefix.Offset + kTarPrefix.Width <= kTarBlockSize);

// Type bytes that matter to the reader.
inline constexpr uint8_t kTarTypeRegular = '0';
inline constexpr uint8_t kTarTypeOldRegular = 0;
inline constexpr uint8_t kTarTypeHardLink = '1';
inline constexpr uint8_t kTarTypeSymbolicLink = '2';
inline constexpr uint8_t kTarTypeDirectory = '5';
inline constexpr uint8_t kTarTypeFifo = '6';
inline constexpr uint8_t kTarTypeGnuLongName = 'L';
inline constexpr uint8_t kTarTypeGnuLongLink = 'K';
inline constexpr uint8_t kTarTypePaxHeader = 'x';
inline constexpr uint8_t kTarTypePaxGlobal = 'g';
inline constexpr uint8_t kTarTypeSolarisPax = 'X';
inline constexpr uint8_t kTarTypeGnuSparse = 'S';

// Old GNU sparse headers ('S'): up to four map entries (12-byte offset, 12-byte length) from 386,
// a flag at 482 saying that extension blocks follow the header (21 entries each, their own flag
// at 504), the real size at 483. The size field counts only the stored pieces; the extension
// blocks come between the header and them.
inline constexpr int kTarGnuSparseMap = 386;
inline constexpr int kTarGnuSparseEntries = 4;
inline constexpr int kTarGnuIsExtended = 482;
inline constexpr TAbTarField kTarGnuRealSize{483, 12};
inline constexpr int kTarSparseBlockEntries = 21;
inline constexpr int kTarSparseBlockIsExtended = 504;
static_assert(kTarGnuSparseMap + kTarGnuSparseEntries * 24 == kTarGnuIsExtended);
static_assert(kTarSparseBlockEntries * 24 == kTarSparseBlockIsExtended);

// Hard and symbolic links, devices, directories and FIFOs ('1' to '6') have no data blocks, whatever
// their size field says: some writers put a link target's size there. Every other type, unknown
// ones included (POSIX reads those as regular files), is followed by its data.
constexpr bool TarTypeHoldsData(uint8_t type) { return type < kTarTypeHardLink || type > kTarTypeFifo; }
// Records that describe the header after them rather than an entry of their own.
constexpr bool TarTypeIsExtension(uint8_t type)
{
    return type == kTarTypeGnuLongName || type == kTarTypeGnuLongLink || type == kTarTypePaxHeader ||
           type == kTarTypePaxGlobal || type == kTarTypeSolarisPax;
}

// The pax extended header values the reader uses; a value not set is absent.
struct TAbPaxValues {
    std::optional<std::string> Path;
    std::optional<std::string> LinkPath;
    // The data size in place of the header's; -1 for one no stream could hold.
    std::optional<int64_t> Size;
    // Whole seconds since 1970 (a fraction is dropped).
    std::optional<int64_t> Mtime;
    // GNU sparse files in pax form: the real name and size; for formats 0.0 and 0.1 the map, each
    // data piece's offset in the file and length (0.0 repeats one record per number, 0.1 lists
    // them all in one); format 1.0 (major 1) keeps its map at the start of the data instead.
    std::optional<std::string> SparseName;
    std::optional<int64_t> SparseSize;
    std::optional<int64_t> SparseMajor;
    std::vector<int64_t> SparseOffsets;
    std::vector<int64_t> SparseLengths;
    bool SparseMapBad = false;  // a number that was none
};

// Where the data pieces of a sparse file lie: the stored data holds them one after the other; the
// file is zeros everywhere else up to its real size.
struct TAbTarSparse {
    int64_t RealSize = 0;
    std::vector<std::pair<int64_t, int64_t>> Pieces;  // offset in the file, length
    bool MapInData = false;  // pax format 1.0: the map is read from the data's first blocks
    bool Bad = false;        // a map that cannot be followed: extracting fails
};

// Adds the records of pax extended header data to `values`, a later record replacing an earlier
// value. Each record is "<decimal length> <key>=<value>\n", the length counting the whole record;
// reading stops at the first record that does not have this shape. A size or mtime that is not a
// number is ignored.
void ParsePaxRecords(const std::string& data, TAbPaxValues& values);

// The magic a header is written with: "ustar", two spaces, a zero byte.
inline constexpr char kTarGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};

using TAbTarBlock = std::array<uint8_t, kTarBlockSize>;

// A field's bytes in a header block; a text field up to its first zero byte; whether a field
// starts with the `count` bytes given.
inline const uint8_t* FieldOf(const TAbTarBlock& block, TAbTarField field) { return block.data() + field.Offset; }
inline uint8_t* FieldOf(TAbTarBlock& block, TAbTarField field) { return block.data() + field.Offset; }
inline std::string FieldText(const TAbTarBlock& block, TAbTarField field)
{
    const uint8_t* p = FieldOf(block, field);
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(field.Width)));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : field.Width);
}
inline bool FieldEquals(const TAbTarBlock& block, TAbTarField field, const char* bytes, size_t count)
{
    return std::memcmp(FieldOf(block, field), bytes, count) == 0;
}

// Octal digits after any leading spaces, up to the first other byte or the field's end; a field that
// starts with a zero byte is 0. Wraps like the signed 32-bit number it is.
int32_t ParseOctal(const uint8_t* field, int width);
// The same rule into 64 bits, for sizes and times that pass 2^31 (12 digits never overflow).
int64_t ParseOctal64(const uint8_t* field, int width);
// The size field: octal digits, or, for sizes the digits cannot hold, GNU's base-256 form (top bit
// of the first byte set, the next bit the sign, all other bits one big-endian two's-complement
// number). -1 for a negative size or one no stream could hold (beyond kTarMostSize).
int64_t ParseTarSize(const uint8_t* field, int width);
// A time field: octal digits, or the base-256 form with its sign (star writes -1 for the second
// before 1970), saturating at the 64-bit range.
int64_t ParseTarTime(const uint8_t* field, int width);
inline constexpr int64_t kTarMostSize = int64_t{1} << 62;
// Digits right-aligned, spaces on the left, one space after them; zero is the single digit 0.
void FormatOctal(uint8_t* field, int width, int64_t value);
// The unsigned sum of the 345 header bytes with the checksum field counted as eight spaces.
uint32_t TarChecksum(const uint8_t* header);
// True when the stored checksum equals the sum of the whole 512-byte block (checksum field counted
// as spaces), of unsigned bytes as POSIX says or of signed bytes as some old writers summed.
bool TarBlockChecksumMatches(const TAbTarBlock& block);
// Whether a header's checksum holds, over the whole block or over the 345 bytes every layout
// shares: a header that fails both is damaged.
bool TarHeaderChecksumHolds(const TAbTarBlock& block);
// (n + 511) with the low 9 bits cleared.
constexpr int64_t RoundUpToBlock(int64_t n) { return (n + 511) & ~int64_t{511}; }

// Reads until `count` bytes have come or the stream has no more; returns how many came.
int32_t ReadUpTo(TStream& stream, void* buffer, int32_t count);

// The seconds with their day replaced by a DOS date word / their time of day by a DOS time word.
int64_t UnixSecondsWithDosDate(int64_t seconds, uint16_t dosDate);
int64_t UnixSecondsWithDosTime(int64_t seconds, uint16_t dosTime);

// akTar when the header at the stream's position is a tar header, else akUnknown; the position is
// left as it was. Fewer than 345 bytes are never a tar.
TAbArchiveKind CheckTar(TStream& Stream);
// True when the stream holds at least one whole block and nothing but zero bytes: a tar archive
// with no entries, only its end marker. The position is left as it was.
bool IsEmptyTar(TStream& Stream);

// ---- Entries -------------------------------------------------------------------------------------

// One regular file of a tar archive: its name and the values of the header fields its properties
// read (the rest of the header block is not kept; a list may hold a million entries).
class TAbTarItem : public TAbArchiveItem {
public:
    // A header for writing: mode 0744, type '0', everything else empty or 0.
    TAbTarItem();

    // The low 32 bits of the size; DataSize has all of it.
    int32_t PackedSize() const override;
    uint32_t HostAttributes() const override;
    // EntryName is the inherited one: the full stored name (a long name from the records before
    // the header, the ustar prefix and the name field, or the name field alone), or the name last
    // set.
    bool Encrypted() const override { return false; }
    uint16_t DosDate() const override;
    uint16_t DosTime() const override;
    // The header's (or pax's) seconds exactly, and the header's mode.
    TFileTime FileTime() const override;
    std::optional<uint32_t> FileMode() const override { return HostAttributes(); }
    std::optional<uint32_t> DirectoryMode() const override { return HostAttributes(); }
    bool IsSymbolicLink() const override { return linkFlag_ == kTarTypeSymbolicLink; }
    uint32_t FullSize() const override;
    // The setters rewrite the header's size, mode and mtime fields.
    void SetPackedSize(int32_t value) override;
    void SetHostAttributes(uint32_t value) override;
    void SetEncrypted(bool) override {}
    void SetDosDate(uint16_t value) override;
    void SetDosTime(uint16_t value) override;
    void SetFullSize(uint32_t value) override;

    // Reads the header block at the stream's position and moves back to it: the name (the ustar
    // prefix joined to the name field), DiskName with backslashes, PendingAction paNone, unmarked.
    void ReadTarHeader(TStream& Stream);
    // Replaces the stored name by one a long-name record carried.
    void SetLongName(const std::string& Name);

    // The size and time that pax records gave the entry in place of its header's (none: the
    // header's stays).
    void SetPaxValues(std::optional<int64_t> size, std::optional<int64_t> mtime);

    int64_t DataSize() const;
    // All of DataSize: entries of 4 GiB and more list their true size.
    uint64_t FullSize64() const override { return static_cast<uint64_t>(DataSize()); }
    int64_t ModificationTime() const;
    // The header's type byte.
    uint8_t LinkFlag() const { return linkFlag_; }

private:
    int32_t DosStamp() const;
    void SetModificationTime(int64_t seconds);

    // The size, mtime and mode fields as read, the size and mtime replaced by what pax records
    // gave (the setters write a field and read it back). An entry is kept for every file of the
    // archive: no more fields than these.
    int64_t size_ = 0;
    int64_t mtime_ = 0;
    int32_t mode_ = 0;
    uint8_t linkFlag_ = 0;
};

// The full name a header gives by itself: with the POSIX ustar magic a non-empty prefix field joined
// to the name field by "/", otherwise the name field.
std::string TarHeaderName(const TAbTarBlock& header);

// ---- The walker ----------------------------------------------------------------------------------

// Where the regular files of one stream were found, so that reaching entry n does not walk the
// n headers before it again. Bound to one stream and its size; anything else starts it afresh.
class TAbTarWalkCache {
public:
    void Bind(TStream* stream);
    // Header offsets of the regular files found so far, in order, the size of each one's data
    // (a pax size may replace its header's), and the map of each sparse one by its index, in
    // order (sparse files are rare: the others take no room).
    std::vector<int64_t> Headers;
    std::vector<int64_t> Sizes;
    std::vector<std::pair<size_t, std::shared_ptr<const TAbTarSparse>>> Sparse;
    // The map of the regular file at `index`, or null for a plain one.
    std::shared_ptr<const TAbTarSparse> SparseAt(size_t index) const;
    // The global pax values in force at the last regular file found: a walk goes on from there.
    TAbPaxValues Global;
    // The whole stream has been walked: Headers holds every regular file; EndHeader is where the
    // walk that found no more read its last block, EndPosition where it left the stream.
    bool Complete = false;
    int64_t EndHeader = 0;
    int64_t EndPosition = 0;

private:
    TStream* stream_ = nullptr;
    int64_t size_ = -1;
};

// A member that is not listed (only regular files are entries), as the walk passed over it.
enum class TAbTarUnlistedKind : uint8_t { Directory, SymbolicLink, HardLink, DamagedHeader };
struct TAbTarUnlisted {
    TAbTarUnlistedKind Kind;
    int64_t HeaderPosition;
    std::string LongName;    // the name the records before it gave it; empty: the header's own
    std::string LinkTarget;  // a link's target: pax linkpath, a 'K' record, or the header's field
    std::optional<int64_t> Mtime;  // a pax time
    int Before;              // how many regular files come before it
};

// Walks the headers of a tar stream (not owned). Every Locate operation answers whether it stands
// on a regular file's header; on success the stream is positioned at that header.
class TAbTarStreamHelper : public TAbArchiveStreamHelper {
public:
    // With a cache, LocateItem and ItemTotal reuse and extend what earlier walks of the same stream
    // found; the answers are those of a walk from the start.
    explicit TAbTarStreamHelper(TStream* AStream, TAbTarWalkCache* Cache = nullptr);

    // For a helper positioned by LocateEntryData: copies the entry's data (all of its 64-bit size)
    // into `Stream`; a stream that ends early raises the read error.
    void ExtractData(TStream& Stream) override;
    bool LocateFirst() override;
    bool LocateNext() override;
    void LoadHeader() override {}
    void LoadTrailer() override {}
    bool LocateItem(int Index) override;
    void SaveHeader() override {}
    // Writes the whole of `Stream` followed by zeros up to a multiple of 512.
    void SaveItem(TStream& Stream) override;
    // Writes the 512 zero bytes that end an archive.
    void SaveTrailer() override;
    int ItemTotal() override;
    // LocateItem, then the stream stands 167 bytes into the header block whatever the answer.
    bool LocateEntryData(int Index);

    // The header last read (zeros where the stream ended).
    const TAbTarBlock& Header() const { return header_; }
    int64_t HeaderPosition() const { return headerPos_; }
    // The long name that the records before the current header gave it, or empty. Only a walk from
    // LocateFirst through LocateNext sees those records.
    std::string LongName() const;
    // The size of the current entry's data: a pax size where one applies, else the header's.
    int64_t EntrySize() const;
    // The size the current entry extracts to: a sparse file's real size, else EntrySize.
    int64_t ListedSize() const;
    // The time a pax record gave the current entry, if any.
    std::optional<int64_t> EntryMtime() const;

    // The members the walks of this helper passed over that a tree needs (directories, hard and
    // symbolic links) or that a run must report (a damaged header, once for a run of damaged
    // blocks), in archive order.
    const std::vector<TAbTarUnlisted>& Unlisted() const { return unlisted_; }

private:
    // Reads the block at `pos` into the header buffer; returns the bytes read (0 past the end).
    int ReadBlockAt(int64_t pos);
    // The archive's size, asked of the stream once and kept until the helper writes.
    int64_t StreamSize();
    // A whole header whose size can be followed; a negative or impossible size ends the archive
    // there, as the walk could only go backwards or nowhere from it.
    bool HeaderRead() const { return got_ >= kTarHeaderSize && EntrySize() >= 0; }
    // The header's own size field.
    int64_t DataSize() const;
    bool IsRegular() const;
    int64_t NextHeaderPosition() const;
    // Takes the name a skipped record carries, or forgets the names meant for a skipped entry
    // (noting it first when it is a directory or a link).
    void AbsorbSkipped();
    // From the header read last, passes over every record that is no regular file up to the
    // next one, or the end: damaged headers block by block, the rest by their sizes.
    void SkipToRegular();
    // The one locate loop: reads the header at `position` and walks on to the next regular file,
    // noting it; without one, the walk ends (`first`: it began at the archive's start).
    bool WalkToRegular(int64_t position, bool first);
    // Forgets the names and pax values meant for the member just passed.
    void ForgetNames();
    // Notes a member passed over, with the names and pax values that the records before it gave.
    void NoteUnlisted(TAbTarUnlistedKind kind);
    // The data of the record under the header, at most kMaxRecordData bytes of it.
    std::string ReadRecordData();
    // The walk stands on a regular file: the stream goes to its header, the cache learns it.
    void NoteFound();
    // The sparse map of the regular file under the header, or null for a plain file.
    std::shared_ptr<const TAbTarSparse> SparseMap();
    // Copies the pieces of a sparse file, zeros between them; `dataPos` and `stored` are the
    // pieces' start and their stored size.
    void ExtractSparse(TStream& Stream, int64_t dataPos, int64_t stored);
    // The walk found no further regular file and leaves the stream at `position`.
    void NoteEnd(int64_t position);

    TAbTarBlock header_{};
    int64_t headerPos_ = 0;
    int got_ = 0;
    int64_t streamSize_ = -1;  // read once per helper; writing forgets it
    // A walk from LocateFirst is under way, and index_ counts its regular files from 0.
    bool walking_ = false;
    int index_ = -1;
    std::string gnuLongName_;
    TAbPaxValues paxEntry_;   // from 'x' and 'X' records, for the next entry only
    TAbPaxValues paxGlobal_;  // from 'g' records, for every later entry
    // For an old GNU sparse header: the extension blocks after it.
    int64_t sparseBlocks_ = 0;
    // The map of the regular file the walk stands on, when it is sparse.
    std::shared_ptr<const TAbTarSparse> sparse_;
    TAbTarWalkCache* cache_;
    std::string gnuLongLink_;  // from a 'K' record, for the next link
    int found_ = 0;            // regular files this helper's walks found
    std::vector<TAbTarUnlisted> unlisted_;
};

// ---- The archive ---------------------------------------------------------------------------------

class TAbTarArchive : public TAbArchive {
public:
    // The archive file is read through a TAbClampedReadStream over the span stream, which reads
    // the one file plainly.
    TAbTarArchive(const std::string& FileName, uint16_t Mode);

    // A tar entry for a disk file (archive writing only).
    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& FileName) override;
    // Writes the entry into the base directory (PrepareOutputPath), with its time stamp and the
    // read-only attribute from its mode; reports progress; on any failure a file already there
    // stays as it was and nothing new is left.
    void UnpackToFile(int Index, const std::string& NewName) override;
    // "Index out of range" for an index beyond the regular files.
    void UnpackToStream(int Index, TStream* Stream) override;
    // "Invalid Tar" when no tar header stands where the entry's header should be.
    void VerifyEntry(int Index) override;
    // The members that are no entries, up to the regular file `Before`: where paths are restored
    // directories are made and links made (symbolic ones when the run ends, as for ZIP); flat,
    // links are reported as not extracted. A damaged header is reported either way.
    void ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks) override;

protected:
    // Adds the regular files to the entries installed now; an unreadable entry raises "Invalid
    // Item", an abort from the archive progress EAbUserAbort (the archive is then stInvalid).
    void ReadDirectory() override;

    // UnpackToFile's frame for this format and the gzip one: output path, file, UnpackToStream
    // through the virtual table with progress over `total` bytes, then time stamp and attributes.
    void WriteEntryFile(int Index, const std::string& NewName, TAbArchiveItem& Item, int64_t Total,
                        uint32_t Attributes);
    // The walk cache bound to the stream installed now.
    TAbTarWalkCache* WalkCache();

private:
    struct TAbTarSideEntry {
        TAbTarUnlistedKind Kind;
        std::unique_ptr<TAbTarItem> Item;
        std::string LinkTarget;
        int Before;
    };
    void ExtractSideEntry(TAbTarSideEntry& entry);
    // Where the file that a hard link's target names is, when this run wrote it before the link
    // (as a file or as a hard link); false otherwise.
    bool FindHardLinkSource(const TAbTarSideEntry& entry, TAbOutputTarget& Source);

    TAbTarWalkCache walkCache_;
    // The members the reader passed over, never listed, in archive order, and how far a run has
    // gone through them.
    std::vector<TAbTarSideEntry> sideEntries_;
    size_t nextSideEntry_ = 0;
    // The regular files by name, made when a run meets its first hard link, and the hard links
    // that run made.
    std::unordered_map<std::string, std::vector<int>> filesByName_;
    std::unordered_set<std::string> madeHardLinks_;
};
