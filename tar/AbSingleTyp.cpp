// Compressed files of one stream: the temporary stream and the archive in its single and tar states.
#include "tar/AbSingleTyp.h"

#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbStreams.h"
#include "util/AbUtils.h"

// ---- TAbTempStream -------------------------------------------------------------------------------

TAbTempStream::TAbTempStream(int64_t memoryLimit) : memoryLimit_(memoryLimit) {}

int32_t TAbTempStream::Read(void* buffer, int32_t count) { return Current().Read(buffer, count); }

int32_t TAbTempStream::Write(const void* buffer, int32_t count)
{
    // Writing spills to a temporary file once it would pass the limit as counted from the current
    // position: with a limit of 1000 at position 900, writing 200 bytes gives 1100 and moves; once
    // in the file the data stays there.
    if (!file_ && count > 0 && memory_.Position() + count > memoryLimit_)
        MoveToFile();
    return Current().Write(buffer, count);
}

int64_t TAbTempStream::Seek(int64_t offset, TSeekOrigin origin)
{
    TStream& current = Current();
    const int64_t here = current.Seek(0, soCurrent);
    int64_t target = offset;
    if (origin == soCurrent)
        target = here + offset;
    else if (origin == soEnd)
        target = current.Size() + offset;
    // The target is made absolute first; a negative one leaves the position as it was and returns
    // it: at position 10, Seek(-20, soCurrent) gives -10 and answers 10.
    return target < 0 ? here : current.Seek(target, soBeginning);
}

int64_t TAbTempStream::Size() { return Current().Size(); }

void TAbTempStream::SetSize(int64_t size)
{
    // Growing past the limit also spills, before the size is set.
    if (!file_ && size > memoryLimit_)
        MoveToFile();
    Current().SetSize(size);
}

void TAbTempStream::MoveToFile()
{
    // With no directory set, the system temp path is used.
    const std::string directory = directory_.empty() ? GetTempPath() : directory_;
    const std::string name = GetTempFileName(directory, "bxt", 0);
    if (name.empty())
        Raise(EFCreateError("Cannot create a temporary file in \"" + directory + "\""));
    auto file = std::make_unique<TFileStream>(name, fmOpenReadWrite);
    // The open file stays usable; its name goes at once, so no exit can leave it behind.
    DeleteFile(name);
    // The memory's bytes are copied and its position carried over before the memory is cleared, so
    // reads and writes continue where they were.
    file->WriteBuffer(memory_.Memory(), memory_.Size());
    file->Seek(memory_.Position(), soBeginning);
    memory_.Clear();
    file_ = std::move(file);
}

// ---- TAbSingleStreamArchive ----------------------------------------------------------------------

TAbSingleStreamArchive::TAbSingleStreamArchive(const std::string& FileName, uint16_t Mode)
    : TAbTarArchive(FileName, Mode), memberStream_(Stream())
{
    auto image = std::make_unique<TAbTempStream>();
    // tarImage_ keeps a plain pointer to the image, so it stays reachable while ownership moves
    // between parkedStream_ and the archive on each swap.
    tarImage_ = image.get();
    parkedStream_ = std::move(image);
    parkedEntries_ = std::make_unique<TAbArchiveList>();
}

TAbSingleStreamArchive::~TAbSingleStreamArchive()
{
    // Swapping back first returns the file stream and its entries to the archive, so that only the
    // tar image and its entries are released.
    SwapToSingle();
    parkedEntries_.reset();
    parkedStream_.reset();
}

void TAbSingleStreamArchive::SwapToTar()
{
    if (inTarState_)
        return;
    // The stream and the entry list are exchanged with the parked ones; inTarState_ makes a second
    // call do nothing, and SwapToSingle undoes exactly this.
    parkedStream_ = ExchangeStream(std::move(parkedStream_));
    parkedEntries_ = ExchangeEntries(std::move(parkedEntries_));
    inTarState_ = true;
}

void TAbSingleStreamArchive::SwapToSingle()
{
    if (!inTarState_)
        return;
    parkedStream_ = ExchangeStream(std::move(parkedStream_));
    parkedEntries_ = ExchangeEntries(std::move(parkedEntries_));
    inTarState_ = false;
}

void TAbSingleStreamArchive::ChangeTarAutoHandle(bool Value)
{
    if (Value)
        SwapToTar();
    else
        SwapToSingle();
    // The swap happens before the flag is stored.
    tarAutoHandle_ = Value;
}

std::string TAbSingleStreamArchive::CleanName(const std::string& Name)
{
    // Each call adds drive stripping and path removal to the store flags, as well as returning the
    // name's file part (empty for an empty name).
    TAbStoreFlags flags = StoreFlags();
    flags.Include(sfStripDrive);
    flags.Include(sfRemovePath);
    SetStoreFlags(flags);
    return Name.empty() ? std::string() : FileNamePart(Name);
}

void TAbSingleStreamArchive::RequestMedia(TObject*, int32_t, std::string&, bool& Abort) { Abort = false; }

void TAbSingleStreamArchive::ReadDirectory()
{
    // An empty file loads nothing in either state.
    if (memberStream_->Size() == 0)
        return;
    if (IsTarMode()) {
        // The tar image is decoded only once; later reads reuse it.
        if (tarReady_)
            return;
        // The image is emptied and rewound before the decode, and it spills to the archive's temp
        // directory.
        tarImage_->SetDirectory(TempDirectory());
        tarImage_->SetSize(0);
        tarImage_->SetPosition(0);
        memberStream_->Seek(0, soBeginning);
        // Decoding reads memberStream_ before the swap; after the swap the tar reader sees the
        // image as the archive's stream.
        DecodeData(*tarImage_, false, false);
        SwapToTar();
        TAbTarArchive::ReadDirectory();
        tarReady_ = true;
        return;
    }
    SwapToSingle();
    LoadSingleEntry();
    ReportLoadDone();
}

void TAbSingleStreamArchive::UnpackToStream(int Index, TStream* Stream)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::UnpackToStream(Index, Stream);
        return;
    }
    SwapToSingle();
    // The file is rewound, and the decode checks the data.
    memberStream_->Seek(0, soBeginning);
    DecodeData(*Stream, true, false);
}

void TAbSingleStreamArchive::UnpackToFile(int Index, const std::string& NewName)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::UnpackToFile(Index, NewName);
        return;
    }
    SwapToSingle();
    WriteSingleEntry(NewName);
}

void TAbSingleStreamArchive::ExtractUnlistedEntries(int Before, const std::string& Masks,
                                                    const std::string& ExcludeMasks)
{
    // In the single state there are no unlisted entries, so nothing is done.
    if (IsTarMode())
        TAbTarArchive::ExtractUnlistedEntries(Before, Masks, ExcludeMasks);
}

void TAbSingleStreamArchive::VerifyEntry(int Index)
{
    if (IsTarMode()) {
        SwapToTar();
        TAbTarArchive::VerifyEntry(Index);
        return;
    }
    SwapToSingle();
    VerifySingleEntry();
}

void TAbSingleStreamArchive::VerifySingleEntry()
{
    // The position is restored on both success and failure; a failure is rethrown.
    const int64_t position = memberStream_->Position();
    TAbDiscardStream discard;
    memberStream_->Seek(0, soBeginning);
    try {
        DecodeData(discard, true, true);
    } catch (...) {
        memberStream_->Seek(position, soBeginning);
        throw;
    }
    memberStream_->Seek(position, soBeginning);
}
