// The AES block cipher in the forward direction only: a key schedule for 128-, 192- and 256-bit keys and the
// encryption of one 16-byte block. Counter mode needs nothing more: the key stream is the encryption of
// counter blocks, so decryption is the same XOR and the inverse cipher is never used.
//
// Format notes (FIPS-197):
//   - A block is 16 bytes; the state is 4 rows by 4 columns, filled column by column: byte 4c + r is row r
//     of column c. Here a column is one 32-bit word with row 0 in its lowest byte.
//   - Nk key words (4, 6 or 8) give Nr = Nk + 6 rounds (10, 12 or 14) and 4 (Nr + 1) schedule words.
//     Word i of the schedule, from Nk on, is word i - Nk XOR a transformed word i - 1: every Nk-th word is
//     rotated by one byte, substituted byte by byte and XORed with the round constant x^(i/Nk - 1) in
//     GF(2^8); with Nk = 8 the word halfway between is substituted only.
//   - Encryption: AddRoundKey with words 0-3, then Nr - 1 rounds of SubBytes, ShiftRows (row r turns r
//     columns to the left), MixColumns (each column times the matrix of 2 3 1 1 rotated row by row) and
//     AddRoundKey, then a last round without MixColumns.
//   - SubBytes takes the inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0 stays 0), then the affine
//     map b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
//
// The tables (the substitution and one 1 KiB table that joins it with MixColumns) are computed by the
// compiler from these rules; no table is typed in. Their lookups depend on the key and the data, as in
// any table-based AES: the stub decrypts files on the user's own machine, where nobody else times it.
#ifndef AKSFX_AES_BLOCK_H
#define AKSFX_AES_BLOCK_H

#include <stdint.h>

#include "aes_format.h"

enum : uint32_t { AES_ROUNDS_MAX = 14, AES_SCHEDULE_WORDS_MAX = 4 * (AES_ROUNDS_MAX + 1) };

struct AesSchedule {
    uint32_t words[AES_SCHEDULE_WORDS_MAX];
    uint32_t rounds; // 10, 12 or 14; 0 for no key
};

// Expands a key of keyBytes bytes (16, 24 or 32) into *schedule; false, with rounds 0, for another length.
bool aesExpandKey(AesSchedule* schedule, const uint8_t* key, uint32_t keyBytes);

// Encrypts one AES_BLOCK_BYTES block from in to out (which may be the same bytes). A schedule without a key
// (rounds 0) gives a block of zeros.
void aesEncryptBlock(const AesSchedule& schedule, const uint8_t* in, uint8_t* out);

// The key stream of an AES entry's data: the encryption of the format's counter blocks (aes_format.h:
// little-endian, the first one 1). Data may come in pieces of any length: what is left of a block's stream
// waits for the next piece. It holds the expanded key: its owner wipes it after the entry.
struct AesCounterStream {
    AesSchedule schedule;
    uint64_t counter;                // the counter of the last block made
    uint8_t stream[AES_BLOCK_BYTES]; // that block's key stream
    uint32_t used;                   // its bytes used so far (AES_BLOCK_BYTES: none left)
};

// Starts the stream of an entry with its AES key (16, 24 or 32 bytes); false for another length.
bool aesStartCounterStream(AesCounterStream* stream, const uint8_t* key, uint32_t keyBytes);

// XORs the next n bytes of the key stream over data (encryption and decryption alike).
void aesXorCounterStream(AesCounterStream* stream, uint8_t* data, uint32_t n);

#endif
