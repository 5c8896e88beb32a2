// The layout rules of AES-encrypted ZIP entries (see aes_format.h for the format notes).
#include "aes_format.h"

#include <string.h>

bool readAesExtra(const uint8_t* data, AesEntry* entry)
{
    uint16_t version = (uint16_t)(data[0] | data[1] << 8);
    if (version != AES_VERSION_AE1 && version != AES_VERSION_AE2)
        return false;
    if (data[2] != 'A' || data[3] != 'E')
        return false;
    // A strength of 0 or above 3 is refused before *entry is touched, so aesKeyBytes later gives
    // only 16, 24 or 32 bytes (strength 2: 8 + 16 = 24).
    if (data[4] < 1 || data[4] > 3)
        return false;
    entry->version = version;
    entry->strength = data[4];
    entry->method = (uint16_t)(data[5] | data[6] << 8);
    return true;
}

void writeAesExtra(const AesEntry& entry, uint8_t* data)
{
    data[0] = (uint8_t)entry.version;
    data[1] = (uint8_t)(entry.version >> 8);
    data[2] = 'A';
    data[3] = 'E';
    data[4] = entry.strength;
    data[5] = (uint8_t)entry.method;
    data[6] = (uint8_t)(entry.method >> 8);
}

void fillCounterBlocks(uint8_t* blocks, uint32_t count, uint64_t* counter)
{
    for (uint32_t i = 0; i < count; i++) {
        // Raised before use: a fresh counter of 0 makes the first block 1, the next 2.
        uint64_t value = ++*counter;
        uint8_t* block = blocks + i * AES_BLOCK_BYTES;
        for (int b = 0; b < 8; b++)
            block[b] = (uint8_t)(value >> (8 * b));
        // The counter fills bytes 0-7 low byte first and bytes 8-15 stay zero: counter 258 gives
        // 02 01 then fourteen zeros.
        memset(block + 8, 0, 8);
    }
}

bool aesCodesEqual(const uint8_t* computed, const uint8_t* stored)
{
    uint8_t difference = 0;
    for (uint32_t i = 0; i < AES_CODE_BYTES; i++)
        difference = (uint8_t)(difference | (computed[i] ^ stored[i]));
    return difference == 0;
}
