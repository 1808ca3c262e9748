/*
 * Opens an archive file through a format table. The kind is detected from the file unless it is
 * forced, and the table row for that kind supplies the opener, whether paths are kept and how much
 * wiring the archive gets. The ZIP settings (password, disk-request handlers) are kept in fields,
 * so every wiring of a ZIP archive copies them in, and their setters also push them into an
 * archive that is already open. The tar auto-handle setting is stored for the next open; when it
 * differs from an open gzip archive's own setting, the archive is rewired and its directory
 * reloaded.
 */
#include "archive/AbZBrows.h"

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "tar/AbSingleTyp.h"


void TAbCustomZipBrowser::SetFileName(const std::string& Value)
{
    // The name is stored and the old archive closed before anything is checked, so an empty or
    // missing name leaves no archive open, and listeners are still signalled.
    StoreFileName(Value);
    CloseArchive();
    if (!Value.empty() && FileExists(Value)) {
        const TAbArchiveKind kind = ForceKind() ? ArchiveKind() : DetectArchiveKind(Value);
        const TAbFormatRow* format = FormatOfKind(kind);
        // A kind is refused when the table has no row for it or the row has no opener.
        if (format == nullptr || format->open == nullptr)
            Raise(EAbUnhandledType("Handled extensions: " + HandledExtensions()));
        SetArchive(format->open(Value, kind, tarAutoHandle_));
        // Paths and wiring are set before OpenDirectory, so the entries load with the handlers
        // already in place.
        Archive()->SetKeepsPaths(format->keepsPaths);
        WireOpenedArchive(format->wiring);
        Archive()->OpenDirectory();
        StoreArchiveKind(kind);
    }
    SignalChange();
}

void TAbCustomZipBrowser::WireArchive()
{
    TAbBaseBrowser::WireArchive();
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPassword(password_);
        zip->OnRequestLastDisk = onRequestLastDisk_;
        zip->OnRequestNthDisk = onRequestNthDisk_;
    }
}

void TAbCustomZipBrowser::WireOpenedArchive(TAbWiring Wiring)
{
    // BrowserOnly rows get only the base wiring. Because WireArchive is virtual, this also skips
    // the ZIP settings and any extraction hooks a derived class adds.
    if (Wiring == TAbWiring::BrowserOnly)
        TAbBaseBrowser::WireArchive();
    else
        WireArchive();
}

void TAbCustomZipBrowser::SetOnRequestImage(TAbRequestImageEvent Value)
{
    TAbBaseBrowser::SetOnRequestImage(std::move(Value));
}

TAbArchiveItem* TAbCustomZipBrowser::Items(int Index) const
{
    if (Archive() == nullptr)
        Raise(EAbNoArchive());
    return Archive()->Items(Index);
}

void TAbCustomZipBrowser::SetPassword(const std::string& Value)
{
    password_ = Value;
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPassword(Value);
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent Value)
{
    onRequestLastDisk_ = std::move(Value);
    if (TAbZipArchive* zip = ZipArchive())
        zip->OnRequestLastDisk = onRequestLastDisk_;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent Value)
{
    onRequestNthDisk_ = std::move(Value);
    if (TAbZipArchive* zip = ZipArchive())
        zip->OnRequestNthDisk = onRequestNthDisk_;
}

bool TAbCustomZipBrowser::TarAutoHandle() const
{
    const auto* gzip = dynamic_cast<const TAbSingleStreamArchive*>(Archive());
    // False when no archive is open or the open archive is not a single-stream archive.
    return gzip != nullptr && gzip->TarAutoHandle();
}

void TAbCustomZipBrowser::SetTarAutoHandle(bool Value)
{
    tarAutoHandle_ = Value;
    auto* gzip = dynamic_cast<TAbSingleStreamArchive*>(Archive());
    // Nothing reloads when no such archive is open or its setting already matches; the stored
    // value still applies to the next open.
    if (gzip == nullptr || gzip->TarAutoHandle() == Value)
        return;
    gzip->ChangeTarAutoHandle(Value);
    // The archive is rewired in full and its entries reloaded, since the change can alter the
    // entry list; SignalChange then tells listeners.
    WireOpenedArchive(TAbWiring::Component);
    gzip->OpenDirectory();
    SignalChange();
}
