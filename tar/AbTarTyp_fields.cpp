// Tar header fields: numbers, checksums, names, pax records, recognising a tar stream, and the
// entry that keeps the values of one header.
#include "tar/AbTarTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Files.h"
#include "util/AbUtils.h"

namespace {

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
    // An empty text, a lone "-", or a text starting with '.' has no digits and is no number.
    if (i == digitsStart)
        return std::nullopt;
    bool fraction = false;
    if (isTime && i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            fraction = fraction || text[i] != '0';
    }
    // Anything left after the digits and the optional fraction, such as "12x" or "1 2", refuses
    // the whole value.
    if (i != text.size())
        return std::nullopt;
    // Only a nonzero fraction moves a negative time down: "-12.3" gives -13, "-12.0" gives -12,
    // and "12.9" gives 12.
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


}  // namespace

// Each record is "<length> <key>=<value>\n", where the length counts the whole record, its own
// digits included. For example "11 path=ab\n" gives p=0, q=2, end=11, equals=7, and value "ab".
// Values already in `values` stay unless a later record replaces them.
void ParsePaxRecords(const std::string& data, TAbPaxValues& values)
{
    size_t p = 0;
    while (p < data.size()) {
        size_t q = p;
        uint64_t length = 0;
        // Digits stop adding once the length passes data.size(), so a long run of digits cannot
        // overflow; the check below then refuses that length.
        while (q < data.size() && data[q] >= '0' && data[q] <= '9' && length <= data.size())
            length = length * 10 + static_cast<uint64_t>(data[q++] - '0');
        // The first malformed record stops the parse and every record after it is ignored. A
        // record must also reach past its space, so "2 " cannot loop forever.
        if (q == p || q >= data.size() || data[q] != ' ' || length > data.size() - p || p + length <= q + 1)
            break;
        const size_t end = p + static_cast<size_t>(length);
        const size_t keyStart = q + 1;
        const size_t equals = data.find('=', keyStart);
        // The '=' must lie inside this record; one found in a later record does not count.
        if (equals == std::string::npos || equals >= end)
            break;
        size_t valueEnd = end;
        // The newline is dropped only when present, so a record without one keeps its last byte.
        if (data[valueEnd - 1] == '\n')
            --valueEnd;
        const std::string key = data.substr(keyStart, equals - keyStart);
        std::string value = data.substr(equals + 1, valueEnd - (equals + 1));
        if (key == "path") {
            values.Path = std::move(value);
        } else if (key == "linkpath") {
            values.LinkPath = std::move(value);
        } else if (key == "size") {
            // A size that does not parse leaves any earlier size as it was; one above kTarMostSize
            // is kept as -1.
            if (const std::optional<int64_t> size = PaxNumber(value, false))
                values.Size = *size > kTarMostSize ? -1 : *size;
        } else if (key == "mtime") {
            if (const std::optional<int64_t> mtime = PaxNumber(value, true))
                values.Mtime = mtime;
        } else if (key == "GNU.sparse.name") {
            values.SparseName = std::move(value);
        } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
            // Both keys write the same field, so whichever record comes last wins.
            values.SparseSize = PaxCount(value, values.SparseMapBad);
        } else if (key == "GNU.sparse.major") {
            values.SparseMajor = PaxCount(value, values.SparseMapBad);
        } else if (key == "GNU.sparse.offset") {
            // Offsets and numbytes records are appended in stream order and paired by index later.
            // A bad one still appends 0, so the pairing stays aligned, and it sets SparseMapBad.
            values.SparseOffsets.push_back(PaxCount(value, values.SparseMapBad));
        } else if (key == "GNU.sparse.numbytes") {
            values.SparseLengths.push_back(PaxCount(value, values.SparseMapBad));
        } else if (key == "GNU.sparse.map") {
            // "offset,length,offset,length,..."
            size_t at = 0;
            // Splitting includes the text after the last comma. "0,5,10,3" gives offsets 0 and 10
            // with lengths 5 and 3. An empty value or a trailing comma adds an empty piece, which
            // marks the map bad. An odd count leaves one more offset than lengths.
            for (bool isOffset = true; at <= value.size(); isOffset = !isOffset) {
                const size_t comma = std::min(value.find(',', at), value.size());
                const int64_t n = PaxCount(value.substr(at, comma - at), values.SparseMapBad);
                (isOffset ? values.SparseOffsets : values.SparseLengths).push_back(n);
                at = comma + 1;
            }
        }
        // The next record starts exactly where this one's declared length ends.
        p = end;
    }
}

