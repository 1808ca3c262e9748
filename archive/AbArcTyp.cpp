// Archive entries and the entry list with its name hash.
#include "archive/AbArcTyp.h"

#include <algorithm>
#include <utility>

#include "platform/Exceptions.h"

namespace {

// Names compare equal when they differ only in the case of "a" to "z".
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

// Blanks and control characters around a mask of a list.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

bool AnyMaskOf(const std::string& Masks, const std::function<bool(const std::string& Mask)>& visit)
{
    size_t p = 0;
    while (p < Masks.size()) {
        size_t end = Masks.find(';', p);
        if (end == std::string::npos)
            end = Masks.size();
        size_t first = p;
        size_t last = end;
        while (first < last && IsTrimmed(Masks[first]))
            ++first;
        while (last > first && IsTrimmed(Masks[last - 1]))
            --last;
        p = end + 1;
        if (visit(Masks.substr(first, last - first)))
            return true;
    }
    return false;
}

// ---- TAbArchiveItem ------------------------------------------------------------------------------

std::string TAbArchiveItem::DiskName() const
{
    if (diskName_)
        return *diskName_;
    if (!diskNameFromEntry_)
        return std::string();
    std::string name = EntryName();
    ToBackslashes(name);
    return name;
}

void TAbArchiveItem::SetDiskName(const std::string& value)
{
    diskNameFromEntry_ = false;
    if (value.empty())
        diskName_.reset();
    else
        diskName_ = std::make_unique<std::string>(value);
}

void TAbArchiveItem::FixDiskName()
{
    if (diskNameFromEntry_)
        SetDiskName(DiskName());
}

void TAbArchiveItem::SetEntryName(const std::string& value)
{
    FixDiskName();
    entryName_.Assign(value);
}

void TAbArchiveItem::SetEntryNameBytes(const TAbPackedBytes& value)
{
    FixDiskName();
    entryName_ = value;
}

bool TAbArchiveItem::MatchesMask(const std::string& Mask) const
{
    // "*", the mask of a run that names no entries, takes every name with a file-name part: no
    // need for the copies the general match makes.
    if (Mask == "*") {
        const std::string name = EntryName();
        return !name.empty() && !IsSlash(name.back());
    }
    std::string mask = Mask;
    ToBackslashes(mask);
    // A drive ("C:") or server share ("\\server\share") and the "\" behind it are dropped.
    std::string drive, directory, fileName;
    SplitFileMask(mask, drive, directory, fileName);
    std::string name = EntryName();
    ToBackslashes(name);
    return NameMatchesMask(name, directory + fileName);
}

bool TAbArchiveItem::MatchesMaskList(const std::string& Masks) const
{
    return AnyMaskOf(Masks, [this](const std::string& mask) { return MatchesMask(mask); });
}

TDateTime TAbArchiveItem::LastModified() const
{
    const auto stamp = static_cast<uint32_t>(DosStamp());
    return DosStampToDateTime(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp));
}

// ---- TAbArchiveList ------------------------------------------------------------------------------

TAbArchiveList::~TAbArchiveList() = default;

uint32_t TAbArchiveList::NameHash(const std::string& Name)
{
    // ELF hash over the upper-cased name. Names are byte strings on this host; only the ASCII
    // letters are folded, which is all that equal names can differ in.
    uint32_t h = 0;
    for (char c : Name) {
        h = (h << 4) + static_cast<uint8_t>(UpperAscii(c));
        const uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h % kBucketCount;
}

void TAbArchiveList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count()) [[unlikely]]
        RaiseListIndexError(index);
}

TAbArchiveItem* TAbArchiveList::Items(int Index) const
{
    CheckIndex(Index);
    return items_[static_cast<size_t>(Index)].get();
}

void TAbArchiveList::Link(TAbArchiveItem* item)
{
    TAbArchiveItem*& head = buckets_[NameHash(item->EntryName())];
    item->hashNext_ = head;
    head = item;
}

void TAbArchiveList::Unlink(TAbArchiveItem* item)
{
    const auto unlinkFrom = [item](TAbArchiveItem*& head) {
        for (TAbArchiveItem** link = &head; *link != nullptr; link = &(*link)->hashNext_) {
            if (*link == item) {
                *link = item->hashNext_;
                item->hashNext_ = nullptr;
                return true;
            }
        }
        return false;
    };
    if (unlinkFrom(buckets_[NameHash(item->EntryName())]))
        return;
    // An entry renamed behind the list's back sits in the chain of its old name. Freeing it while a
    // chain still points to it would leave a dangling link, so look in every chain.
    for (TAbArchiveItem*& head : buckets_)
        if (unlinkFrom(head))
            return;
}

int TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> Item)
{
    BX_ASSERT(Item != nullptr, "TAbArchiveList.Add");
    Link(Item.get());
    items_.push_back(std::move(Item));
    return Count() - 1;
}

void TAbArchiveList::Delete(int Index)
{
    CheckIndex(Index);
    Unlink(items_[static_cast<size_t>(Index)].get());
    items_.erase(items_.begin() + Index);
}

int TAbArchiveList::IndexOf(const TAbArchiveItem* Item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == Item)
            return static_cast<int>(i);
    return -1;
}

int TAbArchiveList::Find(const std::string& Name) const
{
    for (const TAbArchiveItem* item = buckets_[NameHash(Name)]; item != nullptr; item = item->hashNext_)
        if (SameName(item->EntryName(), Name))
            return IndexOf(item);
    return -1;
}

int TAbArchiveList::FindInUse(const std::string& Name) const
{
    for (const TAbArchiveItem* item = buckets_[NameHash(Name)]; item != nullptr; item = item->hashNext_)
        if (SameName(item->EntryName(), Name) && item->PendingAction != paDelete)
            return IndexOf(item);
    return -1;
}

void TAbArchiveList::ChangeName(int Index, const std::string& NewName)
{
    TAbArchiveItem* item = Items(Index);
    Unlink(item);
    item->SetEntryName(NewName);
    Link(item);
}

void TAbArchiveList::Clear()
{
    items_.clear();
    buckets_.fill(nullptr);
}
