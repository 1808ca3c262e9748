#include "zip/AbSpanSt.h"

#include <cstdint>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbUtils.h"

namespace {

[[noreturn, gnu::cold]] void RaiseWritingUnsupported()
{
    Raise(EAbException("Writing spanned archives is not supported"));
}

// base + offset, held at the ends of the range instead of wrapping; either end lies outside every
// part, so a seek there is treated as any other target outside the part.
int64_t SaturatedSum(int64_t base, int64_t offset)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(base, offset, &sum))
        return offset < 0 ? INT64_MIN : INT64_MAX;
    return sum;
}

}  // namespace

TAbSpanStream::TAbSpanStream(const std::string& FileName, int32_t PartLimit, TAbMediaKind MediaKind, uint16_t Mode)
{
    if (PathKind(FileName) != pkFull)
        Raise(EAbException("Full Path Required"));
    // The create mode (0xFFFF) has the write bit set too.
    if (Mode == fmCreate || (Mode & 1) == 1)
        forWriting_ = true;
    else if ((Mode & 3) == 0)
        forWriting_ = false;
    else
        Raise(EAbException("File must be opened for Read OR Write"));
    partName_ = FileName;
    partLimit_ = PartLimit;
    mediaKind_ = MediaKind;
    openMode_ = Mode;
    // The media test also runs for reading (it fills SpaceLeft) but only decides for writing.
    if (!MediaUsable(FileName) && forWriting_)
        Raise(EAbException("Invalid Media"));
    partStream_ = std::make_unique<TFileStream>(FileName, Mode);
}

TAbSpanStream::~TAbSpanStream() = default;

bool TAbSpanStream::MediaUsable(const std::string& name)
{
    spaceLeft_ = FreeSpaceForPath(name);
    return spaceLeft_ != -1 || !FileExists(name);
}

void TAbSpanStream::SetSize(int64_t) { RaiseWritingUnsupported(); }

int32_t TAbSpanStream::Write(const void*, int32_t) { RaiseWritingUnsupported(); }

int64_t TAbSpanStream::PartSize(bool fresh)
{
    if (fresh || forWriting_ || knownPartSize_ < 0)
        knownPartSize_ = partStream_->Size();
    return knownPartSize_;
}

void TAbSpanStream::MoveToNextPart()
{
    partStream_.reset();
    knownPartSize_ = -1;
    ++partIndex_;
    const int32_t number = mediaKind_ == mkRemovable ? partIndex_ + 1 : partIndex_;
    OnPartRequest(this, number, partName_, abortRequested_);
    switchedByStream_ = true;
    // A part that is not there to read is "not found"; the media test alone would let the open
    // fail with the platform's open error instead, which tells a user less.
    const bool usable = MediaUsable(partName_) && (forWriting_ || FileExists(partName_));
    if (!usable)
        Raise(EAbFileNotFound());
    if (abortRequested_)
        Raise(EAbUserAbort());
    partStream_ = std::make_unique<TFileStream>(partName_, openMode_);
}

bool TAbSpanStream::FileRangeAt(int64_t position, int& fd, int64_t& offset)
{
    return plainAccess_ && partStream_ && partStream_->FileRangeAt(position, fd, offset);
}

int32_t TAbSpanStream::Read(void* buffer, int32_t count)
{
    if (plainAccess_)
        return partStream_ ? partStream_->Read(buffer, count) : 0;
    if (!partStream_)
        return 0;
    // The file stream fills the whole request unless the part ends, so a read of nothing is the
    // only one that can have started at the part's end; only then is the end confirmed and the
    // next part asked for. This gives the results of testing for the end before every read.
    const int32_t got = partStream_->Read(buffer, count);
    if (got > 0 || count <= 0 || !OnPartRequest)
        return got;
    if (partStream_->Position() != partStream_->Size())
        return got;
    MoveToNextPart();
    return partStream_->Read(buffer, count);
}

int64_t TAbSpanStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // A stream that lost its part after a failed move stands at 0 and cannot move.
    if (!partStream_)
        return 0;
    const int64_t current = partStream_->Position();
    if (forWriting_)
        return current;
    // Staying where the stream is gives the current position whatever the part's size, so the
    // size is not asked for (asking where a stream is comes before every record read).
    if (!plainAccess_ && ((origin == soCurrent && offset == 0) || (origin == soBeginning && offset == current)))
        return current;
    int64_t size = origin == soEnd ? PartSize(true) : PartSize(false);
    int64_t target = current;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = SaturatedSum(current, offset); break;
    case soEnd: target = SaturatedSum(size, offset); break;
    }
    // A target past the size seen before is judged by the size now: the part may have grown.
    if (target > size)
        size = PartSize(true);
    if (plainAccess_)
        target = target < 0 ? 0 : target > size ? size : target;
    if (target >= 0 && target <= size)
        return partStream_->Seek(target, soBeginning);
    // Outside the current part. Nothing in this program seeks across parts, so with or without
    // a part request callback the position stays where it is.
    return current;
}
