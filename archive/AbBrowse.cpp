#include "archive/AbBrowse.h"

#include <algorithm>
#include <iterator>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "tar/AbGzTyp.h"
#include "tar/AbTarTyp.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

std::string UpperExtension(const std::string& fileName)
{
    std::string ext = ExtensionPart(fileName);
    UpperAscii(ext);
    return ext;
}

TAbArchiveKind CheckTarOrEmptyTar(TStream& stream)
{
    return CheckTar(stream) == akTar || IsEmptyTar(stream) ? akTar : akUnknown;
}

// The kinds by extension: the kind the name alone gives (a missing or empty file), and the check
// of a file's content, which has the last word (none: the name decides).
struct TAbKindRow {
    const char* extension;  // upper case, with its dot
    TAbArchiveKind named;
    TAbArchiveKind (*check)(TStream& stream);
};
constexpr TAbKindRow kKinds[] = {
    {".ZIP", akZip, CheckZip},
    {".EXE", akUnknown, CheckSelfExtractingZip},
    {".TAR", akTar, CheckTarOrEmptyTar},
    {".GZ", akGzip, CheckGzip},
    {".TGZ", akGzippedTar, CheckGzip},
    {".CAB", akCabinet, nullptr},
};

}  // namespace

TAbArchiveKind CheckCabinet(const std::string&) { return akCabinet; }

TAbArchiveKind DetectArchiveKind(const std::string& FileName)
{
    const std::string ext = UpperExtension(FileName);
    const auto* row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const TAbKindRow& r) { return ext == r.extension; });
    if (row == std::end(kKinds))
        return akUnknown;
    if (row->check == nullptr || !FileExists(FileName) || FileSizeOf(FileName) == 0)
        return row->named;
    TFileStream stream(FileName, fmOpenRead | fmShareDenyNone);
    return row->check(stream);
}

TAbBaseBrowser::TAbBaseBrowser(TComponent* Owner) : TAbBaseComponent(Owner) {}

TAbBaseBrowser::~TAbBaseBrowser() = default;

void TAbBaseBrowser::ClearMeters()
{
    if (archiveProgressMeter_ != nullptr)
        archiveProgressMeter_->ResetDisplay();
    if (itemProgressMeter_ != nullptr)
        itemProgressMeter_->ResetDisplay();
}

void TAbBaseBrowser::HandleArchiveItemProgress(TObject*, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (itemProgressMeter_ != nullptr)
        itemProgressMeter_->ShowProgress(Progress);
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbBaseBrowser::HandleArchiveProgress(TObject*, uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (archiveProgressMeter_ != nullptr)
        archiveProgressMeter_->ShowProgress(Progress);
    if (OnArchiveProgress)
        OnArchiveProgress(this, Progress, Abort);
}

void TAbBaseBrowser::SignalChange()
{
    if (OnChange)
        OnChange(this);
}

void TAbBaseBrowser::HandleConfirmProcessItem(TObject*, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                              bool& Confirm)
{
    Confirm = true;
    if (itemProgressMeter_ != nullptr)
        itemProgressMeter_->ResetDisplay();
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbBaseBrowser::HandleLoad(TObject*)
{
    if (OnLoad)
        OnLoad(this);
}

void TAbBaseBrowser::HandleProcessItemFailure(TObject*, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                              TAbErrorClass ErrorClass, int32_t ErrorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbBaseBrowser::SetOnRequestImage(TAbRequestImageEvent Value)
{
    onRequestImage_ = std::move(Value);
    if (archive_)
        archive_->OnRequestImage = onRequestImage_;
}

void TAbBaseBrowser::WireArchive()
{
    ClearMeters();
    if (!archive_)
        return;
    archive_->SetPartSizeLimit(partSizeLimit_);
    archive_->ChangeLogFile(logFile_);
    archive_->ChangeLogging(logging_);
    archive_->SetTempDirectory(tempDirectory_);
    SetBaseDirectory(baseDirectory_);
    archive_->OnArchiveProgress = [this](TObject* s, uint8_t p, bool& a) { HandleArchiveProgress(s, p, a); };
    archive_->OnArchiveItemProgress = [this](TObject* s, TAbArchiveItem* i, uint8_t p, bool& a) {
        HandleArchiveItemProgress(s, i, p, a);
    };
    archive_->OnConfirmProcessItem = [this](TObject* s, TAbArchiveItem* i, TAbProcessType t, bool& c) {
        HandleConfirmProcessItem(s, i, t, c);
    };
    archive_->OnLoad = [this](TObject* s) { HandleLoad(s); };
    archive_->OnProcessItemFailure = [this](TObject* s, TAbArchiveItem* i, TAbProcessType t, TAbErrorClass c,
                                            int32_t code) { HandleProcessItemFailure(s, i, t, c, code); };
    archive_->OnRequestImage = onRequestImage_;
    archive_->OnItemReplaced = [this](TObject*, TAbArchiveItem* item, TAbArchiveItem* earlier) {
        if (OnItemReplaced)
            OnItemReplaced(this, item, earlier);
    };
}

void TAbBaseBrowser::ReleaseArchive()
{
    if (!fileName_.empty())
        SetFileName(std::string());
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& Value)
{
    baseDirectory_ = Value;
    if (archive_) {
        archive_->ChangeBaseDirectory(Value);
        baseDirectory_ = archive_->BaseDirectory();
    }
}

void TAbBaseBrowser::SetLogFile(const std::string& Value)
{
    logFile_ = Value;
    if (archive_)
        archive_->ChangeLogFile(Value);
    SetLogging(!Value.empty());
}

void TAbBaseBrowser::SetLogging(bool Value)
{
    logging_ = Value;
    if (archive_)
        archive_->ChangeLogging(Value);
}

void TAbBaseBrowser::SetTempDirectory(const std::string& Value)
{
    tempDirectory_ = Value;
    if (archive_)
        archive_->SetTempDirectory(Value);
}

void TAbBaseBrowser::SetArchiveKind(TAbArchiveKind Value)
{
    if (archive_ && archive_->ArchiveState() == stBusy)
        Raise(EAbArchiveBusy());
    archiveKind_ = Value;
}

void TAbBaseBrowser::CloseArchive()
{
    if (!archive_)
        return;
    try {
        archive_->SaveIfChanged();
    } catch (...) {
        // Giving up an archive never fails on its write attempt.
    }
    archive_.reset();
}
