// pax extended header records and the sparse maps they describe. The input up to its first zero
// byte is the data of a pax header ('x'); what follows is the data of the regular file after it
// (where a sparse file of format 1.0 keeps its map). The records are parsed on their own, then the
// two entries go through the tar reader as a tar archive (TarInput.h), which checks what the tar
// target checks.
#include <cstdint>
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/TarInput.h"
#include "tar/AbTarTyp.h"

namespace {

constexpr size_t kLargestInput = 1 << 16;

// A ustar header block for `name` of the type and size given.
std::string Header(const char* name, uint8_t type, size_t size)
{
    TAbTarBlock block{};
    std::string_view n(name);
    std::copy(n.begin(), n.end(), block.begin() + kTarName.Offset);
    FormatOctal(block.data() + kTarMode.Offset, kTarMode.Width, 0644);
    FormatOctal(block.data() + kTarUid.Offset, kTarUid.Width, 0);
    FormatOctal(block.data() + kTarGid.Offset, kTarGid.Width, 0);
    FormatOctal(block.data() + kTarSize.Offset, kTarSize.Width, static_cast<int64_t>(size));
    FormatOctal(block.data() + kTarMtime.Offset, kTarMtime.Width, 1600000000);
    block[kTarLinkflag.Offset] = type;
    const std::string_view magic("ustar\0" "00", 8);
    std::copy(magic.begin(), magic.end(), block.begin() + kTarMagic.Offset);
    FormatOctal(block.data() + kTarChksum.Offset, kTarChksum.Width - 1, TarChecksum(block.data()));
    return std::string(block.begin(), block.end());
}

// The data padded to whole blocks.
std::string Padded(std::string data)
{
    data.resize(static_cast<size_t>(RoundUpToBlock(static_cast<int64_t>(data.size()))), '\0');
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLargestInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = std::min(input.find('\0'), input.size());
    const std::string records = input.substr(0, split);
    const std::string fileData = split < input.size() ? input.substr(split + 1) : std::string();

    TAbPaxValues values;
    ParsePaxRecords(records, values);

    const std::string tar = Header("PaxHeaders/f", kTarTypePaxHeader, records.size()) + Padded(records) +
                            Header("f", '0', fileData.size()) + Padded(fileData) + std::string(2 * kTarBlockSize, '\0');
    fuzz::RunTarInput(reinterpret_cast<const uint8_t*>(tar.data()), tar.size(), "bxfuzz-pax");
    return 0;
}
