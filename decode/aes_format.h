// AES encryption of ZIP entries, as the AE-1 and AE-2 formats define it.
//
// Format notes:
//   - An AES entry has compression method 99 and general-purpose flag bit 0 in both headers, and an extra
//     field record 0x9901 of 7 bytes: version (2 bytes, 1 = AE-1, 2 = AE-2), vendor "AE", strength (1 byte,
//     1/2/3 = AES-128/192/256) and the real compression method (2 bytes, 0 or 8).
//   - Its data: a salt of half the key's length (8, 12 or 16 bytes), a 2-byte password verifier, the
//     encrypted compressed data, and a 10-byte authentication code. The compressed size counts all four.
//   - PBKDF2 with HMAC-SHA1 and 1,000 iterations turns the password and the salt into 2 * key + 2 bytes:
//     the AES key, the HMAC key, then the verifier.
//   - The data is AES in counter mode: the key stream is the encryption of 16-byte counter blocks, the
//     counter a little-endian number that starts at 1.
//   - The authentication code is the first 10 bytes of HMAC-SHA1 (the HMAC key) over the encrypted data.
//   - AE-1 keeps the CRC-32 of the plain data in the headers; AE-2 stores 0 there and has no CRC to check.
#ifndef AKSFX_AES_FORMAT_H
#define AKSFX_AES_FORMAT_H

#include <stdint.h>

enum : uint16_t { AES_METHOD = 99, AES_EXTRA_ID = 0x9901, AES_VERSION_AE1 = 1, AES_VERSION_AE2 = 2 };

enum : uint32_t {
    AES_EXTRA_SIZE = 7,
    AES_VERIFIER_BYTES = 2,
    AES_CODE_BYTES = 10,
    AES_ITERATIONS = 1000,
    AES_BLOCK_BYTES = 16,
    AES_KEY_BYTES_MAX = 32,
    AES_SALT_BYTES_MAX = 16,
    AES_DERIVED_BYTES_MAX = 2 * AES_KEY_BYTES_MAX + AES_VERIFIER_BYTES,
    AES_HMAC_BYTES = 20,
};

struct AesEntry {
    uint16_t version;  // AES_VERSION_AE1 or AES_VERSION_AE2
    uint8_t strength;  // 1, 2 or 3
    uint16_t method;   // the compression method of the plain data
};

// The 7 data bytes of an 0x9901 record: true with *entry filled when they name AE-1 or AE-2, vendor "AE"
// and a strength of 1 to 3 (the method is not judged here).
bool readAesExtra(const uint8_t* data, AesEntry* entry);

// The 7 data bytes of an 0x9901 record for entry (the building tool's direction).
void writeAesExtra(const AesEntry& entry, uint8_t* data);

// Key, salt and the bytes an entry's data holds besides the encrypted data, by strength (1 to 3).
constexpr uint32_t aesKeyBytes(uint8_t strength) { return 8 + 8 * (uint32_t)strength; }
constexpr uint32_t aesSaltBytes(uint8_t strength) { return aesKeyBytes(strength) / 2; }
constexpr uint32_t aesOverheadBytes(uint8_t strength)
{
    return aesSaltBytes(strength) + AES_VERIFIER_BYTES + AES_CODE_BYTES;
}
static_assert(aesKeyBytes(3) == AES_KEY_BYTES_MAX && aesSaltBytes(3) == AES_SALT_BYTES_MAX, "AES-256 sizes");

// Whether a computed authentication code equals the stored one (AES_CODE_BYTES each). Every byte is
// looked at whatever the first difference, so the time taken tells nothing of where a forged code first
// goes wrong.
bool aesCodesEqual(const uint8_t* computed, const uint8_t* stored);

// Writes count counter blocks: *counter is raised by one before each, so that a new entry starts from a
// counter of 0 and its first block is 1.
void fillCounterBlocks(uint8_t* blocks, uint32_t count, uint64_t* counter);

#endif
