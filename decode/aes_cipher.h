// Decryption of AES-encrypted entries. The system's cryptography (BCrypt) derives the keys
// (PBKDF2-HMAC-SHA1) and computes the authentication code (HMAC-SHA1); the key stream comes from the
// program's own AES (aes_block.h), counter blocks encrypted one by one. BCrypt's AES is not used: Wine
// emulates its ECB mode in a way that crashes on processors without AES instructions. The layout of such
// an entry is in aes_format.h. bcrypt.dll is loaded at the first AES entry, not before.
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

// Destroys the entry's hash object and wipes the expanded key and the key stream; harmless without an entry.
void aesEndEntry();

// Ends the entry, if any, and closes the HMAC provider (at the end of a run).
void aesCloseProviders();

#endif
