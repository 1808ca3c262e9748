// One tar archive through the tar reader, as the tar fuzz target runs every input: recognition,
// loading, extraction of every entry into a discard stream and into files, and testing every entry.
// The walk that remembers where entries are must answer exactly as the walk from the start does,
// for every index. Exceptions allowed out of the archive: the read error of a copy that runs past
// the end, "Invalid Tar" from testing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/AbExcept.h"
#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tar/AbTarTyp.h"

namespace fuzz {

struct Located {
    bool found;
    int64_t header;
    int64_t position;
    TAbTarBlock block;
    bool operator==(const Located&) const = default;
};

inline Located Locate(TAbTarStreamHelper& helper, TStream& stream, int index)
{
    const bool found = helper.LocateEntryData(index);
    return {found, helper.HeaderPosition(), stream.Position(), helper.Header()};
}

// The remembering walk against the plain one, asked in an order that makes it both reuse and extend.
inline void CompareWalks(TStream& stream, int count)
{
    TAbTarWalkCache cache;
    for (int index : {count / 2, count + 1, 0, count - 1, count, -1}) {
        TAbTarStreamHelper plain(&stream);
        TAbTarStreamHelper remembering(&stream, &cache);
        if (!(Locate(plain, stream, index) == Locate(remembering, stream, index)))
            std::abort();
    }
    TAbTarStreamHelper plain(&stream);
    TAbTarStreamHelper remembering(&stream, &cache);
    if (plain.ItemTotal() != remembering.ItemTotal() || plain.ItemTotal() != count)
        std::abort();
}

inline void RunTarInput(const uint8_t* data, size_t size, const char* stem)
{
    TMemoryStream memory;
    fuzz::Fill(memory, data, size);
    memory.SetPosition(size / 2);
    CheckTar(memory);
    if (memory.Position() != static_cast<int64_t>(size / 2))
        std::abort();

    const std::string path = fuzz::WriteInput(stem, data, size);
    const std::string directory = fuzz::ExtractionDirectory((std::string(stem) + "-out").c_str());
    TAbTarArchive archive(path, fmOpenRead | fmShareDenyNone);
    archive.OpenDirectory();  // the walk reads what is there and never raises
    archive.ChangeBaseDirectory(directory);
    const int count = archive.Count();
    CompareWalks(memory, count);
    for (int i = 0; i < count; ++i) {
        TAbArchiveItem* item = archive.Items(i);
        (void)item->DosDate();
        (void)item->DosTime();
        fuzz::DiscardStream discard;
        fuzz::Expect([&] { archive.UnpackToStream(i, &discard); }, {"EReadError"});
        fuzz::Expect([&] { archive.VerifyEntry(i); }, {"EAbException"});
    }
    if (count <= 8) {
        // Failures are reported per entry and swallowed by the loop; files land flat or not at all.
        archive.ExtractMatching("*");
        fuzz::CheckAndEmpty(directory);
    }
}

}  // namespace fuzz
