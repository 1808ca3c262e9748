// Tar archives: the archive that lists and extracts the regular files and restores the other
// members of a tree.
#include "tar/AbTarTyp.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"

// ---- TAbTarArchive -------------------------------------------------------------------------------

TAbTarArchive::TAbTarArchive(const std::string& FileName, uint16_t Mode) : TAbArchive(FileName, Mode)
{
    // A tar or gzip file is one file, never a spanned set: a read at its end must find the end,
    // not ask for a next part (the base refuses that with EAbSpanningNotSupported, and a gzip file
    // would answer with itself and be read again from its start).
    std::unique_ptr<TStream> file = ExchangeStream(nullptr);
    if (auto* span = dynamic_cast<TAbSpanStream*>(file.get()))
        span->SetPlainAccess(true);
    ExchangeStream(std::make_unique<TAbClampedReadStream>(std::move(file)));
}

TAbTarWalkCache* TAbTarArchive::WalkCache() { return &walkCache_; }

std::unique_ptr<TAbArchiveItem> TAbTarArchive::NewItem(const std::string& FileName)
{
    auto item = std::make_unique<TAbTarItem>();
    item->SetEntryName(CleanName(FileName));
    item->SetDiskName(FileName);
    return item;
}

void TAbTarArchive::ReadDirectory()
{
    // One walk reads the headers; the progress of each entry, a share of the walk's total, is
    // reported as the entries then go into the list. The reports, the entries and what an abort
    // leaves are those of counting the entries first and walking a second time.
    TAbTarStreamHelper helper(Stream(), WalkCache());
    const int64_t size = Stream()->Size();
    std::vector<std::unique_ptr<TAbTarItem>> found;
    try {
        for (bool more = helper.LocateFirst(); more && helper.HeaderPosition() < size; more = helper.LocateNext()) {
            auto item = std::make_unique<TAbTarItem>();
            item->ReadTarHeader(*Stream());
            const std::string longName = helper.LongName();
            if (!longName.empty())
                item->SetLongName(longName);
            item->SetPaxValues(helper.ListedSize(), helper.EntryMtime());
            item->PendingAction = paNone;
            found.push_back(std::move(item));
        }
    } catch (...) {
        Raise(EAbException("Invalid Item"));
    }
    // The members that are no entries are kept for a tree and for their failure lines; the
    // stream stays where the walk left it.
    sideEntries_.clear();
    filesByName_.clear();
    const int64_t walkEnd = Stream()->Position();
    for (const TAbTarUnlisted& member : helper.Unlisted()) {
        auto item = std::make_unique<TAbTarItem>();
        Stream()->Seek(member.HeaderPosition, soBeginning);
        item->ReadTarHeader(*Stream());
        if (!member.LongName.empty())
            item->SetLongName(member.LongName);
        // A link holds no data, whatever its size field says; its size is its target's.
        item->SetPaxValues(static_cast<int64_t>(member.LinkTarget.size()), member.Mtime);
        sideEntries_.push_back({member.Kind, std::move(item), member.LinkTarget, member.Before});
    }
    Stream()->Seek(walkEnd, soBeginning);
    const auto total = static_cast<int64_t>(found.size());
    Entries().Reserve(static_cast<int>(std::min<int64_t>(Entries().Count() + total, INT32_MAX)));
    for (int64_t count = 1; count <= total; ++count) {
        Entries().Add(std::move(found[static_cast<size_t>(count - 1)]));
        ReportLoadStep(static_cast<uint8_t>(count * 100 / total));
    }
    ReportLoadDone();
}

void TAbTarArchive::UnpackToStream(int Index, TStream* Stream)
{
    TAbTarStreamHelper helper(this->Stream(), WalkCache());
    if (!helper.LocateEntryData(Index))
        Raise(Exception("Index out of range"));
    helper.ExtractData(*Stream);
}

