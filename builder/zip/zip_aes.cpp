// AES encryption of ZIP entries (see zip_aes.h for the format notes).
#include "builder/zip/zip_aes.h"

#include <algorithm>

#include "builder/build_error.h"
#include "builder/zip/zip_crypto.h"

// Encrypts and decrypts one ZIP entry's compressed data with AES in counter mode, authenticated by
// HMAC-SHA1. EntryKeys derives the AES key, HMAC key and verifier from password and salt and wipes
// them when it goes out of scope. applyKeyStream turns the AES key into the key stream and XORs it
// into data, for both directions. aesEncryptEntry takes a random salt, calls aesEncryptData and
// then rewrites the entry's headers; aesDecryptData checks the verifier, then the code, and only
// then decrypts. aesRecordOf reads the 0x9901 record back.
enum : uint32_t {
    STREAM_BLOCKS = 4096, // key stream made 64 KiB at a time
};

std::string aesName(uint8_t strength)
{
    // A 32-byte key gives "AES-256".
    return "AES-" + std::to_string(8 * aesKeyBytes(strength));
}

// The keys of one entry: derived from the password and the salt, and wiped when it ends.
struct EntryKeys {
    uint8_t derived[AES_DERIVED_BYTES_MAX];
    uint32_t keyBytes;

    EntryKeys(const std::string& password, uint8_t strength, const uint8_t* salt) : keyBytes(aesKeyBytes(strength))
    {
        // The output is laid out as AES key, HMAC key, then verifier; the three accessors below
        // depend on that order. With a 32-byte key this is 32 + 32 + 2 = 66 bytes.
        pbkdf2HmacSha1((const uint8_t*)password.data(), password.size(), salt, aesSaltBytes(strength),
                       AES_ITERATIONS, derived, 2 * keyBytes + AES_VERIFIER_BYTES);
    }
    // Wipes the whole array, not just the part that was derived.
    ~EntryKeys() { cryptoWipe(derived, sizeof derived); }
    const uint8_t* aesKey() const { return derived; }
    const uint8_t* hmacKey() const { return derived + keyBytes; }
    const uint8_t* verifier() const { return derived + 2 * keyBytes; }
};

