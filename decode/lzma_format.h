// LZMA entries in ZIP (method 14): the facts that the stub and the building tool share.
//
// The entry's data starts with a 4-byte header: the encoder's version (major, minor: one byte each) and
// the size of the properties that follow (16 bits, little-endian, always 5). The 5 bytes of properties
// are the lc/lp/pb byte ((pb * 5 + lp) * 9 + lc, with lc <= 8, lp <= 4, pb <= 4) and the dictionary size
// (32 bits, little-endian). The raw LZMA stream follows. Bit 1 of the general purpose flags says that the
// stream ends with an end-of-stream marker; without it the stream ends where the declared uncompressed
// size is reached.
#ifndef AKSFX_LZMA_FORMAT_H
#define AKSFX_LZMA_FORMAT_H

#include <stdint.h>

enum : uint32_t {
    LZMA_METHOD = 14,
    LZMA_HEADER_BYTES = 4,
    LZMA_PROPERTIES_BYTES = 5,
    LZMA_FLAG_END_MARKER = 1u << 1,
    // The largest dictionary the stub keeps for one entry (the building tool sizes dictionaries to the
    // entry and never beyond this). An entry needs at most min(dictionary size, uncompressed size) bytes
    // of it.
    LZMA_DICTIONARY_LIMIT = 64u << 20,
};

#endif
