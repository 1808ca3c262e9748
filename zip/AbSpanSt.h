// The stream through which an archive file is read. Over a single file it behaves like a file
// stream; over a spanned set (the same file name on successive floppies, or numbered image files)
// it reads one part at a time and, when a read finds the current part exhausted, asks its owner
// for the next part and goes on in the newly opened file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Object.h"
#include "platform/Streams.h"
#include "util/AbUtils.h"

// How the parts of a set are told apart: floppies in one drive carry the same file name, image
// files on a fixed drive differ by a numbered extension.
enum TAbMediaKind : uint8_t { mkRemovable = 0, mkFixed = 1 };

// Asks for part `ImageNumber`; the handler may change `ImageName` and sets `Abort` to cancel.
using TAbRequestImageEvent =
    std::function<void(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort)>;

class TAbSpanStream : public TStream {
public:
    // Opens the first part. `FileName` must be a full path; `Mode` is a platform open mode that
    // either reads or writes. The callbacks are assigned by the creator afterwards.
    TAbSpanStream(const std::string& FileName, int32_t PartLimit, TAbMediaKind MediaKind, uint16_t Mode);
    ~TAbSpanStream() override;
    TAbSpanStream(const TAbSpanStream&) = delete;
    TAbSpanStream& operator=(const TAbSpanStream&) = delete;

    // Sizing and writing spanned sets belong to the archive writer, which this program does not
    // have: both raise.
    void SetSize(int64_t size) override;
    int32_t Write(const void* buffer, int32_t count) override;

    // Reads up to `count` bytes of the current part; at its end, moves to the next part first
    // (unless PlainAccess is set). A read never spans two parts: callers that need a full buffer
    // read again.
    int32_t Read(void* buffer, int32_t count) override;
    // Positions inside the current part; a target outside it leaves the position where it is.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // With PlainAccess set, positions are those of the current part's file.
    bool FileRangeAt(int64_t position, int& fd, int64_t& offset) override;

    bool ForWriting() const { return forWriting_; }
    TAbMediaKind MediaKind() const { return mediaKind_; }
    int32_t PartLimit() const { return partLimit_; }
    // Number of the current part within its set, counted from 0. A stream starts at 0 unless its
    // creator, which opened it on a later part, says which part that is; every move adds 1, so the
    // numbers handed to OnPartRequest name parts of the whole set.
    int32_t PartIndex() const { return partIndex_; }
    void SetPartIndex(int32_t value) { partIndex_ = value; }
    const std::string& PartName() const { return partName_; }
    bool AbortRequested() const { return abortRequested_; }
    // Last answer of FreeSpaceForPath for a part name.
    int32_t SpaceLeft() const { return spaceLeft_; }
    uint16_t OpenMode() const { return openMode_; }
    // False once a move to another part failed; reads then return 0.
    bool HasPart() const { return partStream_ != nullptr; }

    // When set, reads and seeks stay inside the current part (the end-record search sets it).
    bool PlainAccess() const { return plainAccess_; }
    void SetPlainAccess(bool value) { plainAccess_ = value; }
    // Set once this stream has moved to another part by itself while reading.
    bool SwitchedByStream() const { return switchedByStream_; }

    int32_t TotalWritten() const { return totalWritten_; }
    uint32_t TotalSize() const { return totalSize_; }
    void SetTotalSize(uint32_t value) { totalSize_ = value; }

    // Asks the owner for the next part. Numbers handed to it: floppies count from 1 in prompts
    // (PartIndex + 1), image files pass PartIndex itself.
    TAbRequestImageEvent OnPartRequest;
    // Writing progress (archive writer only).
    TAbProgressEvent OnPartProgress;

protected:
    // Fills SpaceLeft; true when the medium's free space is known, otherwise true exactly when no
    // file of that name exists.
    bool MediaUsable(const std::string& name);

private:
    // Frees the exhausted part, asks for the next one and opens it; raises when it is not usable
    // or the request was cancelled, leaving no part behind.
    void MoveToNextPart();
    // The current part's size. A part opened for reading keeps its size, so it is asked for once
    // and then only when `fresh` is set (a seek from the end, or a target past the known size):
    // every seek to an entry would otherwise ask the file system again.
    int64_t PartSize(bool fresh);

    bool forWriting_ = false;
    TAbMediaKind mediaKind_ = mkFixed;
    int32_t partLimit_ = 0;
    int32_t partIndex_ = 0;
    std::string partName_;
    bool abortRequested_ = false;
    int32_t spaceLeft_ = 0;
    std::unique_ptr<TFileStream> partStream_;
    int64_t knownPartSize_ = -1;  // -1: not asked for yet
    uint16_t openMode_ = 0;
    bool plainAccess_ = false;
    bool switchedByStream_ = false;
    int32_t totalWritten_ = 0;
    uint32_t totalSize_ = 0;
};
