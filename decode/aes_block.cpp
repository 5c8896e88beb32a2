// The AES forward cipher (see aes_block.h for the format notes).
#include "aes_block.h"

#include <string.h>

namespace {

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t timesX(uint8_t b)
{
    return (uint8_t)((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}

constexpr uint8_t rotateByte(uint8_t b, int n)
{
    return (uint8_t)((b << n) | (b >> (8 - n)));
}

struct Tables {
    uint8_t substitution[256];
    // For an input byte b with s = substitution[b]: the column (2s, s, s, 3s), row 0 in the lowest byte,
    // what SubBytes and MixColumns make of b when it stands in row 0. Rows 1-3 take it rotated.
    uint32_t round[256];
};

constexpr Tables makeTables()
{
    Tables t{};
    // 3 generates the multiplicative group: its powers give every non-zero element, and the inverse of
    // 3^i is 3^(255 - i).
    uint8_t power[255] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; i++) {
        power[i] = p;
        p = (uint8_t)(timesX(p) ^ p);
    }
    t.substitution[0] = 0x63;
    for (int i = 0; i < 255; i++) {
        uint8_t inverse = power[(255 - i) % 255];
        t.substitution[power[i]] = (uint8_t)(inverse ^ rotateByte(inverse, 1) ^ rotateByte(inverse, 2)
                                             ^ rotateByte(inverse, 3) ^ rotateByte(inverse, 4) ^ 0x63);
    }
    for (int b = 0; b < 256; b++) {
        uint8_t s = t.substitution[b];
        uint8_t twice = timesX(s);
        t.round[b] = (uint32_t)twice | (uint32_t)s << 8 | (uint32_t)s << 16 | (uint32_t)(twice ^ s) << 24;
    }
    return t;
}

constexpr Tables tables = makeTables();
static_assert(tables.substitution[0x00] == 0x63 && tables.substitution[0x53] == 0xED
                  && tables.substitution[0xFF] == 0x16,
              "FIPS-197 figure 7: S(00) = 63, S(53) = ed, S(ff) = 16");

inline uint32_t rotateLeft(uint32_t w, int n)
{
    return (w << n) | (w >> (32 - n));
}

inline uint32_t substituteWord(uint32_t w)
{
    return (uint32_t)tables.substitution[w & 0xFF] | (uint32_t)tables.substitution[(w >> 8) & 0xFF] << 8
           | (uint32_t)tables.substitution[(w >> 16) & 0xFF] << 16
           | (uint32_t)tables.substitution[w >> 24] << 24;
}

inline uint32_t loadColumn(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void storeColumn(uint8_t* p, uint32_t w)
{
    p[0] = (uint8_t)w;
    p[1] = (uint8_t)(w >> 8);
    p[2] = (uint8_t)(w >> 16);
    p[3] = (uint8_t)(w >> 24);
}

// Row r of the state after ShiftRows comes from column c + r: the output column c takes row 0 of a, row 1
// of b, row 2 of c and row 3 of d.
inline uint32_t mixedColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return tables.round[a & 0xFF] ^ rotateLeft(tables.round[(b >> 8) & 0xFF], 8)
           ^ rotateLeft(tables.round[(c >> 16) & 0xFF], 16) ^ rotateLeft(tables.round[d >> 24], 24);
}

inline uint32_t lastColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (uint32_t)tables.substitution[a & 0xFF] | (uint32_t)tables.substitution[(b >> 8) & 0xFF] << 8
           | (uint32_t)tables.substitution[(c >> 16) & 0xFF] << 16
           | (uint32_t)tables.substitution[d >> 24] << 24;
}

} // namespace

bool aesExpandKey(AesSchedule* schedule, const uint8_t* key, uint32_t keyBytes)
{
    if (keyBytes != 16 && keyBytes != 24 && keyBytes != 32) {
        memset(schedule, 0, sizeof *schedule);
        return false;
    }
    uint32_t keyWords = keyBytes / 4;
    schedule->rounds = keyWords + 6;
    uint32_t* w = schedule->words;
    for (uint32_t i = 0; i < keyWords; i++)
        w[i] = loadColumn(key + 4 * i);
    uint8_t roundConstant = 1;
    for (uint32_t i = keyWords; i < 4 * (schedule->rounds + 1); i++) {
        uint32_t t = w[i - 1];
        if (i % keyWords == 0) {
            // RotWord moves byte 1 to byte 0: with row 0 lowest, a rotation to the right.
            t = substituteWord(rotateLeft(t, 24)) ^ roundConstant;
            roundConstant = timesX(roundConstant);
        } else if (keyWords == 8 && i % keyWords == 4) {
            t = substituteWord(t);
        }
        w[i] = w[i - keyWords] ^ t;
    }
    for (uint32_t i = 4 * (schedule->rounds + 1); i < AES_SCHEDULE_WORDS_MAX; i++)
        w[i] = 0;
    return true;
}

void aesEncryptBlock(const AesSchedule& schedule, const uint8_t* in, uint8_t* out)
{
    if (schedule.rounds == 0) {
        memset(out, 0, AES_BLOCK_BYTES);
        return;
    }
    const uint32_t* k = schedule.words;
    uint32_t s0 = loadColumn(in) ^ k[0], s1 = loadColumn(in + 4) ^ k[1];
    uint32_t s2 = loadColumn(in + 8) ^ k[2], s3 = loadColumn(in + 12) ^ k[3];
    for (uint32_t round = 1; round < schedule.rounds; round++) {
        k += 4;
        uint32_t t0 = mixedColumn(s0, s1, s2, s3) ^ k[0];
        uint32_t t1 = mixedColumn(s1, s2, s3, s0) ^ k[1];
        uint32_t t2 = mixedColumn(s2, s3, s0, s1) ^ k[2];
        uint32_t t3 = mixedColumn(s3, s0, s1, s2) ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    k += 4;
    storeColumn(out, lastColumn(s0, s1, s2, s3) ^ k[0]);
    storeColumn(out + 4, lastColumn(s1, s2, s3, s0) ^ k[1]);
    storeColumn(out + 8, lastColumn(s2, s3, s0, s1) ^ k[2]);
    storeColumn(out + 12, lastColumn(s3, s0, s1, s2) ^ k[3]);
}

bool aesStartCounterStream(AesCounterStream* stream, const uint8_t* key, uint32_t keyBytes)
{
    stream->counter = 0;
    stream->used = AES_BLOCK_BYTES;
    memset(stream->stream, 0, sizeof stream->stream);
    return aesExpandKey(&stream->schedule, key, keyBytes);
}

void aesXorCounterStream(AesCounterStream* stream, uint8_t* data, uint32_t n)
{
    while (n > 0) {
        if (stream->used >= AES_BLOCK_BYTES) {
            fillCounterBlocks(stream->stream, 1, &stream->counter);
            aesEncryptBlock(stream->schedule, stream->stream, stream->stream);
            stream->used = 0;
        }
        uint32_t take = AES_BLOCK_BYTES - stream->used;
        if (take > n)
            take = n;
        for (uint32_t i = 0; i < take; i++)
            data[i] ^= stream->stream[stream->used + i];
        stream->used += take;
        data += take;
        n -= take;
    }
}