// ---- Header fields -------------------------------------------------------------------------------

int64_t ParseOctal64(const uint8_t* field, int width)
{
    // Leading spaces are skipped and reading stops at the first byte that is not an octal digit,
    // so "  644 \0" gives 420. A field that is all NULs or spaces gives 0.
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    uint64_t value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    return static_cast<int64_t>(value);
}

// With the top bit clear the field is octal. With it set, the field is base-256, big-endian, with
// the low six bits of the first byte as the highest digits. A negative or too-large value gives
// -1.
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
        // This check comes before the shift, so the value never grows past what kTarMostSize
        // allows and can never lose bits.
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
    // A negative value starts as all ones, so shifting the bytes in keeps it sign-extended in
    // two's complement; for example, a field of all 0xFF bytes gives -1.
    uint64_t value = negative ? ~uint64_t{0} : 0;
    value = (value << 7) | (field[0] & 0x7F);
    for (int i = 1; i < width; ++i) {
        // The top nine bits must all equal the sign: the next shift drops eight of them and leaves
        // the ninth as bit 63. If they differ, the value is clamped to the int64 limit of its
        // sign.
        const uint64_t top = value >> 55;
        if (top != (negative ? 0x1FF : 0))
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = (value << 8) | field[i];
    }
    return static_cast<int64_t>(value);
}

int32_t ParseOctal(const uint8_t* field, int width)
{
    // Only the low 32 bits are kept, so a value of 2^32 or more wraps.
    return static_cast<int32_t>(static_cast<uint32_t>(ParseOctal64(field, width)));
}

// The field is filled with spaces, then octal digits are written right-aligned ending at width-2.
// For example, width 8 and 0744 give "    744 ". Digits that do not fit in width-1 bytes are
// dropped from the high end, so a negative value keeps only its low digits.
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

// The sum covers only kTarHeaderSize bytes of unsigned values, with the checksum field counted as
// spaces.
uint32_t TarChecksum(const uint8_t* header)
{
    uint32_t sum = 0;
    for (int i = 0; i < kTarHeaderSize; ++i)
        sum += i >= kTarChksum.Offset && i < kTarChksum.Offset + kTarChksum.Width ? ' ' : header[i];
    return sum;
}

// Both an unsigned and a signed byte sum over the whole block are accepted.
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

// The loop keeps reading until `count` bytes arrive or Read returns zero or less. A short result
// therefore means end of stream or failure, never a partial read.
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

// The stream position is restored before any test, so a caller can probe without moving. Fewer
// than kTarHeaderSize bytes can never be tar. The magic test accepts a stream even when no
// checksum holds.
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

// The test always starts from offset 0, whatever the current position, and restores the position
// afterwards. The archive counts as empty only if every byte is zero and there is at least one
// block, so an empty stream is not an empty tar.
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
    // The prefix is joined only when the magic is "ustar" followed by a zero byte. "ustar  "
    // differs at its sixth byte, so its prefix area is not used as a name part.
    if (!FieldEquals(header, kTarMagic, kPosixMagic, sizeof kPosixMagic))
        return name;
    const std::string prefix = FieldText(header, kTarPrefix);
    return prefix.empty() ? name : prefix + "/" + name;
}

int64_t UnixSecondsWithDosDate(int64_t seconds, uint16_t dosDate)
{
    // Only the day is replaced and the time of day (seconds % 86400) is kept. The DOS date holds
    // years after 1980 in bits 9–15, the month in bits 5–8 and the day in bits 0–4.
    const TDateTime day = EncodeDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31);
    return DateTimeToUnixSeconds(day) + seconds % 86400;
}

int64_t UnixSecondsWithDosTime(int64_t seconds, uint16_t dosTime)
{
    // The day start stays and the time of day comes from the DOS time, which holds hours, minutes
    // and two-second units. For example, 0x6000 is 12 hours, or 43200 seconds after midnight.
    return seconds - seconds % 86400 + ((dosTime >> 11) & 31) * 3600 + ((dosTime >> 5) & 63) * 60 + (dosTime & 31) * 2;
}

