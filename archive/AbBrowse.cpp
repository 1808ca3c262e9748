/*
 * Decides which kind of archive a file holds and makes the matching archive object, then keeps a
 * browser component and that archive in step. One table, kFormats, drives this: its rows give each
 * kind's extensions, content check, opener and wiring, and the lookups below search it in order.
 * DetectArchiveKind picks the first row whose list holds the file's extension and lets that row's
 * check read the content. Once an archive is set, WireArchive pushes the stored settings into it
 * and routes its events through the Handle methods, which update any linked meter and then call
 * the user's event with the browser as Sender.
 */
#include "archive/AbBrowse.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "tar/AbGzTyp.h"
#include "tar/AbPackTyp.h"
#include "tar/AbTarTyp.h"
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// Archives are opened for reading and let other processes read and write the file.
constexpr uint16_t kArchiveOpenMode = fmOpenRead | fmShareDenyNone;

// Upper-cased to match the table's upper-case extension lists.
std::string UpperExtension(const std::string& fileName)
{
    std::string ext = ExtensionPart(fileName);
    UpperAscii(ext);
    return ext;
}

// Calls `visit` with each of the space-separated extensions until it answers true; returns
// whether one did.
template <class Visit>
bool AnyExtension(std::string_view extensions, Visit visit)
{
    while (!extensions.empty()) {
        // For ".TBZ .TBZ2", the first pass sees ".TBZ" and drops four characters plus the space.
        // The second pass finds no space, so end is the remaining length and the last word is
        // visited before the view empties.
        const size_t end = std::min(extensions.find(' '), extensions.size());
        if (visit(extensions.substr(0, end)))
            return true;
        extensions.remove_prefix(std::min(end + 1, extensions.size()));
    }
    return false;
}

// True when `ext` is one of the space-separated extensions; an empty extension is none of them.
bool ListsExtension(std::string_view extensions, std::string_view ext)
{
    // The empty-extension guard keeps a name without an extension from matching an empty word that
    // doubled spaces would produce.
    return !ext.empty() && AnyExtension(extensions, [ext](std::string_view listed) { return listed == ext; });
}

TAbArchiveKind CheckTarOrEmptyTar(TStream& stream)
{
    // Content that either check accepts counts as a tar.
    return CheckTar(stream) == akTar || IsEmptyTar(stream) ? akTar : akUnknown;
}

std::unique_ptr<TAbArchive> OpenZip(const std::string& fileName, TAbArchiveKind, bool)
{
    return std::make_unique<TAbZipArchive>(fileName, kArchiveOpenMode);
}

std::unique_ptr<TAbArchive> OpenTar(const std::string& fileName, TAbArchiveKind, bool)
{
    return std::make_unique<TAbTarArchive>(fileName, kArchiveOpenMode);
}

std::unique_ptr<TAbArchive> OpenGzip(const std::string& fileName, TAbArchiveKind kind, bool tarAutoHandle)
{
    auto gzip = std::make_unique<TAbGzipArchive>(fileName, kArchiveOpenMode);
    gzip->ChangeTarAutoHandle(tarAutoHandle);
    // Only the akGzippedTar kind marks the gzip as holding a tar; plain akGzip leaves it a single
    // file.
    gzip->SetHoldsTar(kind == akGzippedTar);
    return gzip;
}

// Makes one opener per compressed format. The second template parameter names the kind that marks
// the content as a tar.
template <TAbStreamFormat Format, TAbArchiveKind TarKind>
std::unique_ptr<TAbArchive> OpenPacked(const std::string& fileName, TAbArchiveKind kind, bool tarAutoHandle)
{
    auto packed = std::make_unique<TAbPackedFileArchive>(fileName, kArchiveOpenMode, Format);
    packed->ChangeTarAutoHandle(tarAutoHandle);
    packed->SetHoldsTar(kind == TarKind);
    return packed;
}
constexpr auto OpenXz = OpenPacked<TAbStreamFormat::Xz, akXzTar>;
constexpr auto OpenBzip2 = OpenPacked<TAbStreamFormat::Bzip2, akBzip2Tar>;
constexpr auto OpenZstd = OpenPacked<TAbStreamFormat::Zstd, akZstdTar>;

// A compressed file (.gz, .xz, .bz2, .zst) holds one file, never a tree; a tar's members, in a .tar
// or a compressed tar (.tgz and the like) read as tar, keep their paths as ZIP entries do.
constexpr TAbFormatRow kFormats[] = {
    {akZip,
     ".ZIP .JAR .WAR .EAR .APK .AAR .XPI .EPUB .DOCX .XLSX .PPTX .ODT .ODS .ODP .ODG .WHL .NUPKG .VSIX .IPA .CBZ "
     ".ZIPX",
     true, CheckZip, OpenZip, TAbWiring::Component, true},
    {akSpannedZip, "", false, nullptr, OpenZip, TAbWiring::Component, true},
    {akSelfExtractingZip, ".EXE", false, CheckSelfExtractingZip, OpenZip, TAbWiring::Component, true},
    {akTar, ".TAR", true, CheckTarOrEmptyTar, OpenTar, TAbWiring::BrowserOnly, true},
    {akGzip, ".GZ", true, CheckGzip, OpenGzip, TAbWiring::BrowserOnly, false},
    {akGzippedTar, ".TGZ", true, CheckGzip, OpenGzip, TAbWiring::BrowserOnly, true},
    {akCabinet, ".CAB", true, nullptr, nullptr, TAbWiring::BrowserOnly, false},
    {akXz, ".XZ", true, CheckXz, OpenXz, TAbWiring::BrowserOnly, false},
    {akXzTar, ".TXZ", true, CheckXz, OpenXz, TAbWiring::BrowserOnly, true},
    {akBzip2, ".BZ2", true, CheckBzip2, OpenBzip2, TAbWiring::BrowserOnly, false},
    {akBzip2Tar, ".TBZ .TBZ2", true, CheckBzip2, OpenBzip2, TAbWiring::BrowserOnly, true},
    {akZstd, ".ZST", true, CheckZstd, OpenZstd, TAbWiring::BrowserOnly, false},
    {akZstdTar, ".TZST", true, CheckZstd, OpenZstd, TAbWiring::BrowserOnly, true},
};

