// Tar archives: header fields, recognition, entries, the header walker and the archive.
#include "tar/AbTarTyp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "util/AbUtils.h"

namespace {

const uint8_t* FieldOf(const TAbTarBlock& block, TAbTarField field) { return block.data() + field.Offset; }
uint8_t* FieldOf(TAbTarBlock& block, TAbTarField field) { return block.data() + field.Offset; }

// A text field up to its first zero byte.
std::string FieldText(const TAbTarBlock& block, TAbTarField field)
{
    const uint8_t* p = FieldOf(block, field);
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(field.Width)));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : field.Width);
}

bool FieldEquals(const TAbTarBlock& block, TAbTarField field, const char* bytes, size_t count)
{
    return std::memcmp(FieldOf(block, field), bytes, count) == 0;
}

// Long-name records larger than this are read only this far: no real name comes near it, and a
// damaged size field must not make the reader allocate gigabytes.
constexpr int64_t kMaxRecordData = 1 << 20;

// A pax number: decimal digits, for a time also a sign and a fraction (dropped, rounding down as
// the seconds before 1970 count). Digits past what 64 bits hold saturate: such a size is refused
// later and such a time clamps anyway. No digits is no number.
std::optional<int64_t> PaxNumber(const std::string& text, bool isTime)
{
    size_t i = 0;
    const bool negative = isTime && !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    const size_t digitsStart = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (text[i] - '0');
    if (i == digitsStart)
        return std::nullopt;
    bool fraction = false;
    if (isTime && i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            fraction = fraction || text[i] != '0';
    }
    if (i != text.size())
        return std::nullopt;
    return negative ? -value - (fraction ? 1 : 0) : value;
}

// A count or size of a sparse map: a pax number that a stream could hold, else `bad` is set.
int64_t PaxCount(const std::string& text, bool& bad)
{
    const std::optional<int64_t> n = PaxNumber(text, false);
    if (!n || *n > kTarMostSize) {
        bad = true;
        return 0;
    }
    return *n;
}

std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

void ParsePaxRecords(const std::string& data, TAbPaxValues& values)
{
    size_t p = 0;
    while (p < data.size()) {
        size_t q = p;
        uint64_t length = 0;
        while (q < data.size() && data[q] >= '0' && data[q] <= '9' && length <= data.size())
            length = length * 10 + static_cast<uint64_t>(data[q++] - '0');
        if (q == p || q >= data.size() || data[q] != ' ' || length > data.size() - p || p + length <= q + 1)
            break;
        const size_t end = p + static_cast<size_t>(length);
        const size_t keyStart = q + 1;
        const size_t equals = data.find('=', keyStart);
        if (equals == std::string::npos || equals >= end)
            break;
        size_t valueEnd = end;
        if (data[valueEnd - 1] == '\n')
            --valueEnd;
        const std::string key = data.substr(keyStart, equals - keyStart);
        std::string value = data.substr(equals + 1, valueEnd - (equals + 1));
        if (key == "path") {
            values.Path = std::move(value);
        } else if (key == "linkpath") {
            values.LinkPath = std::move(value);
        } else if (key == "size") {
            if (const std::optional<int64_t> size = PaxNumber(value, false))
                values.Size = *size > kTarMostSize ? -1 : *size;
        } else if (key == "mtime") {
            if (const std::optional<int64_t> mtime = PaxNumber(value, true))
                values.Mtime = mtime;
        } else if (key == "GNU.sparse.name") {
            values.SparseName = std::move(value);
        } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
            values.SparseSize = PaxCount(value, values.SparseMapBad);
        } else if (key == "GNU.sparse.major") {
            values.SparseMajor = PaxCount(value, values.SparseMapBad);
        } else if (key == "GNU.sparse.offset") {
            values.SparseOffsets.push_back(PaxCount(value, values.SparseMapBad));
        } else if (key == "GNU.sparse.numbytes") {
            values.SparseLengths.push_back(PaxCount(value, values.SparseMapBad));
        } else if (key == "GNU.sparse.map") {
            // "offset,length,offset,length,..."
            size_t at = 0;
            for (bool isOffset = true; at <= value.size(); isOffset = !isOffset) {
                const size_t comma = std::min(value.find(',', at), value.size());
                const int64_t n = PaxCount(value.substr(at, comma - at), values.SparseMapBad);
                (isOffset ? values.SparseOffsets : values.SparseLengths).push_back(n);
                at = comma + 1;
            }
        }
        p = end;
    }
}

