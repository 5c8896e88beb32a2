// AES-encrypted entries: keys and authentication code through BCrypt, the key stream from the program's
// own AES (see aes_cipher.h).
//
// The key stream is made as the format defines it: counter blocks encrypted one at a time and XORed over
// the data (aes_block.h). A piece of data need not end on a block boundary: the rest of the last block is
// kept for the next.
#include "aes_cipher.h"

#include <windows.h>
#include <bcrypt.h>
#include <string.h>

#include "aes_block.h"

// bcrypt.h declares its functions without dllimport, so calls would go through the import library's
// thunks, which clash with the program's own import slots (startup/late_imports.cpp). Declared as
// imported, every call goes through the slot, as for the other libraries loaded at the first call.
#define BCRYPT_IMPORTED(function) extern "C" __declspec(dllimport) decltype(function) function;
BCRYPT_IMPORTED(BCryptCloseAlgorithmProvider)
BCRYPT_IMPORTED(BCryptCreateHash)
BCRYPT_IMPORTED(BCryptDeriveKeyPBKDF2)
BCRYPT_IMPORTED(BCryptDestroyHash)
BCRYPT_IMPORTED(BCryptFinishHash)
BCRYPT_IMPORTED(BCryptHashData)
BCRYPT_IMPORTED(BCryptOpenAlgorithmProvider)

namespace {

BCRYPT_ALG_HANDLE hmacProvider;
BCRYPT_HASH_HANDLE entryHash;
bool entryKeyReady;
bool entryFailed;
AesCounterStream entryStream; // the expanded AES key and the current block of key stream

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

bool openProvider()
{
    if (!hmacProvider
        && !succeeded(BCryptOpenAlgorithmProvider(&hmacProvider, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        hmacProvider = nullptr;
        return false;
    }
    return true;
}

} // namespace

AesStart aesBeginEntry(const char* password, uint32_t length, uint8_t strength, const uint8_t* salt,
                       const uint8_t* verifier)
{
    aesEndEntry();
    if (!openProvider())
        return AES_UNAVAILABLE;
    uint32_t keyBytes = aesKeyBytes(strength);
    uint32_t derivedBytes = 2 * keyBytes + AES_VERIFIER_BYTES;
    uint8_t derived[AES_DERIVED_BYTES_MAX];
    AesStart start = AES_UNAVAILABLE;
    if (succeeded(BCryptDeriveKeyPBKDF2(hmacProvider, (PUCHAR)password, length, (PUCHAR)salt,
                                        aesSaltBytes(strength), AES_ITERATIONS, derived, derivedBytes, 0))) {
        if (memcmp(derived + 2 * keyBytes, verifier, AES_VERIFIER_BYTES) != 0)
            start = AES_WRONG_PASSWORD;
        else if (aesStartCounterStream(&entryStream, derived, keyBytes)
                 && succeeded(BCryptCreateHash(hmacProvider, &entryHash, nullptr, 0, derived + keyBytes,
                                               keyBytes, 0))) {
            entryKeyReady = true;
            start = AES_STARTED;
        }
    }
    SecureZeroMemory(derived, sizeof derived);
    if (start != AES_STARTED)
        aesEndEntry();
    return start;
}

void aesDecryptBuffer(uint8_t* data, uint32_t n)
{
    if (n == 0)
        return;
    if (!entryHash || !succeeded(BCryptHashData(entryHash, data, n, 0)))
        entryFailed = true;
    // Without a key the data stays as it is and the code cannot match.
    if (!entryKeyReady)
        entryFailed = true;
    else
        aesXorCounterStream(&entryStream, data, n);
}

bool aesCodeMatches(const uint8_t* code)
{
    uint8_t full[AES_HMAC_BYTES];
    bool finished = entryHash && succeeded(BCryptFinishHash(entryHash, full, sizeof full, 0));
    if (entryHash) {
        // A finished hash object takes no more data: it goes now, so that a second call cannot match.
        BCryptDestroyHash(entryHash);
        entryHash = nullptr;
    }
    bool matches = aesCodesEqual(full, code) && finished && !entryFailed;
    SecureZeroMemory(full, sizeof full);
    return matches;
}

void aesEndEntry()
{
    if (entryHash)
        BCryptDestroyHash(entryHash);
    entryHash = nullptr;
    entryKeyReady = false;
    entryFailed = false;
    SecureZeroMemory(&entryStream, sizeof entryStream);
}

void aesCloseProviders()
{
    aesEndEntry();
    if (hmacProvider)
        BCryptCloseAlgorithmProvider(hmacProvider, 0);
    hmacProvider = nullptr;
}
