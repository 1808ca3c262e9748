// An AES encrypted entry (method 99) through the whole extraction pipeline: the AES field, the salt
// and password verifier, decryption, the decoder of the actual method behind it, the
// authentication code and the CRC-32 of AE-1 entries. The input is 8 setting bytes and the entry's
// data; the target wraps them in a one-entry archive with the password "fuzz".
//
//   byte 0   bits 0-1: key strength (0 an unknown one, else 1 to 3); bit 2: deflated, else
//            stored; bit 3: AE-1, else AE-2; bit 4: sealed (below)
//   byte 1-2 the declared uncompressed size (little-endian)
//   byte 3-6 the CRC-32 stored in the headers
//   byte 7   the version needed
//   rest     the packed data as it stands, or, sealed, the salt followed by the plain data: the
//            target derives the verifier, encrypts the data and appends the right code, so that
//            the decoders behind the decryption see the input's bytes
// Any of the engine's exceptions may come out; a crash, a hang, an access out of bounds or a
// foreign exception is a finding.
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzArchiveFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "unzip/AbAesStream.h"
#include "unzip/AbUnzPrc.h"
#include "util/AbBytes.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr size_t kSettings = 8;
const std::string kPassword = "fuzz";

struct Settings {
    uint8_t strength;
    bool deflated, ae1, sealed;
    uint16_t fullSize;
    uint32_t crc;
    uint8_t version;
};

Settings SettingsOf(const uint8_t* data)
{
    return {static_cast<uint8_t>(data[0] & 3), (data[0] & 4) != 0, (data[0] & 8) != 0, (data[0] & 16) != 0,
            LoadLe16(data + 1), LoadLe32(data + 3), data[7]};
}

void Put16(std::string& out, uint16_t v) { out.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); }
void Put32(std::string& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// Salt, verifier, encrypted data and code for `plain` behind `salt`, encrypted with the engine's own
// stream: counter mode is its own inverse, so decrypting the plain data encrypts it.
std::string Seal(uint8_t strength, const std::string& salt, const std::string& plain)
{
    const size_t keySize = 8 + 8 * size_t{strength};
    uint8_t derived[2 * 32 + 2];
    pbkdf2_hmac_sha1(kPassword.size(), reinterpret_cast<const uint8_t*>(kPassword.data()), 1000, salt.size(),
                     reinterpret_cast<const uint8_t*>(salt.data()), 2 * keySize + 2, derived);
    const std::string verifier(reinterpret_cast<const char*>(derived + 2 * keySize), 2);

    TMemoryStream source;
    const std::string packed = salt + verifier + plain + std::string(10, '\0');
    source.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
    source.SetPosition(0);
    TAbAesDecryptStream stream(source, packed.size(), strength);
    if (!stream.CheckPassword(kPassword))
        std::abort();
    std::string encrypted(plain.size(), '\0');
    if (!plain.empty())
        stream.ReadBuffer(encrypted.data(), static_cast<int64_t>(encrypted.size()));

    hmac_sha1_ctx hmac;
    hmac_sha1_set_key(&hmac, keySize, derived + keySize);
    hmac_sha1_update(&hmac, encrypted.size(), reinterpret_cast<const uint8_t*>(encrypted.data()));
    uint8_t code[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&hmac, sizeof code, code);
    return salt + verifier + encrypted + std::string(reinterpret_cast<const char*>(code), 10);
}

// The headers' fields from the version needed to the extra field's length, as the local header
// and the central record both hold them.
std::string CommonFields(const Settings& s, uint32_t packedSize, uint16_t extraSize)
{
    std::string out;
    Put16(out, s.version);
    Put16(out, AbFileIsEncryptedFlag);
    Put16(out, kZipAesMethod);
    Put32(out, 0);  // time and date
    Put32(out, s.crc);
    Put32(out, packedSize);
    Put32(out, s.fullSize);
    Put16(out, 1);  // name length
    Put16(out, extraSize);
    return out;
}

std::string ArchiveOf(const Settings& s, const std::string& packed)
{
    std::string extra;
    Put16(extra, kZipAesExtraId);
    Put16(extra, kZipAesExtraSize);
    Put16(extra, s.ae1 ? 1 : 2);
    extra += "AE";
    extra += static_cast<char>(s.strength);
    Put16(extra, s.deflated ? cmDeflated : cmStored);

    const auto packedSize = static_cast<uint32_t>(packed.size());
    const std::string common = CommonFields(s, packedSize, static_cast<uint16_t>(extra.size()));
    std::string zip = "PK\x03\x04" + common + "a" + extra + packed;
    const auto directoryStart = static_cast<uint32_t>(zip.size());
    zip += "PK\x01\x02";
    Put16(zip, 0x033F);  // made by
    zip += common;
    Put16(zip, 0);   // comment length
    Put16(zip, 0);   // start disk
    Put16(zip, 0);   // internal attributes
    Put32(zip, 0);   // external attributes
    Put32(zip, 0);   // local header offset
    zip += "a" + extra;
    const auto directorySize = static_cast<uint32_t>(zip.size() - directoryStart);
    zip += "PK\x05\x06";
    Put32(zip, 0);  // disks
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, directorySize);
    Put32(zip, directoryStart);
    Put16(zip, 0);
    return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kSettings)
        return 0;
    const Settings s = SettingsOf(data);
    std::string packed(reinterpret_cast<const char*>(data + kSettings), size - kSettings);
    const size_t saltSize = 4 + 4 * size_t{s.strength};
    if (s.sealed && s.strength != 0 && packed.size() >= saltSize)
        packed = Seal(s.strength, packed.substr(0, saltSize), packed.substr(saltSize));

    const std::string zip = ArchiveOf(s, packed);
    const std::string path =
        fuzz::WriteInput("bxfuzz-aes", reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
    TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
    archive.UnpackStreamHook = UnzipEntryToStream;
    archive.VerifyHook = TestZipEntry;
    int requests = 0;
    // One wrong answer, then giving up: the retry path runs without a prompt.
    archive.OnNeedPassword = [&requests](TObject*, std::string& password) {
        password = requests++ == 0 ? "wrong" : "";
    };
    archive.SetPassword(kPassword);
    bool loaded = false;
    fuzz::AnyEngineException([&] {
        archive.OpenDirectory();
        loaded = true;
    });
    if (!loaded || archive.Count() != 1)
        std::abort();
    fuzz::DiscardStream discard;
    fuzz::AnyEngineException([&] { archive.UnpackToStream(0, &discard); });
    fuzz::AnyEngineException([&] { archive.VerifyEntry(0); });
    archive.SetPassword("wrong");
    fuzz::AnyEngineException([&] { archive.UnpackToStream(0, &discard); });
    return 0;
}
