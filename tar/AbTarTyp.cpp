// Tar archives: the entry progress and clamped reading streams, and the archive that lists and
// extracts the regular files and restores the other members of a tree.
#include "tar/AbTarTyp.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"

// ---- Progress ------------------------------------------------------------------------------------

uint8_t PercentOf64(int64_t done, int64_t total)
{
    if (total <= 0)
        return 0;
    if (done >= total)
        return 100;
    while (total > std::numeric_limits<int32_t>::max()) {
        done >>= 1;
        total >>= 1;
    }
    return PercentOf(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

TAbEntryProgressStream::TAbEntryProgressStream(TStream& target, int64_t total, const TAbProgressEvent& report)
    : target_(target), total_(total), report_(report)
{
}

int32_t TAbEntryProgressStream::Write(const void* buffer, int32_t count)
{
    const int32_t put = target_.Write(buffer, count);
    if (put > 0) {
        written_ += put;
        Report(PercentOf64(written_, total_));
    }
    return put;
}

void TAbEntryProgressStream::WriteZeros(int64_t count)
{
    if (count <= 0)
        return;
    target_.WriteZeros(count);
    written_ += count;
    Report(PercentOf64(written_, total_));
}

int64_t TAbEntryProgressStream::CopyFileRange(int fd, int64_t offset, int64_t count)
{
    // Each kernel copy runs up to the chunk at which the percentage moves: the reports, and where
    // an abort stops the copy, are those of copying chunk by chunk through a buffer. With no one to
    // report to, the copy is one step.
    int64_t done = 0;
    while (done < count) {
        int64_t end = report_ ? done : count;
        while (end < count) {
            end = std::min(count, end + kTarCopyChunk);
            if (PercentOf64(written_ + (end - done), total_) != last_)
                break;
        }
        const int64_t want = end - done;
        const int64_t copied = target_.CopyFileRange(fd, offset + done, want);
        if (copied > 0) {
            done += copied;
            written_ += copied;
        }
        if (copied < want)
            break;
        Report(PercentOf64(written_, total_));
    }
    return done;
}

void TAbEntryProgressStream::Finish() { Report(100); }

void TAbEntryProgressStream::Report(uint8_t percent)
{
    if (percent == last_)
        return;
    last_ = percent;
    bool abort = false;
    if (report_)
        report_(percent, abort);
    if (abort)
        Raise(EAbUserAbort());
}

// ---- Clamped reading -----------------------------------------------------------------------------

TAbClampedReadStream::TAbClampedReadStream(std::unique_ptr<TStream> inner)
    : inner_(std::move(inner)), size_(inner_->Size())
{
    position_ = inner_->Position();
    innerPosition_ = position_;
}

bool TAbClampedReadStream::Align()
{
    if (innerPosition_ != position_)
        innerPosition_ = inner_->Seek(position_, soBeginning);
    return innerPosition_ == position_;
}

int32_t TAbClampedReadStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || !Align())
        return 0;
    // The file stream fills the whole request unless the file ends.
    const int32_t got = std::max(inner_->Read(buffer, count), 0);
    position_ += got;
    innerPosition_ = position_;
    return got;
}

int32_t TAbClampedReadStream::Write(const void* buffer, int32_t count)
{
    inner_->Seek(position_, soBeginning);
    const int32_t put = inner_->Write(buffer, count);
    position_ = inner_->Position();
    innerPosition_ = position_;
    size_ = inner_->Size();
    return put;
}

int64_t TAbClampedReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = offset;
    if (origin == soCurrent)
        target = position_ + offset;
    else if (origin == soEnd)
        target = size_ + offset;
    position_ = std::clamp<int64_t>(target, 0, size_);
    return position_;
}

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
        ExtractUnlistedItem(*entry.Item, [&] { ExtractSideEntry(entry); });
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