void TAbTarArchive::UnpackToFile(int Index, const std::string& NewName)
{
    TAbArchiveItem* item = Entries().Items(Index);
    const auto* tarItem = dynamic_cast<const TAbTarItem*>(item);
    const int64_t total = tarItem ? tarItem->DataSize() : item->FullSize();
    WriteEntryFile(Index, NewName, *item, total, UnixModeToDosAttributes(item->HostAttributes()));
}

void TAbTarArchive::WriteEntryFile(int Index, const std::string& NewName, TAbArchiveItem& Item, int64_t Total,
                                   uint32_t Attributes)
{
    ExtractEntryToFile(*this, Item, NewName, Attributes, [&](TStream& output) {
        TAbEntryProgressStream progress(output, Total, OnEntryProgress);
        UnpackToStream(Index, &progress);
        progress.Finish();
    });
}

void TAbTarArchive::ExtractUnlistedEntries(int Before, const std::string& Masks, const std::string& ExcludeMasks)
{
    if (Before == 0) {
        nextSideEntry_ = 0;
        madeHardLinks_.clear();
    }
    const bool restorePaths = ExtractOptions().Contains(eoRestorePath);
    for (; nextSideEntry_ < sideEntries_.size() && sideEntries_[nextSideEntry_].Before <= Before; ++nextSideEntry_) {
        TAbTarSideEntry& entry = sideEntries_[nextSideEntry_];
        if (entry.Kind == TAbTarUnlistedKind::DamagedHeader) {
            // Whatever the masks: the member it was may have been one of those asked for.
            ReportItemFailure(entry.Item.get(), poExtract, ecDamagedData, dmHeader);
            continue;
        }
        if (!IsEntrySelected(*entry.Item, Masks, ExcludeMasks, restorePaths))
            continue;
        // Flat, a directory names no file and is passed over quietly.
        if (entry.Kind == TAbTarUnlistedKind::Directory && !restorePaths)
            continue;
        ProcessItem(*entry.Item, [&] { ExtractSideEntry(entry); });
    }
}

void TAbTarArchive::ExtractSideEntry(TAbTarSideEntry& entry)
{
    TAbTarItem& item = *entry.Item;
    const std::string name = item.EntryName();
    switch (entry.Kind) {
    case TAbTarUnlistedKind::Directory: ExtractDirectoryEntry(*this, item, name); break;
    case TAbTarUnlistedKind::SymbolicLink:
        ExtractLinkEntry(*this, item, name, [&](TStream& output) {
            output.WriteBuffer(entry.LinkTarget.data(), static_cast<int32_t>(entry.LinkTarget.size()));
            bool abort = false;
            ReportItemProgress(&item, 100, abort);
        });
        break;
    case TAbTarUnlistedKind::HardLink: {
        if (!ExtractOptions().Contains(eoRestorePath))
            Raise(EAbLinkRefused(lrHardLink));
        TAbOutputTarget source;
        if (!FindHardLinkSource(entry, source))
            Raise(EAbLinkRefused(lrHardLinkTarget));
        ExtractHardLinkEntry(*this, item, name, source);
        madeHardLinks_.insert(name);
        break;
    }
    case TAbTarUnlistedKind::DamagedHeader: break;
    }
}

bool TAbTarArchive::FindHardLinkSource(const TAbTarSideEntry& entry, TAbOutputTarget& Source)
{
    const std::string& target = entry.LinkTarget;
    bool written = madeHardLinks_.count(target) > 0;
    if (!written) {
        // Made once, when a run meets its first hard link: most archives have none.
        if (filesByName_.empty())
            for (int i = 0; i < Count(); ++i)
                filesByName_[Items(i)->EntryName()].push_back(i);
        if (const auto at = filesByName_.find(target); at != filesByName_.end())
            for (const int index : at->second)
                written = written || (index < entry.Before && WroteFile(index));
    }
    return written && OutputTargetOf(*this, target, Source);
}

void TAbTarArchive::VerifyEntry(int Index)
{
    TAbTarStreamHelper helper(Stream(), WalkCache());
    helper.LocateItem(Index);
    if (CheckTar(*Stream()) != akTar)
        Raise(EAbException("Invalid Tar"));
}
