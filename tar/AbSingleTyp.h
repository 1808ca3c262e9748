// Files that one compressor's stream fills (gzip, xz, bzip2, Zstandard): an archive of one entry,
// the decompressed data, or the tar archive that data holds; and the temporary stream that holds
// such a tar while it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "platform/Streams.h"
#include "tar/AbTarTyp.h"

// ---- A temporary stream ----------------------------------------------------------------------------

// A growable read-write stream held in memory until it passes `memoryLimit` bytes, then in a
// temporary file that is removed from its directory at once (so nothing is left behind).
class TAbTempStream : public TStream {
public:
    static constexpr int64_t kDefaultMemoryLimit = 4 << 20;

    explicit TAbTempStream(int64_t memoryLimit = kDefaultMemoryLimit);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // A position before the start is refused: the position stays.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    // Where the temporary file goes; empty means the system's directory for temporary files.
    void SetDirectory(const std::string& directory) { directory_ = directory; }
    bool InFile() const { return file_ != nullptr; }

private:
    void MoveToFile();
    TStream& Current() { return file_ ? static_cast<TStream&>(*file_) : memory_; }

    int64_t memoryLimit_;
    std::string directory_;
    TMemoryStream memory_;
    std::unique_ptr<TFileStream> file_;
};

// ---- The archive ---------------------------------------------------------------------------------

// A compressed file as an archive of one entry (the single state), or (tar mode: HoldsTar and
// TarAutoHandle both set) as the tar archive its data holds, decompressed once into TarImage.
// Stream and Entries of the base are the compressed file's in the single state and TarImage's in
// the tar state. A format fills in how its data is decoded and what its one entry says.
class TAbSingleStreamArchive : public TAbTarArchive {
public:
    TAbSingleStreamArchive(const std::string& FileName, uint16_t Mode);
    ~TAbSingleStreamArchive() override;

    // Single state: the one entry (any index) into a file, its whole data decoded and checked.
    void UnpackToFile(int Index, const std::string& NewName) override;
    void UnpackToStream(int Index, TStream* Stream) override;
    void VerifyEntry(int Index) override;
    // Tar mode only: the tar's directories and links; a compressed file has none.
    void ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks) override;
    // Stores with no path: adds sfStripDrive and sfRemovePath to StoreFlags.
    std::string CleanName(const std::string& Name) override;
    // A compressed file never spans media: the answer is "go on" without asking.
    void RequestMedia(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort) override;

    // false: the single state; true: the tar state. Then stores the value.
    void ChangeTarAutoHandle(bool Value);
    bool TarAutoHandle() const { return tarAutoHandle_; }
    bool HoldsTar() const { return holdsTar_; }
    void SetHoldsTar(bool Value) { holdsTar_ = Value; }
    bool TarReady() const { return tarReady_; }
    bool InTarState() const { return inTarState_; }
    bool IsTarMode() const { return holdsTar_ && tarAutoHandle_; }

    TStream* MemberStream() const { return memberStream_; }
    TAbTempStream* TarImage() const { return tarImage_; }

protected:
    // Tar mode: decodes the data into TarImage once and reads the tar; else LoadSingleEntry.
    void ReadDirectory() override;

    void SwapToTar();
    void SwapToSingle();

    // ---- What a format fills in (the single state's stream is MemberStream) ----
    // Decodes the whole data into `Stream`, checking it when `check` is set; a test (`testOnly`)
    // writes nothing.
    virtual void DecodeData(TStream& Stream, bool check, bool testOnly) = 0;
    // Puts the one entry into Entries() (or none, for data that is not the format's).
    virtual void LoadSingleEntry() = 0;
    // UnpackToFile of the single state.
    virtual void WriteSingleEntry(const std::string& NewName) = 0;
    // VerifyEntry of the single state: by default, everything decoded and checked into nothing.
    virtual void VerifySingleEntry();

private:
    TStream* memberStream_;
    TAbTempStream* tarImage_;
    // Whichever stream and entry list the base does not hold at the moment.
    std::unique_ptr<TStream> parkedStream_;
    std::unique_ptr<TAbArchiveList> parkedEntries_;
    bool tarAutoHandle_ = false;
    bool tarReady_ = false;
    bool inTarState_ = false;
    bool holdsTar_ = false;
};