// Checked at compile time, so FormatOfKind's first match is the only row for a kind.
constexpr bool KindsListedOnce()
{
    for (size_t i = 0; i < std::size(kFormats); ++i)
        for (size_t j = i + 1; j < std::size(kFormats); ++j)
            if (kFormats[i].kind == kFormats[j].kind)
                return false;
    return true;
}
static_assert(KindsListedOnce(), "one row per kind");

}  // namespace

// The name is not looked at.
TAbArchiveKind CheckCabinet(const std::string&) { return akCabinet; }

const TAbFormatRow* FormatOfKind(TAbArchiveKind Kind)
{
    const auto* row = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [Kind](const TAbFormatRow& r) { return r.kind == Kind; });
    // akUnknown, and any kind without a row, gives nullptr.
    return row == std::end(kFormats) ? nullptr : row;
}

std::string HandledExtensions()
{
    std::string out;
    for (const TAbFormatRow& row : kFormats) {
        // Kinds with no opener, such as the cabinet row, are left out, since such files are
        // refused.
        if (row.open == nullptr)
            continue;
        AnyExtension(row.extensions, [&out](std::string_view listed) {
            std::string ext(listed);
            for (char& c : ext)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            out += (out.empty() ? "" : ", ") + ext;
            // Answering false makes AnyExtension visit every word of the row. The list begins
            // ".zip, .jar" from the first row.
            return false;
        });
    }
    return out;
}

TAbArchiveKind DetectArchiveKind(const std::string& FileName)
{
    const std::string ext = UpperExtension(FileName);
    const auto* row = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [&](const TAbFormatRow& r) { return ListsExtension(r.extensions, ext); });
    if (row == std::end(kFormats))
        return akUnknown;
    // Without a check, or with no content to read, the extension alone decides. A missing
    // "setup.exe" is akUnknown since that row's namedByExtension is false, while any ".cab" is
    // akCabinet because its row has no check.
    if (row->check == nullptr || !FileExists(FileName) || FileSizeOf(FileName) == 0)
        return row->namedByExtension ? row->kind : akUnknown;
    TFileStream stream(FileName, fmOpenRead | fmShareDenyNone);
    // The check's answer is final and may differ from the row's kind, for example akUnknown when
    // CheckTarOrEmptyTar rejects the content.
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
    // Abort starts false each time; only the user's event can set it.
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
    // Confirm starts true, so an item is processed unless the user's event clears it.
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
    // The log file is passed before logging is switched, so ChangeLogging opens the file just set.
    archive_->SetPartSizeLimit(partSizeLimit_);
    archive_->ChangeLogFile(logFile_);
    archive_->ChangeLogging(logging_);
    archive_->SetTempDirectory(tempDirectory_);
    // Set through the archive, which validates the directory and may rewrite it.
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
    // The image request handler is copied now, which is why SetOnRequestImage pushes later changes
    // to the archive. OnItemReplaced, by contrast, is read at each call.
    archive_->OnRequestImage = onRequestImage_;
    archive_->OnItemReplaced = [this](TObject*, TAbArchiveItem* item, TAbArchiveItem* earlier) {
        if (OnItemReplaced)
            OnItemReplaced(this, item, earlier);
    };
}

void TAbBaseBrowser::ReleaseArchive()
{
    // Nothing happens when no file name is set.
    if (!fileName_.empty())
        SetFileName(std::string());
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& Value)
{
    baseDirectory_ = Value;
    if (archive_) {
        archive_->ChangeBaseDirectory(Value);
        // Read back so the stored value is the archive's form, for example without a trailing
        // separator.
        baseDirectory_ = archive_->BaseDirectory();
    }
}

void TAbBaseBrowser::SetLogFile(const std::string& Value)
{
    logFile_ = Value;
    if (archive_)
        archive_->ChangeLogFile(Value);
    // Assigning a log file name turns logging on, and the empty name turns it off.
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
    // The kind cannot change while the open archive is busy.
    if (archive_ && archive_->ArchiveState() == stBusy)
        Raise(EAbArchiveBusy());
    archiveKind_ = Value;
}

void TAbBaseBrowser::CloseArchive()
{
    if (!archive_)
        return;
    try {
        // The archive is freed whether or not the save succeeds.
        archive_->SaveIfChanged();
    } catch (...) {
        // Giving up an archive never fails on its write attempt.
    }
    archive_.reset();
}
