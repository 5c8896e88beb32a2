// AES encryption of one ZIP entry's data (AE-1 and AE-2), in both directions: the folder packer encrypts,
// --test and --inspect check and decrypt.
//
// Format notes (decode/aes_format.h has the layout):
// - The entry's data is salt, 2-byte password verifier, the encrypted compressed data, 10-byte
//   authentication code; the compressed size counts all four (aesOverheadBytes more than the data).
// - PBKDF2-HMAC-SHA1 with 1,000 iterations turns password and salt into the AES key, the HMAC key and
//   the verifier, in that order. A wrong password gives another verifier (and, one time in 65,536, the
//   same one: then the authentication code fails instead).
// - The data is XORed with a key stream: AES (ECB) of 16-byte counter blocks, the counter a little-endian
//   number from 1 (fillCounterBlocks). The last block's stream is used only as far as the data goes.
// - The authentication code is HMAC-SHA1 over the encrypted data, its first 10 bytes.
// - The headers: method 99, flag bit 0, version needed 5.1 (6.3 around LZMA), an extra field record
//   0x9901 (version, "AE", strength, the real method) in the local and the central header. AE-1 keeps
//   the CRC-32 of the plain data; AE-2 has 0 there and relies on the authentication code alone.
#ifndef AKSFX_ZIP_AES_H
#define AKSFX_ZIP_AES_H

#include <stdint.h>
#include <string>
#include <vector>

#include "decode/aes_format.h"
#include "builder/zip/zip_model.h"

enum : uint16_t { ZIP_VERSION_AES = 51 };

// The strengths --encrypt-method names: 1 = AES-128, 2 = AES-192, 3 = AES-256.
std::string aesName(uint8_t strength);

// The encrypted data (salt, verifier, encrypted data, code) of plain under password with this strength
// and salt (aesSaltBytes(strength) bytes).
std::vector<uint8_t> aesEncryptData(const std::vector<uint8_t>& plain, const std::string& password, uint8_t strength,
                                    const uint8_t* salt);

// Encrypts an entry whose data holds its compressed data (method 0, 8 or 14): a fresh salt from the system's
// random source, then the data, method, flags, version needed, CRC (0 for AE-2) and the 0x9901 records
// of both extra fields as the format notes say.
void aesEncryptEntry(ZipEntry* e, const std::string& password, uint8_t strength, uint16_t version);

enum class AesCheck {
    Decrypted,     // verifier and authentication code fit; *plain holds the compressed data
    WrongPassword, // the verifier differs
    CodeMismatch,  // the authentication code differs: the encrypted data or the code was changed
};

// Checks and decrypts the data of an AES entry of this strength; size must be at least
// aesOverheadBytes(strength).
AesCheck aesDecryptData(const uint8_t* data, size_t size, const std::string& password, uint8_t strength,
                        std::vector<uint8_t>* plain);

// The AES record of an entry written by this tool or read by zip_reader (from its local extra field):
// false when the entry is not an AES entry.
bool aesRecordOf(const ZipEntry& e, AesEntry* aes);

#endif
