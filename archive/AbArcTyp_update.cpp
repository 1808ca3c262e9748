// The parts of the abstract archive that only writing programs use: the log file, saving a changed
// archive, and the operations that add, freshen, replace or move entries. A read-only run opens no
// log and changes no entry, so none of this runs when entries are listed or extracted.
#include <memory>
#include <utility>

#include "archive/AbArcTyp.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbUtils.h"

namespace {

// Log line kind 6 opens a log; kinds 0 to 5 are the process types (LogKindOf).
constexpr int kLogKindOpened = 6;

}  // namespace

// ---- Logging -------------------------------------------------------------------------------------

void TAbArchive::ChangeLogging(bool Value)
{
    // Any earlier log stream is closed first, so turning logging off, or on again, never keeps the
    // old one; a log is opened only when logging is on and a log file name is set.
    logging_ = Value;
    logStream_.reset();
    if (!logging_ || logFile_.empty())
        return;
    try {
        // Creating the stream and writing its first line share one handler, so a failure of either
        // surfaces as the same EAbException.
        logStream_ = std::make_unique<TFileStream>(logFile_, fmCreate);
        WriteLogLine(archivePath_, kLogKindOpened);
    } catch (...) {
        Raise(EAbException("Error creating Log File"));
    }
}

void TAbArchive::WriteLogLine(const std::string& Name, int Kind)
{
    if (!logStream_)
        return;
    // Kinds 0 to 6 map onto the consecutive codes from AbLogAdded: kind 3 gives 313
    // (AbLogFreshened) and kind 6 gives 316 (AbLogLogging). Any other kind logs AbUnhandledEntity.
    const int32_t code = Kind >= 0 && Kind <= kLogKindOpened ? AbLogAdded + Kind : AbUnhandledEntity;
    // The whole line is written however long the name is.
    const std::string line = Name + MessageForCode(code) + DateTimeToStr(Now()) + "\r\n";
    logStream_->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

// ---- Saving ------------------------------------------------------------------------------------

void TAbArchive::WriteArchive() { Raise(EAbException("Writing archives is not supported")); }

void TAbArchive::SaveIfChanged()
{
    // An invalid archive is never written. One without changes is still written when it has no
    // entries, so Count() 0 with hasChanges_ false goes on to the write.
    if (archiveState_ == stInvalid || (!hasChanges_ && Count() > 0))
        return;
    BusyScope busy(*this);
    bool confirm = true;
    ConfirmWrite(confirm);
    if (!confirm)
        return;
    WriteArchive();
    // The flag is cleared only after WriteArchive returns, so a write that throws leaves the
    // changes pending.
    hasChanges_ = false;
    ReportWritten();
}

void TAbArchive::SaveIfPending(TAbArchiveItem* Item)
{
    // An item with a pending action causes a save before the caller changes it again; an item with
    // paNone triggers nothing.
    if (Item->PendingAction != paNone)
        SaveIfChanged();
}

// ---- Names and update operations ---------------------------------------------------------------

std::string TAbArchive::CleanName(const std::string& Name)
{
    std::string name = Name;
    // With short names on, a relative name is first joined to the base directory, so the short
    // form is taken of the full path.
    if (shortNames_) {
        const bool absolute = !name.empty() && IsSlash(name[0]);
        if (!absolute)
            name = WithTrailingBackslash(baseDirectory_) + name;
        name = ToShortPath(name);
    }
    if (storeFlags_.Contains(sfStripDrive))
        StripDrive(name);
    // Only one leading slash is dropped, after any drive is stripped: "//x" becomes "/x".
    if (!name.empty() && IsSlash(name[0]))
        name.erase(0, 1);
    if (storeFlags_.Contains(sfRemovePath))
        name = FileNamePart(name);
    if (storeFlags_.Contains(sfStripParentRefs))
        StripLeadingParents(name);
    return name;
}

std::string TAbArchive::DiskNameFor(const TAbArchiveItem& item)
{
    const std::string entryName = item.EntryName();
    std::string diskName;
    // Only a bare file name is searched for under the base directory; a name with a separator is
    // taken relative to it directly. When the search finds nothing, the disk name stays empty.
    if (storeFlags_.Contains(sfRecurse) && entryName.find_first_of("\\/") == std::string::npos) {
        // The first file of that name in the base directory or below; the search never changes
        // the current directory.
        std::vector<std::string> found;
        CollectMatchingFiles(WithTrailingBackslash(baseDirectory_) + entryName, 0, found, true);
        if (!found.empty())
            diskName = found.front();
    } else {
        diskName = baseDirectory_.empty() ? entryName : WithTrailingBackslash(baseDirectory_) + entryName;
    }
    ToBackslashes(diskName);
    return diskName;
}

void TAbArchive::NoteChange()
{
    hasChanges_ = true;
    // With saveEachChange_ set, every recorded change is written at once.
    if (saveEachChange_)
        SaveIfChanged();
}

bool TAbArchive::FreshenEntry(TAbArchiveItem* item)
{
    item->SetDiskName(DiskNameFor(*item));
    int32_t stamp = -1;
    try {
        stamp = FileAge(item->DiskName());
        // FileAge answers -1 for a missing file. Raising here sends that case through the same
        // failure report as any other error reading the time.
        if (stamp == -1)
            Raise(EAbFileNotFound());
    } catch (...) {
        TAbErrorClass errorClass = ecOther;
        int32_t errorCode = 0;
        ClassifyException(std::current_exception(), errorClass, errorCode);
        ReportItemFailure(item, poFreshen, errorClass, errorCode);
        return false;
    }
    const auto entryStamp = DosStampOf(item->DosDate(), item->DosTime());
    // The file's time equals the stored DOS date and time, so the entry is current and nothing is
    // asked or marked.
    if (stamp == entryStamp)
        return false;
    bool confirm = true;
    ConfirmProcessItem(item, poFreshen, confirm);
    if (!confirm)
        return false;
    item->PendingAction = paFreshen;
    return true;
}

bool TAbArchive::ReplaceEntry(TAbArchiveItem* item)
{
    item->SetDiskName(DiskNameFor(*item));
    bool confirm = true;
    ConfirmProcessItem(item, poReplace, confirm);
    if (!confirm)
        return false;
    item->PendingAction = paReplace;
    return true;
}

void TAbArchive::AddItem(std::unique_ptr<TAbArchiveItem> Item)
{
    RequireUsable();
    bool changed = false;
    {
        BusyScope busy(*this);
        // An entry of the same name is never added twice. sfFreshenExisting wins over
        // sfReplaceExisting when both are set, and with neither the add is reported as
        // AbDuplicateName.
        const int existing = entries_->FindInUse(Item->EntryName());
        if (existing != -1) {
            TAbArchiveItem* present = entries_->Items(existing);
            if (storeFlags_.Contains(sfFreshenExisting))
                changed = FreshenEntry(present);
            else if (storeFlags_.Contains(sfReplaceExisting))
                changed = ReplaceEntry(present);
            else
                ReportItemFailure(Item.get(), poAdd, ecArchive, AbDuplicateName);
            // The new item is not kept either way.
        } else {
            bool confirm = true;
            ConfirmProcessItem(Item.get(), poAdd, confirm);
            if (confirm) {
                Item->PendingAction = paAdd;
                // Ownership passes to the entry list only here; in every other branch the new item
                // is freed when the function returns.
                entries_->Add(std::move(Item));
                changed = true;
            }
        }
    }
    // NoteChange runs after the busy scope has closed, since it may save and SaveIfChanged opens
    // its own scope.
    if (changed)
        NoteChange();
}

void TAbArchive::MoveItem(TAbArchiveItem* Item, const std::string& NewName)
{
    RequireUsable();
    bool changed = false;
    {
        BusyScope busy(*this);
        const std::string cleaned = CleanName(NewName);
        // The duplicate check uses the cleaned name, the same form the entry will be stored under.
        if (entries_->IsNameInUse(cleaned)) {
            ReportItemFailure(Item, poMove, ecArchive, AbDuplicateName);
        } else {
            // Any pending action on the item is saved before the item is renamed and marked
            // paMove, which replaces that action.
            SaveIfPending(Item);
            bool confirm = true;
            ConfirmProcessItem(Item, poMove, confirm);
            if (confirm) {
                const int index = entries_->IndexOf(Item);
                // An item not in the entry list gets the name set on itself.
                if (index != -1)
                    entries_->ChangeName(index, cleaned);
                else
                    Item->SetEntryName(cleaned);
                Item->PendingAction = paMove;
                changed = true;
            }
        }
    }
    if (changed)
        NoteChange();
}

void TAbArchive::UpdateEntryAt(int index, bool (TAbArchive::*update)(TAbArchiveItem*))
{
    RequireUsable();
    TAbArchiveItem* item = Items(index);
    SaveIfPending(item);
    bool changed = false;
    {
        BusyScope busy(*this);
        // Called through a member pointer, so freshen and replace share the save, busy and change
        // steps. The update answers whether it marked the item.
        changed = (this->*update)(item);
    }
    if (changed)
        NoteChange();
}

void TAbArchive::FreshenAt(int Index) { UpdateEntryAt(Index, &TAbArchive::FreshenEntry); }

void TAbArchive::ReplaceAt(int Index) { UpdateEntryAt(Index, &TAbArchive::ReplaceEntry); }
