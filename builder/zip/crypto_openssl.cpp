// The cryptographic back end of the Linux tool: OpenSSL's libcrypto (3.0 or later).
//
// AES goes through an EVP cipher context in ECB mode without padding; HMAC-SHA1 through an EVP_MAC
// context; PBKDF2 through PKCS5_PBKDF2_HMAC_SHA1. Freeing a context cleanses the key material it holds;
// what this file copies itself is wiped with OPENSSL_cleanse.
#include "builder/zip/zip_crypto.h"

#include <limits.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string>

#include "builder/build_error.h"

// One line naming the call that failed and OpenSSL's first queued reason; the queue is emptied.
[[noreturn]] static void fail(const char* what)
{
    char reason[256] = "no reason given";
    unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw BuildError(std::string("OpenSSL: ") + what + " failed (" + reason + ")");
}

const char* cryptoLibrary() { return "OpenSSL"; }

void cryptoRandom(uint8_t* buffer, size_t count)
{
    while (count > 0) {
        int piece = count > (size_t)INT_MAX ? INT_MAX : (int)count;
        if (RAND_bytes(buffer, piece) != 1)
            fail("drawing random bytes");
        buffer += piece;
        count -= (size_t)piece;
    }
}

void cryptoWipe(void* buffer, size_t count) { OPENSSL_cleanse(buffer, count); }

void pbkdf2HmacSha1(const uint8_t* password, size_t passwordBytes, const uint8_t* salt, size_t saltBytes,
                    uint32_t iterations, uint8_t* out, size_t outBytes)
{
    if (passwordBytes > INT_MAX || saltBytes > INT_MAX || iterations > INT_MAX || outBytes > INT_MAX)
        throw BuildError("PBKDF2: an argument is too large");
    if (PKCS5_PBKDF2_HMAC_SHA1((const char*)password, (int)passwordBytes, salt, (int)saltBytes, (int)iterations,
                               (int)outBytes, out)
        != 1)
        fail("PBKDF2-HMAC-SHA1");
}

AesEcbKey::AesEcbKey(const uint8_t* key, uint32_t keyBytes)
{
    const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                               : keyBytes == 24 ? EVP_aes_192_ecb()
                               : keyBytes == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
    if (!cipher)
        throw BuildError("AES: a key of " + std::to_string(keyBytes) + " bytes");
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context)
        fail("making an AES context");
    if (EVP_EncryptInit_ex(context, cipher, nullptr, key, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        fail("setting the AES key");
    }
    state = context;
}

AesEcbKey::~AesEcbKey() { EVP_CIPHER_CTX_free((EVP_CIPHER_CTX*)state); }

void aesEcbEncrypt(const AesEcbKey& key, const uint8_t* in, uint8_t* out, size_t blocks)
{
    // EVP_EncryptUpdate counts in int: whole blocks of at most 1 MiB at a time.
    const size_t PIECE_BLOCKS = 65536;
    EVP_CIPHER_CTX* context = (EVP_CIPHER_CTX*)key.state;
    while (blocks > 0) {
        size_t piece = blocks < PIECE_BLOCKS ? blocks : PIECE_BLOCKS;
        int written = 0;
        if (EVP_EncryptUpdate(context, out, &written, in, (int)(piece * 16)) != 1 || written != (int)(piece * 16))
            fail("AES encryption");
        in += piece * 16;
        out += piece * 16;
        blocks -= piece;
    }
}

HmacSha1::~HmacSha1() { EVP_MAC_CTX_free((EVP_MAC_CTX*)state); }

void hmacSha1Begin(HmacSha1* mac, const uint8_t* key, size_t keyBytes)
{
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac)
        fail("finding HMAC");
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac); // the context holds its own reference
    if (!context)
        fail("making an HMAC context");
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context, key, keyBytes, params) != 1) {
        EVP_MAC_CTX_free(context);
        fail("setting the HMAC-SHA1 key");
    }
    EVP_MAC_CTX_free((EVP_MAC_CTX*)mac->state);
    mac->state = context;
}

void hmacSha1Update(HmacSha1* mac, const uint8_t* data, size_t bytes)
{
    if (EVP_MAC_update((EVP_MAC_CTX*)mac->state, data, bytes) != 1)
        fail("HMAC-SHA1");
}

void hmacSha1Finish(HmacSha1* mac, uint8_t code[SHA1_BYTES])
{
    size_t written = 0;
    int result = EVP_MAC_final((EVP_MAC_CTX*)mac->state, code, &written, SHA1_BYTES);
    EVP_MAC_CTX_free((EVP_MAC_CTX*)mac->state);
    mac->state = nullptr;
    if (result != 1 || written != SHA1_BYTES)
        fail("finishing HMAC-SHA1");
}
