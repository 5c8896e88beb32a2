// The cryptographic back end of the Windows tool: the system's BCrypt (Windows 7 and later; Wine has it).
//
// AES is the AES provider with its chaining mode set to ECB; HMAC-SHA1 and PBKDF2 use the SHA-1 provider
// opened for HMAC (BCRYPT_ALG_HANDLE_HMAC_FLAG). The key and hash objects live in memory the system
// allocates (no object buffer is passed) and are destroyed by it; what this file copies itself is wiped
// with SecureZeroMemory.
#include "builder/zip/zip_crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <stdio.h>

#include <string>

#include "builder/build_error.h"

// One line naming the call that failed and the NTSTATUS it gave.
[[noreturn]] static void fail(const char* what, NTSTATUS status)
{
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", (unsigned long)status);
    throw BuildError(std::string("BCrypt: ") + what + " failed (status " + code + ")");
}

static void check(NTSTATUS status, const char* what)
{
    if (!BCRYPT_SUCCESS(status))
        fail(what, status);
}

const char* cryptoLibrary() { return "BCrypt"; }

void cryptoRandom(uint8_t* buffer, size_t count)
{
    while (count > 0) {
        ULONG piece = count > 0x10000000u ? 0x10000000u : (ULONG)count;
        check(BCryptGenRandom(NULL, buffer, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG), "drawing random bytes");
        buffer += piece;
        count -= piece;
    }
}

void cryptoWipe(void* buffer, size_t count) { SecureZeroMemory(buffer, count); }

// The SHA-1 provider for HMAC; the caller closes it.
static BCRYPT_ALG_HANDLE openHmacSha1()
{
    BCRYPT_ALG_HANDLE algorithm = NULL;
    check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, NULL, BCRYPT_ALG_HANDLE_HMAC_FLAG),
          "opening HMAC-SHA1");
    return algorithm;
}

void pbkdf2HmacSha1(const uint8_t* password, size_t passwordBytes, const uint8_t* salt, size_t saltBytes,
                    uint32_t iterations, uint8_t* out, size_t outBytes)
{
    if (passwordBytes > 0xFFFFFFFFu || saltBytes > 0xFFFFFFFFu || outBytes > 0xFFFFFFFFu)
        throw BuildError("PBKDF2: an argument is too large");
    BCRYPT_ALG_HANDLE algorithm = openHmacSha1();
    NTSTATUS status = BCryptDeriveKeyPBKDF2(algorithm, (PUCHAR)password, (ULONG)passwordBytes, (PUCHAR)salt,
                                            (ULONG)saltBytes, iterations, out, (ULONG)outBytes, 0);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    check(status, "PBKDF2-HMAC-SHA1");
}

struct BcryptAesKey {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_KEY_HANDLE key;
};

AesEcbKey::AesEcbKey(const uint8_t* key, uint32_t keyBytes)
{
    if (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)
        throw BuildError("AES: a key of " + std::to_string(keyBytes) + " bytes");
    BcryptAesKey* aes = new BcryptAesKey{NULL, NULL};
    NTSTATUS status = BCryptOpenAlgorithmProvider(&aes->algorithm, BCRYPT_AES_ALGORITHM, NULL, 0);
    const char* what = "opening AES";
    if (BCRYPT_SUCCESS(status)) {
        what = "setting ECB mode";
        status = BCryptSetProperty(aes->algorithm, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                                   sizeof BCRYPT_CHAIN_MODE_ECB, 0);
    }
    if (BCRYPT_SUCCESS(status)) {
        what = "setting the AES key";
        status = BCryptGenerateSymmetricKey(aes->algorithm, &aes->key, NULL, 0, (PUCHAR)key, keyBytes, 0);
    }
    if (!BCRYPT_SUCCESS(status)) {
        if (aes->algorithm)
            BCryptCloseAlgorithmProvider(aes->algorithm, 0);
        delete aes;
        fail(what, status);
    }
    state = aes;
}

AesEcbKey::~AesEcbKey()
{
    BcryptAesKey* aes = (BcryptAesKey*)state;
    if (!aes)
        return;
    BCryptDestroyKey(aes->key);
    BCryptCloseAlgorithmProvider(aes->algorithm, 0);
    delete aes;
}

void aesEcbEncrypt(const AesEcbKey& key, const uint8_t* in, uint8_t* out, size_t blocks)
{
    const size_t PIECE_BLOCKS = 65536; // 1 MiB a call: BCrypt counts in ULONG
    BcryptAesKey* aes = (BcryptAesKey*)key.state;
    while (blocks > 0) {
        size_t piece = blocks < PIECE_BLOCKS ? blocks : PIECE_BLOCKS;
        ULONG bytes = (ULONG)(piece * 16);
        ULONG written = 0;
        check(BCryptEncrypt(aes->key, (PUCHAR)in, bytes, NULL, NULL, 0, out, bytes, &written, 0), "AES encryption");
        if (written != bytes)
            fail("AES encryption (short output)", 0);
        in += bytes;
        out += bytes;
        blocks -= piece;
    }
}

struct BcryptHmac {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
};

static void releaseHmac(BcryptHmac* hmac)
{
    if (!hmac)
        return;
    if (hmac->hash)
        BCryptDestroyHash(hmac->hash);
    if (hmac->algorithm)
        BCryptCloseAlgorithmProvider(hmac->algorithm, 0);
    delete hmac;
}

HmacSha1::~HmacSha1() { releaseHmac((BcryptHmac*)state); }

void hmacSha1Begin(HmacSha1* mac, const uint8_t* key, size_t keyBytes)
{
    releaseHmac((BcryptHmac*)mac->state);
    mac->state = nullptr;
    if (keyBytes > 0xFFFFFFFFu)
        throw BuildError("HMAC-SHA1: the key is too large");
    BcryptHmac* hmac = new BcryptHmac{openHmacSha1(), NULL};
    NTSTATUS status = BCryptCreateHash(hmac->algorithm, &hmac->hash, NULL, 0, (PUCHAR)key, (ULONG)keyBytes, 0);
    if (!BCRYPT_SUCCESS(status)) {
        hmac->hash = NULL;
        releaseHmac(hmac);
        fail("setting the HMAC-SHA1 key", status);
    }
    mac->state = hmac;
}

void hmacSha1Update(HmacSha1* mac, const uint8_t* data, size_t bytes)
{
    BcryptHmac* hmac = (BcryptHmac*)mac->state;
    while (bytes > 0) {
        ULONG piece = bytes > 0x10000000u ? 0x10000000u : (ULONG)bytes;
        check(BCryptHashData(hmac->hash, (PUCHAR)data, piece, 0), "HMAC-SHA1");
        data += piece;
        bytes -= piece;
    }
}

void hmacSha1Finish(HmacSha1* mac, uint8_t code[SHA1_BYTES])
{
    BcryptHmac* hmac = (BcryptHmac*)mac->state;
    NTSTATUS status = BCryptFinishHash(hmac->hash, code, SHA1_BYTES, 0);
    releaseHmac(hmac);
    mac->state = nullptr;
    check(status, "finishing HMAC-SHA1");
}