// ---- Header fields -------------------------------------------------------------------------------

int64_t ParseOctal64(const uint8_t* field, int width)
{
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    uint64_t value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    return static_cast<int64_t>(value);
}

int64_t ParseTarSize(const uint8_t* field, int width)
{
    constexpr uint8_t kBase256 = 0x80;
    constexpr uint8_t kNegative = 0x40;
    if ((field[0] & kBase256) == 0)
        return ParseOctal64(field, width);
    if ((field[0] & kNegative) != 0)
        return -1;
    uint64_t value = field[0] & 0x3F;
    for (int i = 1; i < width; ++i) {
        if (value > static_cast<uint64_t>(kTarMostSize) >> 8)
            return -1;
        value = (value << 8) | field[i];
    }
    return value > static_cast<uint64_t>(kTarMostSize) ? -1 : static_cast<int64_t>(value);
}

int64_t ParseTarTime(const uint8_t* field, int width)
{
    constexpr uint8_t kBase256 = 0x80;
    constexpr uint8_t kNegative = 0x40;
    if ((field[0] & kBase256) == 0)
        return ParseOctal64(field, width);
    // Two's complement over the field's bits below the marker bit: a negative number starts
    // with ones.
    const bool negative = (field[0] & kNegative) != 0;
    uint64_t value = negative ? ~uint64_t{0} : 0;
    value = (value << 7) | (field[0] & 0x7F);
    for (int i = 1; i < width; ++i) {
        const uint64_t top = value >> 55;
        if (top != (negative ? 0x1FF : 0))
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = (value << 8) | field[i];
    }
    return static_cast<int64_t>(value);
}

int32_t ParseOctal(const uint8_t* field, int width)
{
    return static_cast<int32_t>(static_cast<uint32_t>(ParseOctal64(field, width)));
}

void FormatOctal(uint8_t* field, int width, int64_t value)
{
    std::memset(field, ' ', static_cast<size_t>(width));
    auto v = static_cast<uint64_t>(value);
    int i = width - 2;  // the last byte stays a space
    do {
        field[i--] = static_cast<uint8_t>('0' + (v & 7));
        v >>= 3;
    } while (v != 0 && i >= 0);
}

uint32_t TarChecksum(const uint8_t* header)
{
    uint32_t sum = 0;
    for (int i = 0; i < kTarHeaderSize; ++i)
        sum += i >= kTarChksum.Offset && i < kTarChksum.Offset + kTarChksum.Width ? ' ' : header[i];
    return sum;
}

bool TarBlockChecksumMatches(const TAbTarBlock& block)
{
    int64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (int i = 0; i < kTarBlockSize; ++i) {
        const bool inField = i >= kTarChksum.Offset && i < kTarChksum.Offset + kTarChksum.Width;
        unsignedSum += inField ? ' ' : block[i];
        signedSum += inField ? ' ' : static_cast<int8_t>(block[i]);
    }
    const int64_t stored = ParseOctal64(FieldOf(block, kTarChksum), kTarChksum.Width);
    return stored == unsignedSum || stored == signedSum;
}