// XORs data with the key stream that follows *counter (fillCounterBlocks); the stream is wiped after use.
static void applyKeyStream(const AesEcbKey& key, uint8_t* data, size_t size, uint64_t* counter)
{
    // Both buffers hold 4096 blocks of 16 bytes, so at most 64 KiB of stream is made per pass.
    std::vector<uint8_t> blocks(STREAM_BLOCKS * AES_BLOCK_BYTES);
    std::vector<uint8_t> stream(blocks.size());
    for (size_t done = 0; done < size;) {
        size_t piece = size - done < stream.size() ? size - done : stream.size();
        // The count rounds up. For example, a 100-byte piece needs 7 blocks, and only 100 of the
        // 112 stream bytes are used. The counter is advanced through the pointer, so the next
        // piece continues the same stream.
        uint32_t count = (uint32_t)((piece + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES);
        fillCounterBlocks(blocks.data(), count, counter);
        aesEcbEncrypt(key, blocks.data(), stream.data(), count);
        for (size_t i = 0; i < piece; i++)
            data[done + i] ^= stream[i];
        done += piece;
    }
    cryptoWipe(stream.data(), stream.size());
}

std::vector<uint8_t> aesEncryptData(const std::vector<uint8_t>& plain, const std::string& password, uint8_t strength,
                                    const uint8_t* salt)
{
    const uint32_t saltBytes = aesSaltBytes(strength);
    EntryKeys keys(password, strength, salt);
    std::vector<uint8_t> out(salt, salt + saltBytes);
    out.insert(out.end(), keys.verifier(), keys.verifier() + AES_VERIFIER_BYTES);
    const size_t dataStart = out.size();
    out.insert(out.end(), plain.begin(), plain.end());

    AesEcbKey key(keys.aesKey(), keys.keyBytes);
    // This matches the starting value aesDecryptData uses, so both make the same stream.
    uint64_t counter = 0;
    applyKeyStream(key, out.data() + dataStart, plain.size(), &counter);

    HmacSha1 mac;
    uint8_t code[SHA1_BYTES];
    hmacSha1Begin(&mac, keys.hmacKey(), keys.keyBytes);
    // The code is computed over the encrypted bytes, so it must come after applyKeyStream.
    hmacSha1Update(&mac, out.data() + dataStart, plain.size());
    hmacSha1Finish(&mac, code);
    // Only the first AES_CODE_BYTES of the 20-byte SHA-1 code are stored.
    out.insert(out.end(), code, code + AES_CODE_BYTES);
    return out;
}

void aesEncryptEntry(ZipEntry* e, const std::string& password, uint8_t strength, uint16_t version)
{
    uint8_t salt[AES_SALT_BYTES_MAX];
    cryptoRandom(salt, aesSaltBytes(strength));
    // Because the salt is random, encrypting the same entry twice gives different bytes.
    e->data = aesEncryptData(e->data, password, strength, salt);

    // The real method is captured here, before it is overwritten with 99 below.
    AesEntry aes = {version, strength, e->method};
    // The header is the ID in little-endian order and a 16-bit size; writeAesExtra fills in the
    // body.
    uint8_t record[4 + AES_EXTRA_SIZE] = {(uint8_t)AES_EXTRA_ID, (uint8_t)(AES_EXTRA_ID >> 8), AES_EXTRA_SIZE, 0};
    writeAesExtra(aes, record + 4);
    const std::string block(record, record + sizeof record);
    e->localExtra += block;
    e->centralExtra += block;
    e->method = ZIP_METHOD_AES;
    e->flags |= ZIP_FLAG_ENCRYPTED;
    e->versionNeeded = std::max<uint16_t>(e->versionNeeded, ZIP_VERSION_AES); // LZMA inside needs 6.3
    if (version == AES_VERSION_AE2)
        e->crc = 0;
}

AesCheck aesDecryptData(const uint8_t* data, size_t size, const std::string& password, uint8_t strength,
                        std::vector<uint8_t>* plain)
{
    const uint32_t saltBytes = aesSaltBytes(strength);
    // Checking the size first keeps encryptedBytes from wrapping around below zero.
    if (size < aesOverheadBytes(strength))
        throw BuildError("AES data shorter than its salt, verifier and authentication code");
    const uint8_t* encrypted = data + saltBytes + AES_VERIFIER_BYTES;
    const size_t encryptedBytes = size - aesOverheadBytes(strength);

    // The salt is the first saltBytes of the data.
    EntryKeys keys(password, strength, data);
    if (keys.verifier()[0] != data[saltBytes] || keys.verifier()[1] != data[saltBytes + 1])
        return AesCheck::WrongPassword;

    HmacSha1 mac;
    uint8_t code[SHA1_BYTES];
    hmacSha1Begin(&mac, keys.hmacKey(), keys.keyBytes);
    hmacSha1Update(&mac, encrypted, encryptedBytes);
    hmacSha1Finish(&mac, code);
    // Differences are ORed over all code bytes, so the loop does not stop at the first mismatch.
    uint8_t difference = 0;
    for (uint32_t i = 0; i < AES_CODE_BYTES; i++)
        difference |= (uint8_t)(code[i] ^ encrypted[encryptedBytes + i]);
    if (difference != 0)
        return AesCheck::CodeMismatch;

    // The data is decrypted only once the code has matched.
    plain->assign(encrypted, encrypted + encryptedBytes);
    AesEcbKey key(keys.aesKey(), keys.keyBytes);
    uint64_t counter = 0;
    applyKeyStream(key, plain->data(), plain->size(), &counter);
    return AesCheck::Decrypted;
}

bool aesRecordOf(const ZipEntry& e, AesEntry* aes)
{
    if (e.method != ZIP_METHOD_AES)
        return false;
    std::vector<std::string> records = extraBlocks(e.localExtra, AES_EXTRA_ID);
    // This accepts exactly one record of exactly AES_EXTRA_SIZE bytes; duplicate records give
    // false.
    return records.size() == 1 && records[0].size() == AES_EXTRA_SIZE
           && readAesExtra((const uint8_t*)records[0].data(), aes);
}
