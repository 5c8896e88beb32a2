// The building tool's cryptographic layer against published vectors (PBKDF2-HMAC-SHA1 from RFC 6070,
// HMAC-SHA1 from RFC 2202, AES from FIPS-197 Appendix C), and the key stream of AES entries: counter
// blocks numbered from 1, little-endian, carrying into the next byte, each encrypted on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/zip/zip_aes.h"
#include "builder/zip/zip_crypto.h"
#include "hex_text.h"

namespace {

std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(BuilderCrypto, Pbkdf2HmacSha1MatchesRfc6070)
{
    const struct {
        std::string password;
        std::string salt;
        uint32_t iterations;
        const char* derived;
    } cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        // More than one SHA-1 block of output (25 bytes), and NUL bytes inside password and salt.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(std::string(c.derived).size() / 2);
        pbkdf2HmacSha1((const uint8_t*)c.password.data(), c.password.size(), (const uint8_t*)c.salt.data(), c.salt.size(),
                       c.iterations, out.data(), out.size());
        EXPECT_EQ(hex(out), c.derived) << cryptoLibrary() << ": \"" << c.password << "\", " << c.iterations << " iterations";
    }
}

// The code must not depend on how the data is cut into pieces.
TEST(BuilderCrypto, HmacSha1MatchesRfc2202InAnyPieces)
{
    const struct {
        std::vector<uint8_t> key;
        std::string data;
        const char* code;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // A key longer than SHA-1's 64-byte block is hashed first.
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {c.data.size(), (size_t)1, (size_t)5}) {
            HmacSha1 mac;
            hmacSha1Begin(&mac, c.key.data(), c.key.size());
            for (size_t at = 0; at < c.data.size(); at += piece)
                hmacSha1Update(&mac, (const uint8_t*)c.data.data() + at, std::min(piece, c.data.size() - at));
            uint8_t code[SHA1_BYTES];
            hmacSha1Finish(&mac, code);
            EXPECT_EQ(hex(code, sizeof code), c.code) << cryptoLibrary() << ": \"" << c.data << "\" in pieces of " << piece;
        }
    }
}

// Several blocks in one call are each encrypted on their own (ECB): no chaining from one to the next.
TEST(BuilderCrypto, AesMatchesFips197AppendixC)
{
    const std::vector<uint8_t> plain = unhex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> key = unhex(c.key);
        AesEcbKey aes(key.data(), (uint32_t)key.size());
        std::vector<uint8_t> in = plain;
        in.insert(in.end(), plain.begin(), plain.end());
        in.insert(in.end(), plain.begin(), plain.end());
        std::vector<uint8_t> out(in.size());
        aesEcbEncrypt(aes, in.data(), out.data(), 3);
        EXPECT_EQ(hex(out), std::string(c.cipher) + c.cipher + c.cipher) << cryptoLibrary() << ": a key of " << key.size() << " bytes";
    }
    EXPECT_THROW(AesEcbKey(plain.data(), 15), std::exception);
}

// An entry's data XORed with the key stream: encrypting zeros gives the stream itself, which must be AES
// of the counter blocks written out here by hand (the counter little-endian in the first 8 bytes, from 1).
// The blocks around 256 and 65536 carry into the next byte; 4096 and 4097 lie on either side of the point
// where the stream is made in a second round.
TEST(BuilderCrypto, AesKeyStreamCountsLittleEndianFromOne)
{
    const std::string password = "geheim";
    const uint8_t strength = 3;
    std::vector<uint8_t> salt(aesSaltBytes(strength));
    for (size_t i = 0; i < salt.size(); i++)
        salt[i] = (uint8_t)(0xA0 + i);
    const size_t blocks = 65537;
    const size_t size = blocks * AES_BLOCK_BYTES - 5; // the last block is used in part
    const std::vector<uint8_t> data = aesEncryptData(std::vector<uint8_t>(size, 0), password, strength, salt.data());
    ASSERT_EQ(data.size(), size + aesOverheadBytes(strength));
    const uint8_t* stream = data.data() + salt.size() + AES_VERIFIER_BYTES;

    uint8_t derived[2 * 32 + 2];
    pbkdf2HmacSha1((const uint8_t*)password.data(), password.size(), salt.data(), salt.size(), AES_ITERATIONS, derived,
                   sizeof derived);
    EXPECT_EQ(hex(data.data() + salt.size(), 2), hex(derived + 64, 2)) << "the verifier follows the salt";
    AesEcbKey aes(derived, 32);

    const struct {
        size_t block; // counted from 0 in the entry's data
        const char* counter;
    } cases[] = {
        {0, "01000000000000000000000000000000"},
        {1, "02000000000000000000000000000000"},
        {254, "ff000000000000000000000000000000"},
        {255, "00010000000000000000000000000000"},
        {256, "01010000000000000000000000000000"},
        {4095, "00100000000000000000000000000000"},
        {4096, "01100000000000000000000000000000"},
        {65535, "00000100000000000000000000000000"},
        {65536, "01000100000000000000000000000000"}, // the last block, of which 11 bytes are used
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> counter = unhex(c.counter);
        uint8_t expected[AES_BLOCK_BYTES];
        aesEcbEncrypt(aes, counter.data(), expected, 1);
        const size_t at = c.block * AES_BLOCK_BYTES;
        const size_t n = std::min<size_t>(AES_BLOCK_BYTES, size - at);
        EXPECT_EQ(hex(stream + at, n), hex(expected, n)) << "block " << c.block << ", counter " << c.counter;
    }

    // The authentication code: HMAC-SHA1 with the second key over the encrypted data, its first 10 bytes.
    HmacSha1 mac;
    uint8_t code[SHA1_BYTES];
    hmacSha1Begin(&mac, derived + 32, 32);
    hmacSha1Update(&mac, stream, size);
    hmacSha1Finish(&mac, code);
    EXPECT_EQ(hex(stream + size, AES_CODE_BYTES), hex(code, AES_CODE_BYTES));
}
