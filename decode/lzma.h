// The LZMA decoder: turns one entry's raw LZMA stream (ZIP method 14, after its 4-byte header and 5 bytes
// of properties) into its bytes.
//
// Plugging it in: every piece of state lives in one LzmaDecoder, so decoders on several threads never
// meet; the decoder allocates nothing. The caller
// 1. fills readInput, writeOutput and owner, then calls lzmaReadHeader, which fetches the header and the
//    properties through readInput;
// 2. sets probabilities (lzmaProbabilityBytes(&properties) bytes) and dictionary (dictionaryBytes, at
//    least lzmaDictionaryBytes(&properties, uncompressed size)), both of its own memory;
// 3. calls lzmaDecode with the declared uncompressed size and whether flag bit 1 (end marker) is set.
// - Input: readInput points *piece at the next piece of the entry's data and returns its size, or returns
//   0 once the data is used up (it is then not called again for this entry).
// - Output: the dictionary is a circular buffer of the entry's last dictionaryBytes bytes. writeOutput
//   receives the decoded bytes in order, in pieces straight from the dictionary of at most
//   LZMA_OUTPUT_PIECE_BYTES: each time it wraps, whenever one more symbol could make the piece too long,
//   and at the end of a good stream (never after damage is found).
// Both callbacks may leave by longjmp; the decoder holds nothing that needs releasing.
//
// End rules: with flag bit 1 the stream ends with an end marker exactly at the declared size. Without it
// the stream ends at the declared size, where an end marker is accepted as well (read when the range
// decoder is not in its final state there, as liblzma reads it). A marker anywhere earlier is damage
// either way, and so is input left after the stream.
#ifndef AKSFX_LZMA_H
#define AKSFX_LZMA_H

#include <stdint.h>

#include "lzma_format.h"

enum {
    LZMA_GOOD = 0,
    LZMA_BAD_PROPERTIES = 1,   // properties size other than 5, or an lc/lp/pb byte of 225 or more
    LZMA_BAD_DATA = 2,         // a first stream byte other than 0, a distance before the entry's start or
                               // beyond the dictionary, or a stream that does not end cleanly
    LZMA_INPUT_ENDED = 3,      // the data ends before the stream does
    LZMA_OUTPUT_PAST_END = 4,  // the stream decodes to more than the declared size
    LZMA_MISPLACED_MARKER = 5, // an end marker before the declared size
    LZMA_DATA_LEFT_OVER = 6,   // the entry's data goes on after the stream's end
};

enum : uint32_t {
    LZMA_MIN_DICTIONARY_BYTES = 4096,
    LZMA_OUTPUT_PIECE_BYTES = 65536,
};

struct LzmaProperties {
    uint32_t lc; // literal context: high bits of the previous byte (0..8)
    uint32_t lp; // literal position bits (0..4)
    uint32_t pb; // position bits of the other models (0..4)
    uint32_t dictionarySize;
};

struct LzmaDecoder {
    // Set by the caller.
    uint32_t (*readInput)(LzmaDecoder* decoder, const uint8_t** piece);
    void (*writeOutput)(LzmaDecoder* decoder, const uint8_t* bytes, uint32_t n);
    void* owner;
    uint16_t* probabilities;
    uint8_t* dictionary;
    uint32_t dictionaryBytes;
    // Set by lzmaReadHeader (or by the caller).
    LzmaProperties properties;
    // The decoder's own: the rest of the current input piece; readInput has returned 0; the stream
    // needed a byte after the input was used up.
    const uint8_t* inputNext;
    const uint8_t* inputEnd;
    bool inputDry;
    bool inputRanOut;
};

// The properties from the method's header (LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES bytes): LZMA_GOOD or
// LZMA_BAD_PROPERTIES.
int lzmaParseProperties(const uint8_t* header, LzmaProperties* properties);

// Starts an entry: fetches its header through readInput and parses it into decoder->properties. LZMA_GOOD,
// LZMA_BAD_PROPERTIES or LZMA_INPUT_ENDED.
int lzmaReadHeader(LzmaDecoder* decoder);

// The size of the probability array for these properties: from about 28 KB (lc 3, lp 0) to about 6 MB
// (lc 8, lp 4).
uint32_t lzmaProbabilityBytes(const LzmaProperties* properties);

// The dictionary an entry of this size needs: the dictionary size (at least LZMA_MIN_DICTIONARY_BYTES),
// but no more than the entry's size (and at least 1 byte).
uint32_t lzmaDictionaryBytes(const LzmaProperties* properties, uint64_t uncompressedSize);

// Decodes the stream after the header; a result code above.
int lzmaDecode(LzmaDecoder* decoder, uint64_t uncompressedSize, bool endMarker);

// Input bytes fetched through readInput that the stream did not use (0 after LZMA_GOOD).
uint32_t lzmaUnusedInput(const LzmaDecoder* decoder);

#endif
