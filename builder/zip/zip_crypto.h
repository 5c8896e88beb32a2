// What AES encryption of ZIP entries needs from a cryptographic library: random bytes, PBKDF2 with
// HMAC-SHA1, AES over whole blocks (ECB: the counter mode's key stream is made from it) and HMAC-SHA1.
//
// Two back ends implement it, chosen when building: crypto_openssl.cpp (the Linux tool, OpenSSL's
// libcrypto) and crypto_bcrypt.cpp (the Windows tool, the system's BCrypt for SHA-1 and the random bytes,
// the stub's own AES block cipher, decode/aes_block.h, for AES). SHA-1 is the libraries' own, tested
// code. Every failure of a back end throws BuildError with one line. Keys and key schedules are wiped
// before their memory is given back.
#ifndef AKSFX_ZIP_CRYPTO_H
#define AKSFX_ZIP_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { SHA1_BYTES = 20 };

// The name of the back end, for messages: "OpenSSL" or "BCrypt".
const char* cryptoLibrary();

// count bytes from the system's random source (RAND_bytes; BCryptGenRandom with the system's preferred
// generator).
void cryptoRandom(uint8_t* buffer, size_t count);

// Overwrites count bytes with zeros in a way the compiler cannot leave out.
void cryptoWipe(void* buffer, size_t count);

// PBKDF2 (RFC 8018) with HMAC-SHA1: outBytes bytes derived from the password and the salt.
void pbkdf2HmacSha1(const uint8_t* password, size_t passwordBytes, const uint8_t* salt, size_t saltBytes,
                    uint32_t iterations, uint8_t* out, size_t outBytes);

// An AES key (16, 24 or 32 bytes) ready to encrypt whole 16-byte blocks, each on its own (ECB).
struct AesEcbKey {
    void* state = nullptr; // the back end's key object
    AesEcbKey(const uint8_t* key, uint32_t keyBytes);
    ~AesEcbKey();
    AesEcbKey(const AesEcbKey&) = delete;
    AesEcbKey& operator=(const AesEcbKey&) = delete;
};
// Encrypts blocks * 16 bytes from in to out (two buffers that do not overlap).
void aesEcbEncrypt(const AesEcbKey& key, const uint8_t* in, uint8_t* out, size_t blocks);

// HMAC-SHA1 over data given in pieces: begin with the key, update with each piece, finish with the code.
// A HmacSha1 that is not finished (an exception on the way) is released by its destructor.
struct HmacSha1 {
    void* state = nullptr;
    HmacSha1() = default;
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;
};
void hmacSha1Begin(HmacSha1* mac, const uint8_t* key, size_t keyBytes);
void hmacSha1Update(HmacSha1* mac, const uint8_t* data, size_t bytes);
void hmacSha1Finish(HmacSha1* mac, uint8_t code[SHA1_BYTES]);

#endif
