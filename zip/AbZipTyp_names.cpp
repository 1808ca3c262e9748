// The name of a ZIP entry as UTF-8. A name is stored as bytes whose code page the archive rarely
// says: the UTF-8 flag and the Unicode Path extra field say it outright; otherwise bytes that are
// valid UTF-8 are taken to be it, and the hosts whose names are in an OEM code page (DOS and the
// Windows and OS/2 file systems) get code page 850, the one of the western European systems.
#include "util/AbUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// Whether names made on `host` are held in the OEM code page.
bool HostNamesAreCp850(uint8_t host)
{
    return host == kZipHostDos || host == kZipHostHpfs || host == kZipHostNtfs || host == kZipHostVfat;
}

// The name of the header's Unicode Path extra field, when there is one of the known version made
// for the name as stored now (a tool that renames an entry without knowing the field leaves a CRC
// that no longer matches, and the field then no longer speaks for the name). A field whose name is
// empty or not UTF-8 is broken and does not speak for it either.
bool UnicodePathName(const TAbZipDirectoryFileHeader& header, std::string& name)
{
    std::string_view block;
    const std::string extra = header.ExtraData();  // `block` points into it
    if (!FindZipExtraBlock(extra, kZipUnicodePathExtraId, block) ||
        block.size() < kZipUnicodePathNameStart || static_cast<uint8_t>(block[0]) != kZipUnicodePathVersion)
        return false;
    const std::string_view stored = header.StoredNameView();
    const uint32_t storedCrc = ~CrcUpdateBlock(0xFFFFFFFF, stored.data(), stored.size());
    if (LoadLe32(reinterpret_cast<const uint8_t*>(block.data()) + 1) != storedCrc)
        return false;
    name = ZeroTerminatedText(std::string(block.substr(kZipUnicodePathNameStart)));
    return !name.empty() && IsValidUtf8(name);
}

}  // namespace

std::string ZipEntryNameOf(const TAbZipDirectoryFileHeader& header)
{
    if (std::string unicode; UnicodePathName(header, unicode))
        return unicode;
    std::string stored = ZeroTerminatedText(header.StoredName());
    if ((header.PurposeFlags() & AbUtf8NamesFlag) != 0 || IsValidUtf8(stored))
        return stored;
    if (HostNamesAreCp850(static_cast<uint8_t>(header.MadeByVersion() >> 8)))
        return Cp850ToUtf8(stored);
    return stored;
}