// ---- TAbTarItem ----------------------------------------------------------------------------------

namespace {

// A field's value as a header holding `value` written by FormatOctal reads it back.
template <TAbTarField Field, class Parse>
auto Reformatted(int64_t value, Parse parse)
{
    // The value is written into a buffer of the field's width and parsed back, so the item holds
    // exactly what a header written from it would yield; high digits beyond width-1 are lost.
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

// Only values that are present override what the header gave.
void TAbTarItem::SetPaxValues(std::optional<int64_t> size, std::optional<int64_t> mtime)
{
    if (size)
        size_ = *size;
    if (mtime)
        mtime_ = *mtime;
}

// A size of -1 from an unreadable or oversized field is reported as 0.
int64_t TAbTarItem::DataSize() const { return std::max<int64_t>(size_, 0); }

int64_t TAbTarItem::ModificationTime() const { return mtime_; }

void TAbTarItem::SetModificationTime(int64_t seconds)
{
    // A time before 1970 is stored as 0.
    mtime_ = Reformatted<kTarMtime>(std::max<int64_t>(seconds, 0), ParseOctal64);
}

// Only the low 32 bits are kept, so sizes of 2^31 bytes or more show as negative.
int32_t TAbTarItem::PackedSize() const { return static_cast<int32_t>(static_cast<uint32_t>(DataSize())); }
uint32_t TAbTarItem::FullSize() const { return static_cast<uint32_t>(DataSize()); }

uint32_t TAbTarItem::HostAttributes() const { return static_cast<uint32_t>(mode_); }

int32_t TAbTarItem::DosStamp() const { return UnixTimeToClampedDosStamp(ModificationTime()); }
TFileTime TAbTarItem::FileTime() const { return TFileTime{DosStamp(), true, ModificationTime(), 0}; }
// DosStamp holds the date in its high 16 bits and the time in its low 16 bits.
uint16_t TAbTarItem::DosDate() const { return static_cast<uint16_t>(static_cast<uint32_t>(DosStamp()) >> 16); }
uint16_t TAbTarItem::DosTime() const { return static_cast<uint16_t>(DosStamp()); }

void TAbTarItem::SetPackedSize(int32_t value)
{
    // A negative value becomes a large unsigned one first, so -1 is stored as 4294967295.
    size_ = Reformatted<kTarSize>(static_cast<uint32_t>(value), ParseTarSize);
}

void TAbTarItem::SetFullSize(uint32_t value)
{
    size_ = Reformatted<kTarSize>(value, ParseTarSize);
}

void TAbTarItem::SetHostAttributes(uint32_t value) { mode_ = Reformatted<kTarMode>(value, ParseOctal); }

// The time of day is kept, so calling SetDosDate and SetDosTime in either order gives the same
// result.
void TAbTarItem::SetDosDate(uint16_t value) { SetModificationTime(UnixSecondsWithDosDate(ModificationTime(), value)); }

void TAbTarItem::SetDosTime(uint16_t value) { SetModificationTime(UnixSecondsWithDosTime(ModificationTime(), value)); }

void TAbTarItem::ReadTarHeader(TStream& Stream)
{
    const int64_t start = Stream.Position();
    TAbTarBlock header{};
    // A short read leaves the rest of the block as zeros. The position is restored afterwards, so
    // this call never moves the caller's stream. Pax values come in separately through
    // SetPaxValues.
    ReadUpTo(Stream, header.data(), kTarBlockSize);
    Stream.Seek(start, soBeginning);
    size_ = ParseTarSize(FieldOf(header, kTarSize), kTarSize.Width);
    // A time before 1970 is given to the file as 1970 itself.
    mtime_ = std::max<int64_t>(ParseTarTime(FieldOf(header, kTarMtime), kTarMtime.Width), 0);
    mode_ = ParseOctal(FieldOf(header, kTarMode), kTarMode.Width);
    linkFlag_ = *FieldOf(header, kTarLinkflag);
    SetLongName(TarHeaderName(header));
    // A freshly read entry has no pending action and is unmarked.
    PendingAction = paNone;
    SetMarked(false);
}

void TAbTarItem::SetLongName(const std::string& Name)
{
    TAbArchiveItem::SetEntryName(Name);
    SetDiskNameFromEntryName();
}
