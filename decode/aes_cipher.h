// Decryption of AES-encrypted entries with the system's cryptography (BCrypt): PBKDF2-HMAC-SHA1 for the
// keys, AES in ECB over counter blocks for the key stream, HMAC-SHA1 for the authentication code. The
// layout of such an entry is in aes_format.h. bcrypt.dll is loaded at the first AES entry, not before.
//
// One entry at a time: aesBeginEntry, then aesDecryptBuffer over the encrypted data in order, then
// aesCodeMatches with the code stored after it, and aesEndEntry, which wipes the keys.
#ifndef AKSFX_AES_CIPHER_H
#define AKSFX_AES_CIPHER_H

#include <stdint.h>

#include "aes_format.h"

enum AesStart {
    AES_STARTED,        // keys are ready and the password verifier matches
    AES_WRONG_PASSWORD, // the verifier does not match; nothing is kept
    AES_UNAVAILABLE,    // the system's cryptography failed; nothing is kept
};

// Derives the keys of an entry of the given strength from password (length bytes) and its salt, and
// compares the derived verifier with the stored one.
AesStart aesBeginEntry(const char* password, uint32_t length, uint8_t strength, const uint8_t* salt,
                       const uint8_t* verifier);

// Adds n encrypted bytes to the authentication code, then decrypts them in place.
void aesDecryptBuffer(uint8_t* data, uint32_t n);

// True when the code of all data given to aesDecryptBuffer matches the stored one (AES_CODE_BYTES) and
// every step of the system's cryptography succeeded.
bool aesCodeMatches(const uint8_t* code);

// Destroys the entry's keys and wipes the derived material; harmless without an entry.
void aesEndEntry();

// Ends the entry, if any, and closes the algorithm providers (at the end of a run).
void aesCloseProviders();

#endif
