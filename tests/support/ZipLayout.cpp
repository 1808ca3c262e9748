/*
 * Walks the end record and central directory of a small archive to find where each entry's central
 * record, local header and data begin. From that layout it then builds a copy whose entry data
 * stops halfway.
 */
#include "support/ZipLayout.h"

#include <stdexcept>

#include "support/LittleEndian.h"

ZipLayout ReadZipLayout(const std::string& bytes)
{
    ZipLayout layout;
    // rfind takes the last signature in the bytes.
    layout.endRecord = bytes.rfind(std::string("PK\x05\x06", 4));
    if (layout.endRecord == std::string::npos)
        throw std::runtime_error("no end record");
    layout.directory = Get32(bytes, layout.endRecord + ZipLayout::kEndStart);
    const uint16_t count = Get16(bytes, layout.endRecord + ZipLayout::kEndCount);
    size_t at = layout.directory;
    for (uint16_t i = 0; i < count; ++i) {
        ZipEntryLayout entry;
        entry.central = at;
        const uint16_t nameLength = Get16(bytes, at + ZipLayout::kCentralNameLength);
        entry.name = bytes.substr(at + ZipLayout::kCentralName, nameLength);
        entry.packedSize = Get32(bytes, at + ZipLayout::kCentralPacked);
        entry.local = Get32(bytes, at + ZipLayout::kCentralOffset);
        // The data offset uses the local header's own extra length, which need not equal the
        // central one.
        entry.data = entry.local + ZipLayout::kLocalName + Get16(bytes, entry.local + ZipLayout::kLocalNameLength) +
                     Get16(bytes, entry.local + kZipLocalHeader.ExtraLength.Offset);
        at += kZipDirectoryHeaderFixedSize + nameLength + Get16(bytes, at + kZipCentralHeader.ExtraLength.Offset) +
              Get16(bytes, at + kZipCentralHeader.CommentLength.Offset);
        layout.entries.push_back(entry);
    }
    return layout;
}

std::string CutInsideData(const std::string& bytes, size_t index)
{
    const ZipLayout layout = ReadZipLayout(bytes);
    const ZipEntryLayout& e = layout.entries.at(index);
    // Example: data at 100 with 40 packed bytes cuts at 120; a directory at 200 removes 80 bytes
    // and is rewritten to start at 120, and the end record's field has moved back by the same 80.
    const size_t cut = e.data + e.packedSize / 2;
    const size_t removed = layout.directory - cut;
    const std::string joined = bytes.substr(0, cut) + bytes.substr(layout.directory);
    return Patched(joined, layout.endRecord - removed + ZipLayout::kEndStart,
                   U32(static_cast<uint32_t>(layout.directory - removed)));
}
