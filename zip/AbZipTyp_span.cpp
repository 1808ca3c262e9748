// Reaching the parts of spanned and split sets: opening the stream of a given disk or of the disk
// that holds the end record, answering a span stream that ran off its part, and the prompts for
// disks and image files.
#include <string>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// Image numbers have two digits: after the first file a guessing search can name 99 more.
constexpr uint16_t kLastGuessedImage = 99;

// The terminal prompt that stands in for the OK/Cancel message box: Abort is true on Cancel and
// at the end of input.
void Prompt(int32_t captionCode, const std::string& text, bool& Abort)
{
    Abort = !AskOkCancel(MessageForCode(captionCode), text);
}

std::string NumberedText(int32_t code, int32_t number)
{
    return FormatTableText(MessageForCode(code), {std::to_string(number)});
}

}  // namespace

std::string TAbZipArchive::ImageNameOfDisk(int32_t Disk) const
{
    std::string name = ArchivePath();
    if (splitNaming_) {
        if (Disk != endRecord_.ThisDisk())
            NumberedImageName(name, static_cast<uint16_t>(Disk + 1));
    } else if (Disk != 0) {
        NumberedImageName(name, static_cast<uint16_t>(Disk));
    }
    return name;
}

TAbSpanStream& TAbZipArchive::ReplaceStream(const std::string& name, int32_t disk)
{
    // The old stream goes first, so that a failure to open the new one leaves no freed stream
    // behind in the archive.
    ExchangeStream(nullptr);
    std::unique_ptr<TAbSpanStream> next =
        NewSpanStream(name, fromRemovableDrive_ ? mkRemovable : mkFixed, fmOpenRead);
    if (disk >= 0)
        next->SetPartIndex(disk);
    TAbSpanStream& opened = *next;
    ExchangeStream(std::move(next));
    return opened;
}

void TAbZipArchive::GuessLastImage()
{
    ExchangeStream(nullptr);
    guessImageNames_ = true;
    std::string name = ArchivePath();
    bool found = false;
    for (uint16_t i = 1; i <= kLastGuessedImage && !found; ++i) {
        NumberedImageName(name, i);
        if (!FileExists(name))
            Raise(EAbFileNotFound());
        found = FindEndRecord(ReplaceStream(name, i)) != -1;
        if (!found)
            ExchangeStream(nullptr);
    }
    diskInUse_ = kNoDisk;
    if (!found)
        Raise(EAbFileNotFound());
}

// Floppies carry the same file name on every disk: the user is asked to insert the disk, and the
// file is opened again. Image files are named; for the disk of the end record the current stream
// is searched first and kept when it holds the record. For a given disk that search is skipped:
// its answer would not change which file is opened, and the current stream may have lost its part
// in an earlier failed move.
void TAbZipArchive::OpenSpanDisk(int32_t Disk, bool& Abort)
{
    Abort = false;
    std::string name = ArchivePath();

    if (fromRemovableDrive_) {
        if (Disk > -1) {
            AskNthDisk(static_cast<uint8_t>(Disk + 1), Abort);
            if (Abort)
                Raise(EAbUserAbort());
        }
        TAbSpanStream& inserted = ReplaceStream(name, Disk);
        if (diskInUse_ == kNoDisk && FindEndRecord(inserted) == -1) {
            AskLastDisk(Abort);
            if (Abort)
                Raise(EAbUserAbort());
        }
        return;
    }

    if (Disk == -1 && LocateEndRecord() != -1)
        return;
    if (OnRequestImage) {
        OnRequestImage(this, Disk, name, Abort);
        if (Abort)
            Raise(EAbUserAbort());
        ReplaceStream(name, Disk);
    } else if (Disk > -1) {
        name = ImageNameOfDisk(Disk);
        if (!FileExists(name))
            Raise(EAbFileNotFound());
        ReplaceStream(name, Disk);
    } else {
        GuessLastImage();
    }
}

void TAbZipArchive::RequestMedia(TObject* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort)
{
    auto* stream = dynamic_cast<TAbSpanStream*>(Sender);
    if (stream == nullptr)
        Raise(EInvalidCast(SInvalidCast));
    if (stream->MediaKind() == mkFixed) {
        RequestImageName(stream->ForWriting(), ImageNumber, ImageName, Abort);
    } else if (!stream->ForWriting()) {
        // The floppy keeps the file name.
        AskNthDisk(static_cast<uint8_t>(ImageNumber), Abort);
    } else {
        AskBlankDisk(Abort);
        WriteSpanLabel(DriveLetterOf(ArchivePath()), ImageNumber - 1);
    }
}

void TAbZipArchive::RequestImageName(bool ForWriting, int32_t Number, std::string& Name, bool& Abort)
{
    if (OnRequestImage)
        OnRequestImage(this, Number, Name, Abort);
    else if (guessImageNames_)
        NumberedImageName(Name, static_cast<uint16_t>(Number));
    else if (!ForWriting && splitNaming_)
        Name = ImageNameOfDisk(Number);
    else if (!ForWriting)
        Prompt(AbImageFileName, NumberedText(AbImageNumRequest, Number), Abort);
}

void TAbZipArchive::AskLastDisk(bool& Abort)
{
    Abort = false;
    if (OnRequestLastDisk)
        OnRequestLastDisk(this, Abort);
    else
        Prompt(AbDiskRequest, MessageForCode(AbLastDiskRequest), Abort);
}

void TAbZipArchive::AskNthDisk(uint8_t DiskNumber, bool& Abort)
{
    Abort = false;
    if (OnRequestNthDisk)
        OnRequestNthDisk(this, DiskNumber, Abort);
    else
        Prompt(AbDiskRequest, NumberedText(AbDiskNumRequest, DiskNumber), Abort);
}

void TAbZipArchive::AskBlankDisk(bool& Abort)
{
    Abort = false;
    SetIsSpanned(true);
    if (OnBlankDisk)
        OnBlankDisk(this, Abort);
    else
        Prompt(AbDiskRequest, MessageForCode(AbBlankDisk), Abort);
}
