// The program's own AES: the block cipher against the example vectors of FIPS-197 (appendix C) for each key
// size, and the counter-mode key stream of AES entries against OpenSSL's AES over counter blocks built here
// by hand, for data that ends inside a block and comes in pieces of many lengths.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode/aes_block.h"
#include "decode_test_support.h"
#include "hex_text.h"

using namespace decodetest;

namespace {

TEST(AesBlock, EncryptsTheExampleVectorsOfEveryKeySize)
{
    struct {
        const char* key;
        uint32_t rounds;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const std::vector<uint8_t> plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        std::vector<uint8_t> key = unhex(c.key);
        AesSchedule schedule;
        ASSERT_TRUE(aesExpandKey(&schedule, key.data(), (uint32_t)key.size())) << c.key;
        EXPECT_EQ(schedule.rounds, c.rounds) << c.key;
        uint8_t out[AES_BLOCK_BYTES];
        aesEncryptBlock(schedule, plain.data(), out);
        EXPECT_EQ(hex(out, sizeof out), c.cipher) << c.key;
        // In place, as the key stream is made.
        uint8_t block[AES_BLOCK_BYTES];
        memcpy(block, plain.data(), sizeof block);
        aesEncryptBlock(schedule, block, block);
        EXPECT_EQ(hex(block, sizeof block), c.cipher) << c.key << " in place";
    }
}

TEST(AesBlock, RefusesOtherKeyLengthsAndThenEncryptsToZeros)
{
    uint8_t key[33] = {1, 2, 3};
    for (uint32_t length : {0u, 8u, 15u, 17u, 20u, 31u, 33u}) {
        AesSchedule schedule;
        memset(&schedule, 0xA5, sizeof schedule);
        EXPECT_FALSE(aesExpandKey(&schedule, key, length)) << length;
        EXPECT_EQ(schedule.rounds, 0u) << length;
        uint8_t block[AES_BLOCK_BYTES];
        memset(block, 0x5A, sizeof block);
        aesEncryptBlock(schedule, block, block);
        EXPECT_EQ(hex(block, sizeof block), std::string(32, '0')) << length;
    }
}

// OpenSSL's AES in ECB over counter blocks 1, 2, 3 ... (8 bytes little-endian, 8 zero bytes), XORed over
// data: the key stream as the format defines it, made without the code under test.
std::vector<uint8_t> opensslCounterMode(const std::vector<uint8_t>& key, std::vector<uint8_t> data)
{
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    size_t blocks = (data.size() + 15) / 16;
    std::vector<uint8_t> counters(blocks * 16, 0), stream(blocks * 16 + 16);
    for (size_t i = 0; i < blocks; i++)
        for (int b = 0; b < 8; b++)
            counters[16 * i + b] = (uint8_t)((uint64_t)(i + 1) >> (8 * b));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int made = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(EVP_EncryptUpdate(context, stream.data(), &made, counters.data(), (int)counters.size()), 1);
    EXPECT_EQ((size_t)made, counters.size());
    EVP_CIPHER_CTX_free(context);
    for (size_t i = 0; i < data.size(); i++)
        data[i] ^= stream[i];
    return data;
}

TEST(AesCounterStream, MatchesOpenSslOverPiecesThatEndInsideBlocks)
{
    // 4099 bytes: 257 blocks, the last one cut after 3 bytes; past block 255 the counter's second byte
    // counts too.
    const std::vector<uint8_t> plain = patternBytes(4099, 7);
    for (uint32_t keyBytes : {16u, 24u, 32u}) {
        std::vector<uint8_t> key = patternBytes(keyBytes, 100 + keyBytes);
        const std::vector<uint8_t> expected = opensslCounterMode(key, plain);
        for (uint32_t piece : {1u, 7u, 15u, 16u, 17u, 100u, 4099u}) {
            SCOPED_TRACE("key " + std::to_string(keyBytes) + " bytes, pieces of " + std::to_string(piece));
            AesCounterStream stream;
            ASSERT_TRUE(aesStartCounterStream(&stream, key.data(), keyBytes));
            std::vector<uint8_t> data = plain;
            for (size_t at = 0; at < data.size(); at += piece) {
                uint32_t n = (uint32_t)std::min<size_t>(piece, data.size() - at);
                aesXorCounterStream(&stream, data.data() + at, n);
                aesXorCounterStream(&stream, data.data() + at + n, 0); // an empty piece takes nothing
            }
            ASSERT_EQ(hex(data.data(), data.size()), hex(expected.data(), expected.size()));
            // Starting again gives the same stream: the XOR undoes itself.
            ASSERT_TRUE(aesStartCounterStream(&stream, key.data(), keyBytes));
            aesXorCounterStream(&stream, data.data(), (uint32_t)data.size());
            EXPECT_EQ(data, plain);
        }
    }
}

} // namespace
