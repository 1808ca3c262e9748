// The browser component: opens an archive by file name, detects its kind, wires its events to the
// component and passes every archive event on with the component as Sender.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArcKind.h"
#include "archive/AbArcTyp.h"
#include "archive/AbBase.h"

// A progress display a component can be linked to. This program links none.
class TAbMeterLink : public TAbBaseComponent {
public:
    using TAbBaseComponent::TAbBaseComponent;
    virtual void ShowProgress(uint8_t Progress) = 0;
    virtual void ResetDisplay() = 0;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// How much of a component an archive that was just opened or reloaded is wired with.
enum class TAbWiring : uint8_t {
    // Only the browser's part (TAbBaseBrowser::WireArchive), for tar and gzip archives opened
    // through FileName: an unzipper's extract options and overwrite confirmation are not given to
    // them, so they keep empty extract options (entries land flat in the base directory) and
    // overwrite without asking, until ExtractOptions is assigned again.
    BrowserOnly,
    // The component's own WireArchive (the unzipper's for an unzipper): ZIP archives, and a gzip
    // archive reloaded after TarAutoHandle changed.
    Component,
};

// Makes the archive of a kind over a file (not yet loaded); `tarAutoHandle` is the component's
// setting, which a gzip archive takes.
using TAbOpenArchiveFunc = std::unique_ptr<TAbArchive> (*)(const std::string& FileName, TAbArchiveKind Kind,
                                                           bool TarAutoHandle);

// One kind of archive: the extensions that name it, the check of a file's content, how the
// components make and wire its archive, and whether its entries keep their stored paths when paths
// are restored. Adding a kind is adding its row (and its format's unit).
struct TAbFormatRow {
    TAbArchiveKind kind;
    const char* extensions;  // upper case, each with its dot, separated by spaces; "": only a check
                             // finds the kind
    bool namedByExtension;   // a missing or empty file with one of them is of this kind
    TAbArchiveKind (*check)(TStream& Stream);  // the content's verdict, the last word; null: the name
    TAbOpenArchiveFunc open;                   // null: the kind is refused (EAbUnhandledType)
    TAbWiring wiring;
    bool keepsPaths;
};

// The row of a kind; null for akUnknown.
const TAbFormatRow* FormatOfKind(TAbArchiveKind Kind);

// Every extension a kind that is read is named by, in lower case, in the table's order, separated
// by ", ": what a refused file is told.
std::string HandledExtensions();

// The kind of archive a file holds: its extension decides which format's check looks at the
// content; a file of any other extension is akUnknown. Missing or empty files are typed by the
// extension alone.
TAbArchiveKind DetectArchiveKind(const std::string& FileName);
// There is no cabinet library on this host: every cabinet is akCabinet, which is then refused.
TAbArchiveKind CheckCabinet(const std::string& FileName);

class TAbBaseBrowser : public TAbBaseComponent {
public:
    explicit TAbBaseBrowser(TComponent* Owner = nullptr);
    // Frees the archive without writing it.
    ~TAbBaseBrowser() override;

    // ---- Handlers the archive's events are wired to ----
    virtual void ClearMeters();
    virtual void HandleArchiveItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    virtual void HandleArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    virtual void SignalChange();
    virtual void HandleConfirmProcessItem(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                          bool& Confirm);
    virtual void HandleLoad(TObject* Sender);
    virtual void HandleProcessItemFailure(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                          TAbErrorClass ErrorClass, int32_t ErrorCode);
    virtual void SetOnRequestImage(TAbRequestImageEvent Value);
    // Pushes the component's settings into the open archive and points its events at this
    // component.
    virtual void WireArchive();
    // Opens the named archive (or none for an empty name or a missing file).
    virtual void SetFileName(const std::string& Value) = 0;
    void Loaded() override { SignalChange(); }

    // Gives up the open archive (assigns the empty name).
    void ReleaseArchive();

    // ---- Properties ----
    TAbArchiveState ArchiveState() const { return archive_ ? archive_->ArchiveState() : stInvalid; }
    int Count() const { return archive_ ? archive_->Count() : 0; }
    TAbArchive* Archive() const { return archive_.get(); }
    const std::string& FileName() const { return fileName_; }
    int32_t PartSizeLimit() const { return partSizeLimit_; }
    void SetPartSizeLimit(int32_t Value) { partSizeLimit_ = Value; }
    TAbMeterLink* ItemProgressMeter() const { return itemProgressMeter_; }
    void SetItemProgressMeter(TAbMeterLink* Value) { itemProgressMeter_ = Value; }
    TAbMeterLink* ArchiveProgressMeter() const { return archiveProgressMeter_; }
    void SetArchiveProgressMeter(TAbMeterLink* Value) { archiveProgressMeter_ = Value; }
    const std::string& BaseDirectory() const { return baseDirectory_; }
    // Validated by the open archive (EAbNoSuchDirectory), which also drops a trailing separator;
    // stored as given without one.
    void SetBaseDirectory(const std::string& Value);
    const std::string& LogFile() const { return logFile_; }
    void SetLogFile(const std::string& Value);
    bool Logging() const { return logging_; }
    void SetLogging(bool Value);
    const std::string& TempDirectory() const { return tempDirectory_; }
    void SetTempDirectory(const std::string& Value);
    TAbArchiveKind ArchiveKind() const { return archiveKind_; }
    // EAbArchiveBusy while the open archive is busy; the next file name replaces the value.
    void SetArchiveKind(TAbArchiveKind Value);
    bool ForceKind() const { return forceKind_; }
    void SetForceKind(bool Value) { forceKind_ = Value; }
    const TAbRequestImageEvent& OnRequestImage() const { return onRequestImage_; }

    // ---- User events (empty = not assigned) ----
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbItemReplacedEvent OnItemReplaced;

protected:
    // Frees the open archive after an attempt to save it (whose failure is ignored).
    void CloseArchive();
    void SetArchive(std::unique_ptr<TAbArchive> Value) { archive_ = std::move(Value); }
    void StoreFileName(const std::string& Value) { fileName_ = Value; }
    void StoreArchiveKind(TAbArchiveKind Value) { archiveKind_ = Value; }

private:
    std::unique_ptr<TAbArchive> archive_;
    int32_t partSizeLimit_ = 0;
    TAbMeterLink* itemProgressMeter_ = nullptr;
    TAbMeterLink* archiveProgressMeter_ = nullptr;
    std::string baseDirectory_;
    std::string fileName_;
    std::string logFile_;
    bool logging_ = false;
    TAbRequestImageEvent onRequestImage_;
    std::string tempDirectory_;
    TAbArchiveKind archiveKind_ = akUnknown;
    bool forceKind_ = false;
};
