// The walk over a tar stream's headers: long names, pax values, sparse maps, damaged headers and
// the members that are no entries; the copy of an entry's data.
#include "tar/AbTarTyp.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "platform/Exceptions.h"

namespace {

// Long-name records larger than this are read only this far: no real name comes near it, and a
// damaged size field must not make the reader allocate gigabytes.
constexpr int64_t kMaxRecordData = 1 << 20;


std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

// ---- The walker ----------------------------------------------------------------------------------

std::shared_ptr<const TAbTarSparse> TAbTarWalkCache::SparseAt(size_t index) const
{
    const auto at = std::lower_bound(Sparse.begin(), Sparse.end(), index,
                                     [](const auto& entry, size_t wanted) { return entry.first < wanted; });
    return at != Sparse.end() && at->first == index ? at->second : nullptr;
}

void TAbTarWalkCache::Bind(TStream* stream)
{
    const int64_t size = stream->Size();
    if (stream == stream_ && size == size_)
        return;
    stream_ = stream;
    size_ = size;
    Headers.clear();
    Sizes.clear();
    Sparse.clear();
    Global = {};
    Complete = false;
    EndHeader = 0;
    EndPosition = 0;
}

TAbTarStreamHelper::TAbTarStreamHelper(TStream* AStream, TAbTarWalkCache* Cache)
    : TAbArchiveStreamHelper(AStream), cache_(Cache)
{
    if (cache_)
        cache_->Bind(AStream);
}

int TAbTarStreamHelper::ReadBlockAt(int64_t pos)
{
    header_.fill(0);
    headerPos_ = pos;
    got_ = 0;
    // Seeking past the end is not allowed on every stream; there is nothing to read there anyway.
    if (pos >= 0 && pos < StreamSize() && Stream().Seek(pos, soBeginning) == pos)
        got_ = ReadUpTo(Stream(), header_.data(), kTarBlockSize);
    sparseBlocks_ = 0;
    if (*FieldOf(header_, kTarLinkflag) == kTarTypeGnuSparse && header_[kTarGnuIsExtended] != 0) {
        // Each extension block says whether another follows; one that the stream ends inside
        // still counts, which puts the next header past the end.
        for (uint8_t more = 1; more != 0;) {
            const int64_t block = pos + kTarBlockSize * (1 + sparseBlocks_++);
            const int64_t flag = block + kTarSparseBlockIsExtended;
            if (flag >= streamSize_ || Stream().Seek(flag, soBeginning) != flag || ReadUpTo(Stream(), &more, 1) != 1)
                break;
        }
        Stream().Seek(pos + got_, soBeginning);
    }
    return got_;
}

int64_t TAbTarStreamHelper::StreamSize()
{
    if (streamSize_ < 0)
        streamSize_ = Stream().Size();
    return streamSize_;
}

int64_t TAbTarStreamHelper::DataSize() const { return ParseTarSize(FieldOf(header_, kTarSize), kTarSize.Width); }

bool TAbTarStreamHelper::IsRegular() const
{
    const uint8_t type = *FieldOf(header_, kTarLinkflag);
    return type == kTarTypeRegular || type == kTarTypeOldRegular || type == kTarTypeGnuSparse;
}

int64_t TAbTarStreamHelper::EntrySize() const
{
    // Records for the next header keep their own size; pax values are for the entry after them.
    const uint8_t type = *FieldOf(header_, kTarLinkflag);
    if (!TarTypeIsExtension(type)) {
        if (paxEntry_.Size)
            return *paxEntry_.Size;
        if (paxGlobal_.Size)
            return *paxGlobal_.Size;
    }
    return DataSize();
}

int64_t TAbTarStreamHelper::ListedSize() const
{
    return sparse_ ? std::max<int64_t>(sparse_->RealSize, 0) : EntrySize();
}

std::shared_ptr<const TAbTarSparse> TAbTarStreamHelper::SparseMap()
{
    if (*FieldOf(header_, kTarLinkflag) == kTarTypeGnuSparse) {
        auto sparse = std::make_shared<TAbTarSparse>();
        sparse->RealSize = ParseTarSize(FieldOf(header_, kTarGnuRealSize), kTarGnuRealSize.Width);
        sparse->Bad = sparse->RealSize < 0;
        // The header's entries, then those of each extension block, each list ending at an entry
        // whose offset field is empty.
        TAbTarBlock block = header_;
        int at = kTarGnuSparseMap;
        int entries = kTarGnuSparseEntries;
        for (int64_t next = 0;; ++next) {
            for (int i = 0; i < entries && block[at + 24 * i] != 0; ++i) {
                const int64_t offset = ParseTarSize(block.data() + at + 24 * i, 12);
                const int64_t length = ParseTarSize(block.data() + at + 24 * i + 12, 12);
                sparse->Bad = sparse->Bad || offset < 0 || length < 0;
                sparse->Pieces.emplace_back(offset, length);
            }
            if (next == sparseBlocks_)
                break;
            const int64_t pos = headerPos_ + kTarBlockSize * (1 + next);
            block.fill(0);
            if (Stream().Seek(pos, soBeginning) != pos || ReadUpTo(Stream(), block.data(), kTarBlockSize) != kTarBlockSize) {
                sparse->Bad = true;
                break;
            }
            at = 0;
            entries = kTarSparseBlockEntries;
        }
        return sparse;
    }
    const TAbPaxValues& pax = paxEntry_;
    if (!pax.SparseMajor && !pax.SparseSize && pax.SparseOffsets.empty() && pax.SparseLengths.empty())
        return nullptr;
    auto sparse = std::make_shared<TAbTarSparse>();
    sparse->MapInData = pax.SparseMajor == 1;
    sparse->Bad = pax.SparseMapBad || (pax.SparseMajor && *pax.SparseMajor != 1) ||
                  pax.SparseOffsets.size() != pax.SparseLengths.size();
    for (size_t i = 0; i < std::min(pax.SparseOffsets.size(), pax.SparseLengths.size()); ++i)
        sparse->Pieces.emplace_back(pax.SparseOffsets[i], pax.SparseLengths[i]);
    sparse->RealSize = pax.SparseSize.value_or(EntrySize());
    return sparse;
}

std::optional<int64_t> TAbTarStreamHelper::EntryMtime() const
{
    return paxEntry_.Mtime ? paxEntry_.Mtime : paxGlobal_.Mtime;
}

int64_t TAbTarStreamHelper::NextHeaderPosition() const
{
    const int64_t data = TarTypeHoldsData(*FieldOf(header_, kTarLinkflag)) ? EntrySize() : 0;
    return headerPos_ + kTarBlockSize * (1 + sparseBlocks_) + RoundUpToBlock(data);
}

std::string TAbTarStreamHelper::ReadRecordData()
{
    const int64_t dataPos = headerPos_ + kTarBlockSize;
    const int64_t available = std::max<int64_t>(StreamSize() - dataPos, 0);
    const int64_t size = DataSize();
    std::string data(static_cast<size_t>(std::min({size, available, kMaxRecordData})), '\0');
    if (!data.empty() && Stream().Seek(dataPos, soBeginning) == dataPos)
        data.resize(static_cast<size_t>(ReadUpTo(Stream(), data.data(), static_cast<int32_t>(data.size()))));
    return data;
}

void TAbTarStreamHelper::AbsorbSkipped()
{
    const uint8_t type = *FieldOf(header_, kTarLinkflag);
    switch (type) {
    case kTarTypeGnuLongName: gnuLongName_ = UpToZero(ReadRecordData()); break;
    case kTarTypePaxHeader:
    case kTarTypeSolarisPax:
        // Of several extended headers in a row only the last one speaks for the entry.
        paxEntry_ = {};
        ParsePaxRecords(ReadRecordData(), paxEntry_);
        break;
    case kTarTypePaxGlobal: ParsePaxRecords(ReadRecordData(), paxGlobal_); break;
    case kTarTypeGnuLongLink: gnuLongLink_ = UpToZero(ReadRecordData()); break;
    case kTarTypeHardLink:
    case kTarTypeSymbolicLink:
    case kTarTypeDirectory:
        NoteUnlisted(type == kTarTypeHardLink      ? TAbTarUnlistedKind::HardLink
                     : type == kTarTypeSymbolicLink ? TAbTarUnlistedKind::SymbolicLink
                                                    : TAbTarUnlistedKind::Directory);
        ForgetNames();
        break;
    default:
        // A device or FIFO used up the names meant for it.
        ForgetNames();
        break;
    }
}

void TAbTarStreamHelper::ForgetNames()
{
    gnuLongName_.clear();
    gnuLongLink_.clear();
    paxEntry_ = {};
}

void TAbTarStreamHelper::NoteUnlisted(TAbTarUnlistedKind kind)
{
    std::string target;
    if (kind == TAbTarUnlistedKind::SymbolicLink || kind == TAbTarUnlistedKind::HardLink) {
        if (paxEntry_.LinkPath && !paxEntry_.LinkPath->empty())
            target = *paxEntry_.LinkPath;
        else if (!gnuLongLink_.empty())
            target = gnuLongLink_;
        else
            target = FieldText(header_, kTarLinkname);
    }
    unlisted_.push_back({kind, headerPos_, LongName(), std::move(target), EntryMtime(), found_});
}

namespace {

bool IsZeroBlock(const TAbTarBlock& block)
{
    return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

void TAbTarStreamHelper::SkipToRegular()
{
    bool damaged = false;
    while (got_ >= kTarHeaderSize) {
        const bool holds = TarHeaderChecksumHolds(header_);
        // An empty name ends the archive; among the blocks after a damaged header only a block
        // of zeros or a sound header does.
        if (header_[0] == 0 && (holds || !damaged || IsZeroBlock(header_)))
            return;
        if (!holds) {
            // The records before it were meant for it; what follows may be its data. One note for
            // the whole run of blocks that are no header, then on block by block.
            if (!damaged)
                NoteUnlisted(TAbTarUnlistedKind::DamagedHeader);
            damaged = true;
            ForgetNames();
            ReadBlockAt(headerPos_ + kTarBlockSize);
            continue;
        }
        damaged = false;
        if (!HeaderRead() || IsRegular())
            return;
        const int64_t next = NextHeaderPosition();
        AbsorbSkipped();
        ReadBlockAt(next);
    }
}

std::string TAbTarStreamHelper::LongName() const
{
    if (paxEntry_.SparseName && !paxEntry_.SparseName->empty())
        return *paxEntry_.SparseName;
    if (paxEntry_.Path && !paxEntry_.Path->empty())
        return *paxEntry_.Path;
    if (!gnuLongName_.empty())
        return gnuLongName_;
    return paxGlobal_.Path.value_or(std::string());
}

void TAbTarStreamHelper::NoteFound()
{
    ++found_;
    sparse_ = SparseMap();
    Stream().Seek(headerPos_, soBeginning);
    if (!walking_ || !cache_)
        return;
    ++index_;
    if (static_cast<size_t>(index_) == cache_->Headers.size()) {
        cache_->Headers.push_back(headerPos_);
        cache_->Sizes.push_back(EntrySize());
        if (sparse_)
            cache_->Sparse.emplace_back(cache_->Headers.size() - 1, sparse_);
        cache_->Global = paxGlobal_;
    }
}

void TAbTarStreamHelper::NoteEnd(int64_t position)
{
    // A walk that finds no header leaves the stream where its last 345-byte read ended, or, for
    // the first header, 345 bytes before that.
    position = std::max<int64_t>(position, 0);
    Stream().Seek(position, soBeginning);
    if (walking_ && cache_) {
        cache_->Complete = true;
        cache_->EndHeader = headerPos_;
        cache_->EndPosition = position;
    }
    walking_ = false;
}

bool TAbTarStreamHelper::LocateFirst()
{
    ForgetNames();
    paxGlobal_ = {};
    found_ = 0;
    unlisted_.clear();
    walking_ = true;
    index_ = -1;
    return WalkToRegular(0, true);
}

bool TAbTarStreamHelper::LocateNext()
{
    // The names and pax values before the current header were its own.
    const int64_t after = NextHeaderPosition();
    ForgetNames();
    return WalkToRegular(after, false);
}

bool TAbTarStreamHelper::WalkToRegular(int64_t position, bool first)
{
    ReadBlockAt(position);
    // An empty name ends the archive here too: a tar of directories only, or of nothing but its
    // end marker, has no entries.
    SkipToRegular();
    if (HeaderRead() && header_[0] != 0 && IsRegular()) {
        NoteFound();
        return true;
    }
    NoteEnd(first ? headerPos_ + got_ - kTarHeaderSize : headerPos_ + std::min(got_, kTarHeaderSize));
    return false;
}

bool TAbTarStreamHelper::LocateItem(int Index)
{
    // A negative index answers like 0: the walk from the start makes no further steps.
    const int target = std::max(Index, 0);
    if (!cache_) {
        bool found = LocateFirst();
        for (int i = 0; found && i < target; ++i)
            found = LocateNext();
        return found;
    }
    std::vector<int64_t>& headers = cache_->Headers;
    if (static_cast<size_t>(target) < headers.size()) {
        ReadBlockAt(headers[static_cast<size_t>(target)]);
        paxEntry_ = {};
        paxEntry_.Size = cache_->Sizes[static_cast<size_t>(target)];
        sparse_ = cache_->SparseAt(static_cast<size_t>(target));
        walking_ = false;
        Stream().Seek(headerPos_, soBeginning);
        return true;
    }
    if (cache_->Complete) {
        ReadBlockAt(cache_->EndHeader);
        walking_ = false;
        Stream().Seek(cache_->EndPosition, soBeginning);
        return false;
    }
    // Go on from the last regular file found so far; only the names depend on what came before it.
    bool found;
    if (headers.empty()) {
        found = LocateFirst();
    } else {
        ReadBlockAt(headers.back());
        ForgetNames();
        paxEntry_.Size = cache_->Sizes.back();
        paxGlobal_ = cache_->Global;
        walking_ = true;
        index_ = static_cast<int>(headers.size()) - 1;
        found = true;
    }
    while (found && index_ < target)
        found = LocateNext();
    return found;
}

int TAbTarStreamHelper::ItemTotal()
{
    if (cache_) {
        LocateItem(std::numeric_limits<int>::max());
        return static_cast<int>(cache_->Headers.size());
    }
    int total = 0;
    for (bool found = LocateFirst(); found; found = LocateNext())
        ++total;
    return total;
}

bool TAbTarStreamHelper::LocateEntryData(int Index)
{
    const bool found = LocateItem(Index);
    Stream().Seek(headerPos_ + kTarLinkname.Offset, soBeginning);
    return found;
}

namespace {

// Below this, a copy through the buffer costs less than setting up the kernel's copy (and the
// bytes are often in the read buffer already).
constexpr int64_t kKernelCopyLeast = 256 * 1024;
// The largest block of a copy through memory: twice what cp moves per call.
constexpr int64_t kCopyBlock = 256 * 1024;

// Copies `count` bytes from `from` (an archive of `fromSize` bytes) at `position` to `to`; a
// stream that ends early raises the read error. Large runs between regular files are copied by
// the kernel; what it leaves (all of it on file systems that cannot, the rest when the archive
// ends early) goes through a buffer.
void CopyData(TStream& from, int64_t fromSize, int64_t position, int64_t count, TStream& to)
{
    // The kernel is asked for no more than the archive holds: a header's size is the archive's
    // word, and a progress stream plans its steps over the whole of what it is asked to copy.
    const int64_t held = std::min(count, fromSize - position);
    int fd = -1;
    int64_t offset = 0;
    if (held >= kKernelCopyLeast && from.FileRangeAt(position, fd, offset)) {
        const int64_t copied = to.CopyFileRange(fd, offset, held);
        position += copied;
        count -= copied;
    }
    if (count <= 0)
        return;
    // A header in the archive's last block has no data behind it, and not every stream can be
    // positioned past its end: that is a copy that ends early.
    if (from.Seek(position, soBeginning) != position)
        Raise(EReadError(SReadError));
    // Most entries are small: their copy needs no buffer on the heap. A larger run that the kernel
    // did not copy (another file system, a pipe) moves in blocks of up to kCopyBlock, fewer system
    // calls than cp makes; the progress stream still reports as a chunk-by-chunk copy does.
    uint8_t small[kEntryCopyChunk];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* buffer = small;
    int64_t size = sizeof small;
    if (count > size) {
        size = std::min(count, kCopyBlock);
        large = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
        buffer = large.get();
    }
    while (count > 0) {
        const auto step = static_cast<int32_t>(std::min(count, size));
        from.ReadBuffer(buffer, step);
        to.WriteBuffer(buffer, step);
        count -= step;
    }
}

[[noreturn]] void RaiseBadSparseMap() { Raise(EReadError(SReadError)); }

// Format 1.0's map at the data start: decimal numbers, each ending in a newline (the count of
// pieces, then each piece's offset and length), padded with zeros to a whole block. Every number
// takes at least two bytes, which bounds the count by the data there is.
std::vector<std::pair<int64_t, int64_t>> ReadSparseMapInData(TStream& from, int64_t position, int64_t stored,
                                                             int64_t& mapBytes)
{
    if (from.Seek(position, soBeginning) != position)
        RaiseBadSparseMap();
    int64_t used = 0;
    auto number = [&]() {
        int64_t n = 0;
        int digits = 0;
        for (uint8_t c = 0;;) {
            if (used >= stored || from.Read(&c, 1) != 1)
                RaiseBadSparseMap();
            ++used;
            if (c == '\n' && digits > 0)
                return n;
            if (c < '0' || c > '9' || ++digits > 18)
                RaiseBadSparseMap();
            n = n * 10 + (c - '0');
        }
    };
    const int64_t count = number();
    if (count > (stored - used) / 4)
        RaiseBadSparseMap();
    std::vector<std::pair<int64_t, int64_t>> pieces;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t offset = number();
        pieces.emplace_back(offset, number());
    }
    mapBytes = RoundUpToBlock(used);
    if (mapBytes > stored)
        RaiseBadSparseMap();
    return pieces;
}

}  // namespace

void TAbTarStreamHelper::ExtractSparse(TStream& Stream, int64_t dataPos, int64_t stored)
{
    if (sparse_->Bad)
        RaiseBadSparseMap();
    std::vector<std::pair<int64_t, int64_t>> fromData;
    const std::vector<std::pair<int64_t, int64_t>>* pieces = &sparse_->Pieces;
    if (sparse_->MapInData) {
        int64_t mapBytes = 0;
        fromData = ReadSparseMapInData(this->Stream(), dataPos, stored, mapBytes);
        pieces = &fromData;
        dataPos += mapBytes;
        stored -= mapBytes;
    }
    // The pieces must come in order inside the real size, and the stored data must hold them all,
    // before anything is written.
    const int64_t realSize = sparse_->RealSize;
    int64_t end = 0;
    int64_t total = 0;
    for (const auto& [offset, length] : *pieces) {
        if (offset < end || offset > realSize || length > realSize - offset || length > stored - total)
            RaiseBadSparseMap();
        end = offset + length;
        total += length;
    }
    end = 0;
    for (const auto& [offset, length] : *pieces) {
        Stream.WriteZeros(offset - end);
        CopyData(this->Stream(), StreamSize(), dataPos, length, Stream);
        dataPos += length;
        end = offset + length;
    }
    Stream.WriteZeros(realSize - end);
}

void TAbTarStreamHelper::ExtractData(TStream& Stream)
{
    const int64_t dataPos = headerPos_ + kTarBlockSize * (1 + sparseBlocks_);
    if (sparse_)
        ExtractSparse(Stream, dataPos, EntrySize());
    else
        CopyData(this->Stream(), StreamSize(), dataPos, EntrySize(), Stream);
    this->Stream().Seek(headerPos_ + kTarLinkname.Offset, soBeginning);
}

void TAbTarStreamHelper::SaveItem(TStream& Stream)
{
    const int64_t size = Stream.Size();
    if (size > 0)
        this->Stream().CopyFrom(Stream, 0);
    const TAbTarBlock zeros{};
    this->Stream().WriteBuffer(zeros.data(), RoundUpToBlock(size) - size);
    streamSize_ = -1;
}

void TAbTarStreamHelper::SaveTrailer()
{
    const TAbTarBlock zeros{};
    Stream().WriteBuffer(zeros.data(), kTarBlockSize);
    streamSize_ = -1;
}
