// Arbitrary bytes as a gzip file: recognition, loading in the gzip state, extraction of the entry
// into a discard stream, into memory and into a file, testing it; then, when the data hold a tar,
// the same in the tar state. Exceptions allowed: the inflate error of corrupt data, the gzip CRC and
// size errors, "Invalid Gzip" from testing, and in the tar state the tar reader's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/AbExcept.h"
#include "fuzz/FuzzArchiveFile.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tar/AbGzTyp.h"

using fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream memory;
    fuzz::Fill(memory, data, size);
    TAbArchiveKind kind = akUnknown;
    Expect([&] { kind = CheckGzip(memory); }, {"EAbInflateError"});
    if (memory.Position() != 0)
        std::abort();

    const std::string path = fuzz::WriteInput("bxfuzz-gz", data, size);
    const std::string directory = fuzz::ExtractionDirectory("bxfuzz-gz-out");
    const std::initializer_list<const char*> gzipErrors = {"EAbInflateError", "EAbGzipBadCRC",
                                                           "EAbGzipBadFileSize"};
    {
        TAbGzipArchive archive(path, fmOpenRead | fmShareDenyNone);
        archive.OpenDirectory();  // a missing or bad header leaves the archive empty
        archive.ChangeBaseDirectory(directory);
        if (archive.Count() > 0) {
            (void)archive.Items(0)->DosDate();
            fuzz::DiscardStream discard;
            Expect([&] { archive.UnpackToStream(0, &discard); }, gzipErrors);
            TMemoryStream out;
            Expect([&] { archive.UnpackToStream(0, &out); }, gzipErrors);
            Expect([&] { archive.VerifyEntry(0); }, {"EAbInflateError", "EAbGzipBadCRC", "EAbGzipBadFileSize",
                                                     "EAbGzipInvalid"});
            archive.ExtractMatching("*");
            fuzz::CheckAndEmpty(directory);
        }
    }
    if (kind == akGzippedTar) {
        TAbGzipArchive archive(path, fmOpenRead | fmShareDenyNone);
        archive.ChangeTarAutoHandle(true);
        archive.SetHoldsTar(true);
        if (Expect([&] { archive.OpenDirectory(); }, {"EAbInflateError"})) {
            archive.ChangeBaseDirectory(directory);
            for (int i = 0; i < archive.Count(); ++i) {
                fuzz::DiscardStream discard;
                Expect([&] { archive.UnpackToStream(i, &discard); }, {"EReadError"});
                Expect([&] { archive.VerifyEntry(i); }, {"EAbException"});
            }
            if (archive.Count() <= 8) {
                archive.ExtractMatching("*");
                fuzz::CheckAndEmpty(directory);
            }
        }
    }
    return 0;
}
