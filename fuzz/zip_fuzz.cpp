// Arbitrary bytes as a ZIP archive: recognition, loading (ZIP64 end record, locator and extra fields
// included), extraction of every entry into a discard stream, and testing every entry. Any of the
// engine's exceptions may come out; a crash, a hang, an access out of bounds or a foreign exception
// is a finding. Requests for other parts of a set are cancelled, so nothing waits for a prompt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace {

// Entries beyond this many are not extracted, to keep each run short.
constexpr int kMostEntries = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream memory;
    fuzz::Fill(memory, data, size);
    memory.SetPosition(static_cast<int64_t>(size / 2));
    fuzz::AnyEngineException([&] { CheckZip(memory); });
    if (memory.Position() != static_cast<int64_t>(size / 2))
        std::abort();

    const std::string path = fuzz::WriteInput("bxfuzz-zip", data, size);
    TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
    archive.UnpackStreamHook = UnzipEntryToStream;
    archive.VerifyHook = TestZipEntry;
    archive.OnRequestImage = [](TObject*, int32_t, std::string&, bool& abort) { abort = true; };
    archive.OnRequestLastDisk = [](TObject*, bool& abort) { abort = true; };
    archive.OnRequestNthDisk = [](TObject*, uint8_t, bool& abort) { abort = true; };
    archive.OnNeedPassword = [](TObject*, std::string& password) { password.clear(); };
    archive.SetPassword("fuzz");
    bool loaded = false;
    fuzz::AnyEngineException([&] {
        archive.OpenDirectory();
        loaded = true;
    });
    if (!loaded)
        return 0;
    const int count = archive.Count() < kMostEntries ? archive.Count() : kMostEntries;
    for (int i = 0; i < count; ++i) {
        fuzz::DiscardStream discard;
        fuzz::AnyEngineException([&] { archive.UnpackToStream(i, &discard); });
        fuzz::AnyEngineException([&] { archive.VerifyEntry(i); });
    }
    return 0;
}
