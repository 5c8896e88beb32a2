// The cryptographic back end of the Windows tool: the system's BCrypt (Windows 7 and later; Wine has it).
//
// HMAC-SHA1 and PBKDF2 use the SHA-1 provider opened for HMAC (BCRYPT_ALG_HANDLE_HMAC_FLAG); its hash
// objects live in memory the system allocates (no object buffer is passed) and are destroyed by it. AES
// is the program's own block cipher (decode/aes_block.h), as in the stub: Wine emulates BCrypt's ECB mode
// in a way that crashes on processors without AES instructions. What this file holds itself (the AES key
// schedule) is wiped with SecureZeroMemory.
#include "builder/zip/zip_crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <stdio.h>

#include <string>

#include "builder/build_error.h"
#include "decode/aes_block.h"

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

AesEcbKey::AesEcbKey(const uint8_t* key, uint32_t keyBytes)
{
    AesSchedule* schedule = new AesSchedule;
    if (!aesExpandKey(schedule, key, keyBytes)) {
        delete schedule;
        throw BuildError("AES: a key of " + std::to_string(keyBytes) + " bytes");
    }
    state = schedule;
}

AesEcbKey::~AesEcbKey()
{
    AesSchedule* schedule = (AesSchedule*)state;
    if (!schedule)
        return;
    SecureZeroMemory(schedule, sizeof *schedule);
    delete schedule;
}

void aesEcbEncrypt(const AesEcbKey& key, const uint8_t* in, uint8_t* out, size_t blocks)
{
    const AesSchedule& schedule = *(const AesSchedule*)key.state;
    for (size_t i = 0; i < blocks; i++)
        aesEncryptBlock(schedule, in + 16 * i, out + 16 * i);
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
