// AES-encrypted entries through BCrypt (see aes_cipher.h).
//
// BCrypt has no counter mode, so the key stream is made as the format defines it: counter blocks are
// encrypted in ECB, at most KEY_STREAM_BYTES at a time and no more than the data needs, and XORed over the
// data. A piece of data need not end on a block boundary: the rest of the last block is kept for the next.
#include "aes_cipher.h"

#include <windows.h>
#include <bcrypt.h>
#include <string.h>

// bcrypt.h declares its functions without dllimport, so calls would go through the import library's
// thunks, which clash with the program's own import slots (startup/late_imports.cpp). Declared as
// imported, every call goes through the slot, as for the other libraries loaded at the first call.
#define BCRYPT_IMPORTED(function) extern "C" __declspec(dllimport) decltype(function) function;
BCRYPT_IMPORTED(BCryptCloseAlgorithmProvider)
BCRYPT_IMPORTED(BCryptCreateHash)
BCRYPT_IMPORTED(BCryptDeriveKeyPBKDF2)
BCRYPT_IMPORTED(BCryptDestroyHash)
BCRYPT_IMPORTED(BCryptDestroyKey)
BCRYPT_IMPORTED(BCryptEncrypt)
BCRYPT_IMPORTED(BCryptFinishHash)
BCRYPT_IMPORTED(BCryptGenerateSymmetricKey)
BCRYPT_IMPORTED(BCryptHashData)
BCRYPT_IMPORTED(BCryptOpenAlgorithmProvider)
BCRYPT_IMPORTED(BCryptSetProperty)

namespace {

enum : uint32_t { KEY_STREAM_BYTES = 16384, KEY_STREAM_BLOCKS = KEY_STREAM_BYTES / AES_BLOCK_BYTES };

BCRYPT_ALG_HANDLE aesProvider;
BCRYPT_ALG_HANDLE hmacProvider;
BCRYPT_KEY_HANDLE entryKey;
BCRYPT_HASH_HANDLE entryHash;
bool entryFailed;
uint64_t blockCounter;
uint8_t counterBlocks[KEY_STREAM_BYTES];
uint8_t keyStream[KEY_STREAM_BYTES];
uint32_t keyStreamUsed;
uint32_t keyStreamFilled;

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

bool openProviders()
{
    if (!aesProvider) {
        BCRYPT_ALG_HANDLE provider = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&provider, BCRYPT_AES_ALGORITHM, nullptr, 0)))
            return false;
        if (!succeeded(BCryptSetProperty(provider, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                                         sizeof BCRYPT_CHAIN_MODE_ECB, 0))) {
            BCryptCloseAlgorithmProvider(provider, 0);
            return false;
        }
        aesProvider = provider;
    }
    if (!hmacProvider
        && !succeeded(BCryptOpenAlgorithmProvider(&hmacProvider, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        hmacProvider = nullptr;
        return false;
    }
    return true;
}

// The next piece of key stream, as many blocks as wanted bytes need (at most KEY_STREAM_BLOCKS). A
// failure leaves a stream of zeros and marks the entry, whose code then does not match.
void makeKeyStream(uint32_t wanted)
{
    uint32_t blocks = (wanted + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES;
    if (blocks > KEY_STREAM_BLOCKS)
        blocks = KEY_STREAM_BLOCKS;
    uint32_t bytes = blocks * AES_BLOCK_BYTES;
    fillCounterBlocks(counterBlocks, blocks, &blockCounter);
    ULONG made = 0;
    if (!entryKey
        || !succeeded(BCryptEncrypt(entryKey, counterBlocks, bytes, nullptr, nullptr, 0, keyStream, bytes, &made, 0))
        || made != bytes) {
        entryFailed = true;
        memset(keyStream, 0, bytes);
    }
    keyStreamUsed = 0;
    keyStreamFilled = bytes;
}

} // namespace

AesStart aesBeginEntry(const char* password, uint32_t length, uint8_t strength, const uint8_t* salt,
                       const uint8_t* verifier)
{
    aesEndEntry();
    if (!openProviders())
        return AES_UNAVAILABLE;
    uint32_t keyBytes = aesKeyBytes(strength);
    uint32_t derivedBytes = 2 * keyBytes + AES_VERIFIER_BYTES;
    uint8_t derived[AES_DERIVED_BYTES_MAX];
    AesStart start = AES_UNAVAILABLE;
    if (succeeded(BCryptDeriveKeyPBKDF2(hmacProvider, (PUCHAR)password, length, (PUCHAR)salt,
                                        aesSaltBytes(strength), AES_ITERATIONS, derived, derivedBytes, 0))) {
        if (memcmp(derived + 2 * keyBytes, verifier, AES_VERIFIER_BYTES) != 0)
            start = AES_WRONG_PASSWORD;
        else if (succeeded(BCryptGenerateSymmetricKey(aesProvider, &entryKey, nullptr, 0, derived, keyBytes, 0))
                 && succeeded(BCryptCreateHash(hmacProvider, &entryHash, nullptr, 0, derived + keyBytes,
                                               keyBytes, 0)))
            start = AES_STARTED;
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
    while (n > 0) {
        if (keyStreamUsed == keyStreamFilled)
            makeKeyStream(n);
        uint32_t take = keyStreamFilled - keyStreamUsed;
        if (take > n)
            take = n;
        for (uint32_t i = 0; i < take; i++)
            data[i] ^= keyStream[keyStreamUsed + i];
        keyStreamUsed += take;
        data += take;
        n -= take;
    }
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
    if (entryKey)
        BCryptDestroyKey(entryKey);
    if (entryHash)
        BCryptDestroyHash(entryHash);
    entryKey = nullptr;
    entryHash = nullptr;
    entryFailed = false;
    blockCounter = 0;
    keyStreamUsed = keyStreamFilled = 0;
    SecureZeroMemory(keyStream, sizeof keyStream);
}

void aesCloseProviders()
{
    aesEndEntry();
    if (aesProvider)
        BCryptCloseAlgorithmProvider(aesProvider, 0);
    if (hmacProvider)
        BCryptCloseAlgorithmProvider(hmacProvider, 0);
    aesProvider = nullptr;
    hmacProvider = nullptr;
}