bool TarHeaderChecksumHolds(const TAbTarBlock& block)
{
    // Every header of a walk is checked: the usual unsigned sum over the whole block first, in a
    // loop the compiler vectorises, and the rarer forms only when it does not hold.
    uint32_t sum = 0;
    for (const uint8_t b : block)
        sum += b;
    for (int i = kTarChksum.Offset; i < kTarChksum.Offset + kTarChksum.Width; ++i)
        sum += static_cast<uint32_t>(' ') - block[static_cast<size_t>(i)];
    const int64_t stored = ParseOctal64(FieldOf(block, kTarChksum), kTarChksum.Width);
    if (stored == sum)
        return true;
    return TarBlockChecksumMatches(block) ||
           ParseOctal(FieldOf(block, kTarChksum), kTarChksum.Width) == static_cast<int32_t>(TarChecksum(block.data()));
}

int32_t ReadUpTo(TStream& stream, void* buffer, int32_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int32_t got = stream.Read(out + done, count - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

TAbArchiveKind CheckTar(TStream& Stream)
{
    const int64_t start = Stream.Position();
    TAbTarBlock block{};
    const int32_t got = ReadUpTo(Stream, block.data(), kTarBlockSize);
    Stream.Seek(start, soBeginning);
    if (got < kTarHeaderSize)
        return akUnknown;
    if (ParseOctal(FieldOf(block, kTarChksum), kTarChksum.Width) == static_cast<int32_t>(TarChecksum(block.data())))
        return akTar;
    const std::string magic = FieldText(block, kTarMagic);
    if (magic == "ustar  " || magic == "GNUtar ")
        return akTar;
    // A POSIX header's checksum covers the whole block, prefix field included.
    return TarBlockChecksumMatches(block) ? akTar : akUnknown;
}

bool IsEmptyTar(TStream& Stream)
{
    const int64_t start = Stream.Position();
    Stream.Seek(0, soBeginning);
    std::vector<uint8_t> buffer(64 * 1024);
    int64_t total = 0;
    bool zeros = true;
    for (int32_t got; zeros && (got = ReadUpTo(Stream, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
        zeros = std::all_of(buffer.begin(), buffer.begin() + got, [](uint8_t b) { return b == 0; });
        total += got;
    }
    Stream.Seek(start, soBeginning);
    return zeros && total >= kTarBlockSize;
}

std::string TarHeaderName(const TAbTarBlock& header)
{
    const std::string name = FieldText(header, kTarName);
    static constexpr char kPosixMagic[6] = {'u', 's', 't', 'a', 'r', 0};
    if (!FieldEquals(header, kTarMagic, kPosixMagic, sizeof kPosixMagic))
        return name;
    const std::string prefix = FieldText(header, kTarPrefix);
    return prefix.empty() ? name : prefix + "/" + name;
}

int64_t UnixSecondsWithDosDate(int64_t seconds, uint16_t dosDate)
{
    const TDateTime day = EncodeDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31);
    return DateTimeToUnixSeconds(day) + seconds % 86400;
}

int64_t UnixSecondsWithDosTime(int64_t seconds, uint16_t dosTime)
{
    return seconds - seconds % 86400 + ((dosTime >> 11) & 31) * 3600 + ((dosTime >> 5) & 63) * 60 + (dosTime & 31) * 2;
}

// ---- TAbTarItem ----------------------------------------------------------------------------------

namespace {

// A field's value as a header holding `value` written by FormatOctal reads it back.
template <TAbTarField Field, class Parse>
auto Reformatted(int64_t value, Parse parse)
{
    uint8_t field[Field.Width];
    FormatOctal(field, Field.Width, value);
    return parse(field, Field.Width);
}

}  // namespace

TAbTarItem::TAbTarItem()
{
    mode_ = Reformatted<kTarMode>(0744, ParseOctal);
    linkFlag_ = kTarTypeRegular;
}

void TAbTarItem::SetPaxValues(std::optional<int64_t> size, std::optional<int64_t> mtime)
{
    if (size)
        size_ = *size;
    if (mtime)
        mtime_ = *mtime;
}

int64_t TAbTarItem::DataSize() const { return std::max<int64_t>(size_, 0); }

int64_t TAbTarItem::ModificationTime() const { return mtime_; }

void TAbTarItem::SetModificationTime(int64_t seconds)
{
    mtime_ = Reformatted<kTarMtime>(std::max<int64_t>(seconds, 0), ParseOctal64);
}

int32_t TAbTarItem::PackedSize() const { return static_cast<int32_t>(static_cast<uint32_t>(DataSize())); }
uint32_t TAbTarItem::FullSize() const { return static_cast<uint32_t>(DataSize()); }

uint32_t TAbTarItem::HostAttributes() const { return static_cast<uint32_t>(mode_); }

int32_t TAbTarItem::DosStamp() const { return UnixTimeToClampedDosStamp(ModificationTime()); }
TFileTime TAbTarItem::FileTime() const { return TFileTime{DosStamp(), true, ModificationTime(), 0}; }
uint16_t TAbTarItem::DosDate() const { return static_cast<uint16_t>(static_cast<uint32_t>(DosStamp()) >> 16); }
uint16_t TAbTarItem::DosTime() const { return static_cast<uint16_t>(DosStamp()); }

void TAbTarItem::SetPackedSize(int32_t value)
{
    size_ = Reformatted<kTarSize>(static_cast<uint32_t>(value), ParseTarSize);
}

void TAbTarItem::SetFullSize(uint32_t value)
{
    size_ = Reformatted<kTarSize>(value, ParseTarSize);
}

void TAbTarItem::SetHostAttributes(uint32_t value) { mode_ = Reformatted<kTarMode>(value, ParseOctal); }

void TAbTarItem::SetDosDate(uint16_t value) { SetModificationTime(UnixSecondsWithDosDate(ModificationTime(), value)); }

void TAbTarItem::SetDosTime(uint16_t value) { SetModificationTime(UnixSecondsWithDosTime(ModificationTime(), value)); }

void TAbTarItem::ReadTarHeader(TStream& Stream)
{
    const int64_t start = Stream.Position();
    TAbTarBlock header{};
    ReadUpTo(Stream, header.data(), kTarBlockSize);
    Stream.Seek(start, soBeginning);
    size_ = ParseTarSize(FieldOf(header, kTarSize), kTarSize.Width);
    // A time before 1970 is given to the file as 1970 itself.
    mtime_ = std::max<int64_t>(ParseTarTime(FieldOf(header, kTarMtime), kTarMtime.Width), 0);
    mode_ = ParseOctal(FieldOf(header, kTarMode), kTarMode.Width);
    linkFlag_ = *FieldOf(header, kTarLinkflag);
    SetLongName(TarHeaderName(header));
    PendingAction = paNone;
    SetMarked(false);
}

void TAbTarItem::SetLongName(const std::string& Name)
{
    TAbArchiveItem::SetEntryName(Name);
    SetDiskNameFromEntryName();
}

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
    ReadBlockAt(0);
    // An empty name ends the archive here too: a tar of directories only, or of nothing but its
    // end marker, has no entries.
    SkipToRegular();
    if (!HeaderRead() || header_[0] == 0) {
        NoteEnd(headerPos_ + got_ - kTarHeaderSize);
        return false;
    }
    NoteFound();
    return true;
}

bool TAbTarStreamHelper::LocateNext()
{
    // The names and pax values before the current header were its own.
    const int64_t after = NextHeaderPosition();
    ForgetNames();
    ReadBlockAt(after);
    SkipToRegular();
    if (!HeaderRead() || header_[0] == 0 || !IsRegular()) {
        NoteEnd(headerPos_ + std::min(got_, kTarHeaderSize));
        return false;
    }
    NoteFound();
    return true;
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
    // The platform's copy, without its buffer on the heap: most entries are small.
    uint8_t buffer[kTarCopyChunk];
    while (count > 0) {
        const auto step = static_cast<int32_t>(std::min<int64_t>(count, sizeof buffer));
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
