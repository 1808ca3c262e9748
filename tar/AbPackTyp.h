// Whole .xz, .bz2 and .zst files: recognising them (and a tar inside), their one entry, and the
// archive that presents such a file as that entry or as the tar archive it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/AbArcKind.h"
#include "archive/AbArcTyp.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "tar/AbSingleTyp.h"
#include "unzip/AbUnzPrc_modern.h"

// ---- Format notes ----------------------------------------------------------------------------------
//
// Each file is one or more of its compressor's streams, back to back, whose data concatenated is
// the file's content: xz streams (magic FD 37 7A 58 5A 00, a CRC or SHA-256 check per block,
// zero padding in multiples of four bytes between and after streams), bzip2 streams ("BZh" and
// the block size digit 1-9, a CRC per block and per stream), Zstandard frames (magic 28 B5 2F FD,
// an optional xxHash check; skippable frames 50-5F 2A 4D 18 may stand anywhere). None of them
// records a name: the entry is named after the file. xz indexes record the data's size, and so do
// Zstandard frame headers when the writer knew it; otherwise (always for bzip2) the size is known
// once the data is decoded.

// ---- The entry -----------------------------------------------------------------------------------

class TAbPackedItem : public TAbArchiveItem {
public:
    // `measure` decodes the data to learn its size, when that is first asked for and the file does
    // not record it.
    TAbPackedItem(const std::string& Name, int64_t PackedSize, const TFileTime& Time,
                  std::function<uint64_t()> Measure);

    int32_t PackedSize() const override;
    uint32_t HostAttributes() const override { return 0; }
    bool Encrypted() const override { return false; }
    uint16_t DosDate() const override;
    uint16_t DosTime() const override;
    // The compressed file's own modification time, as its compressor gives it back.
    TFileTime FileTime() const override { return time_; }
    // The decoded size, modulo 2^32 as gzip records it.
    uint32_t FullSize() const override { return static_cast<uint32_t>(FullSize64()); }
    uint64_t FullSize64() const override;
    std::optional<uint64_t> KnownSize() const override { return size_; }
    void SetFullSize(uint32_t value) override { size_ = value; }

    // The size the file records, or the one its data gave when it was decoded whole.
    void SetMeasuredSize(uint64_t value) { size_ = value; }

private:
    int64_t packedSize_;
    TFileTime time_;
    std::function<uint64_t()> measure_;
    mutable std::optional<uint64_t> size_;
};

// ---- Recognition ---------------------------------------------------------------------------------

// The kind a file of `format` holds: akUnknown without the format's magic at the start, `tarKind`
// when the first 512 bytes of data are a tar header, else `singleKind`. Data too damaged to show its
// first bytes is the single kind (its extraction then fails). The position is left as it was.
TAbArchiveKind CheckPackedFile(TStream& Stream, TAbStreamFormat Format, TAbArchiveKind SingleKind,
                               TAbArchiveKind TarKind);
TAbArchiveKind CheckXz(TStream& Stream);
TAbArchiveKind CheckBzip2(TStream& Stream);
TAbArchiveKind CheckZstd(TStream& Stream);

// The entry's name: the file's name without its extension, and ".tar" for the extensions that
// stand for a compressed tar (".txz" and the like); "unknown" where nothing would be left.
std::string PackedEntryName(const std::string& FileName);

// ---- The archive ---------------------------------------------------------------------------------

class TAbPackedFileArchive : public TAbSingleStreamArchive {
public:
    TAbPackedFileArchive(const std::string& FileName, uint16_t Mode, TAbStreamFormat Format);

    TAbStreamFormat Format() const { return format_; }

    // Single state: the data with progress as the share of the file read; the entry learns its size.
    void UnpackToStream(int Index, TStream* Stream) override;
    bool UnpackReportsProgress() const override { return !IsTarMode(); }

protected:
    // Every stream of the file, each checked by its own check values (always: the libraries do not
    // skip them); nothing may follow the last stream but what the format allows.
    void DecodeData(TStream& Stream, bool check, bool testOnly) override;
    void LoadSingleEntry() override;
    // The entry into a file with the compressed file's time; progress is the share of the file read.
    void WriteSingleEntry(const std::string& NewName) override;

private:
    // Decodes the file from its start into `Stream`, with progress through OnEntryProgress when
    // `report` is set; the bytes written.
    uint64_t DecodeFrom(TStream& Stream, bool report);
    // The decoded size, from a decoding into nothing; what came before damage when the data is damaged.
    uint64_t Measure();

    TAbStreamFormat format_;
};
