// The ZIP browser: the browser that opens ZIP, tar and gzip archives and carries the ZIP settings.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbBrowse.h"
#include "zip/AbZipTyp.h"

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    using TAbBaseBrowser::TAbBaseBrowser;

    // Opens the archive: detects the kind (unless ForceKind), creates the format's archive, wires
    // it and loads its entries. EAbUnhandledType for any other kind. A missing file opens nothing.
    void SetFileName(const std::string& Value) override;
    void WireArchive() override;
    void SetOnRequestImage(TAbRequestImageEvent Value) override;
    // The open archive's entry at the index.
    virtual TAbArchiveItem* Items(int Index) const;

    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& Value);
    const TAbRequestDiskEvent& OnRequestLastDisk() const { return onRequestLastDisk_; }
    void SetOnRequestLastDisk(TAbRequestDiskEvent Value);
    const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return onRequestNthDisk_; }
    void SetOnRequestNthDisk(TAbRequestNthDiskEvent Value);
    // The open gzip archive's setting; false when no gzip archive is open.
    bool TarAutoHandle() const;
    // Stored; an open gzip archive with another setting reloads with the new one.
    void SetTarAutoHandle(bool Value);

protected:
    void WireOpenedArchive(TAbWiring Wiring);

    // The ZIP archive that is open, or none.
    TAbZipArchive* ZipArchive() const { return dynamic_cast<TAbZipArchive*>(Archive()); }

private:
    std::string password_;
    TAbRequestDiskEvent onRequestLastDisk_;
    TAbRequestNthDiskEvent onRequestNthDisk_;
    bool tarAutoHandle_ = false;
};

class TAbZipBrowser : public TAbCustomZipBrowser {
public:
    using TAbCustomZipBrowser::TAbCustomZipBrowser;
};
