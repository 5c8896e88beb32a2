// The LZMA decoder.
//
// Format notes (raw LZMA, as ZIP method 14 carries it):
// - Range decoding. The decoder holds `range` and `code`, 32 bits each. It starts with range 0xFFFFFFFF
//   and reads 5 bytes: the first is always 0, the other four are code, most significant first. Before each
//   bit, while range is below 2^24, range and code shift left by 8 and the next byte enters code from below.
// - A modelled bit has an 11-bit probability p (the chance of a 0, in 2048ths; every one starts at 1024):
//   with bound = (range >> 11) * p, code below bound is a 0 (range = bound; p += (2048 - p) >> 5), else a 1
//   (range and code drop by bound; p -= p >> 5). A direct bit has no probability: range halves, and code at
//   or above the new range is a 1 (code drops by it).
// - Bit trees: an n-bit number comes most significant bit first, each bit with the probability indexed by
//   the bits so far behind a leading 1 (1, 1b, 1bb, ...); a reverse tree gives the bits least significant
//   first, indexed the same way.
// - Models: a state (0..11) sums up the last symbols: below 7 after a literal, 7 and up after a match, a rep
//   match or a short rep. posState is the position's low pb bits. Every symbol starts with
//   isMatch[state][posState]: 0 is a literal. Then isRep[state]: 0 is a match (length, then distance).
//   Otherwise isRepG0[state]: 0, then isRep0Long[state][posState]: 0 is a short rep (one byte at the last
//   distance), 1 a rep match at the last distance; isRepG0 1, then isRepG1[state]: 0 the second-last
//   distance, else isRepG2[state]: 0 the third, 1 the fourth. A rep match takes its distance to the front
//   of the four and reads a length with its own length coder.
// - Literal: 0x300 probabilities per context, the context being the position's low lp bits and the
//   previous byte's high lc bits. After a match (state 7 and up) the byte at the last distance guides the
//   8-bit tree: while the bits decoded so far agree with its bits, the next bit's probability is taken from
//   one of two further sets of 256, picked by its next bit.
// - Length (2..273): choice 0 gives 3 bits from the low tree of posState (2..9); choice2 0 gives 3 bits
//   from the middle tree of posState (10..17); otherwise 8 bits from the high tree (18..273).
// - Distance (counted from 0, the byte just written): a 6-bit slot from one of four trees, by length (2, 3,
//   4, 5 and more). Slots 0..3 are the distance; slot s gives (2 | s & 1) << n with n = s / 2 - 1 bits
//   that follow: below slot 14 in a reverse tree of their own, from 14 as n - 4 direct bits and a 4-bit
//   reverse tree (align) shared by all slots.
// - State after a literal: 0 from states 0..3, s - 3 from 4..9, s - 6 from 10 and 11. After a match: 7
//   (10 when it followed a match); after a rep match 8 (11); after a short rep 9 (11).
// - The end marker is a match with distance 0xFFFFFFFF. After the stream's last symbol (a marker or not)
//   the decoder normalizes once more, and code must be 0: the encoder ended by flushing its low end.
//
// Speed without giving up a check, in little code: the bits of literals, which make up most of the work,
// are decoded inline in lzmaDecode's loop, the rest (trees of lengths and distances, the choice between
// kinds of match) in small functions of their own. Input is checked per byte with a compare that almost
// never fails, and a symbol decoded from a byte past the end of the input (read as 0) is never acted on.
#include "lzma.h"

#include <string.h>

#define LZMA_INLINE inline __attribute__((always_inline))
#define LZMA_OUT_OF_LINE __attribute__((noinline))

// Every check of the stream's content goes through here: the damage it stands for, when the condition holds.
#define DAMAGE_IF(condition, damage)                                                                        \
    do {                                                                                                    \
        if (condition) {                                                                                    \
            result = (damage);                                                                              \
            goto stop;                                                                                      \
        }                                                                                                   \
    } while (0)

enum : uint32_t {
    PROBABILITY_BITS = 11,
    PROBABILITY_HALF = 1u << (PROBABILITY_BITS - 1),
    PROBABILITY_ONE = 1u << PROBABILITY_BITS,
    ADAPT_SHIFT = 5,
    RANGE_TOP = 1u << 24,
    STATES = 12,
    LITERAL_STATES = 7,
    POS_STATES = 16, // 1 << the largest pb
    LENGTH_STATES = 4,
    SLOT_BITS = 6,
    FIRST_DIRECT_SLOT = 14,
    ALIGN_BITS = 4,
    MIN_MATCH = 2,
    MAX_MATCH = 273, // the most one symbol writes
    END_MARKER_DISTANCE = 0xFFFFFFFFu,
    LITERAL_CODER_SIZE = 0x300,

    // A length coder: choice, choice2, then low and middle trees per posState and the high tree.
    LENGTH_CHOICE = 0,
    LENGTH_CHOICE2 = 1,
    LENGTH_LOW = 2,
    LENGTH_MIDDLE = LENGTH_LOW + POS_STATES * 8,
    LENGTH_HIGH = LENGTH_MIDDLE + POS_STATES * 8,
    LENGTH_CODER_SIZE = LENGTH_HIGH + 256,

    // The probability array.
    IS_MATCH = 0,
    IS_REP = IS_MATCH + STATES * POS_STATES,
    IS_REP_G0 = IS_REP + STATES,
    IS_REP_G1 = IS_REP_G0 + STATES,
    IS_REP_G2 = IS_REP_G1 + STATES,
    IS_REP0_LONG = IS_REP_G2 + STATES,
    DISTANCE_SLOT = IS_REP0_LONG + STATES * POS_STATES,
    DISTANCE_SPECIAL = DISTANCE_SLOT + (LENGTH_STATES << SLOT_BITS),
    DISTANCE_ALIGN = DISTANCE_SPECIAL + 128 - FIRST_DIRECT_SLOT,
    MATCH_LENGTH = DISTANCE_ALIGN + (1u << ALIGN_BITS),
    REP_LENGTH = MATCH_LENGTH + LENGTH_CODER_SIZE,
    LITERAL = REP_LENGTH + LENGTH_CODER_SIZE,
};
static_assert(LITERAL == 1846, "the models before the literal coders");

// The range decoder's registers and the rest of the current input piece.
struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* next;
    const uint8_t* end;
};

// Moves rc to the next non-empty input piece; false (and inputDry set) once the input has ended.
static bool nextPiece(LzmaDecoder* d, RangeDecoder* rc)
{
    if (d->inputDry)
        return false;
    const uint8_t* piece = nullptr;
    uint32_t n = d->readInput(d, &piece);
    if (n == 0) {
        d->inputDry = true;
        return false;
    }
    rc->next = piece;
    rc->end = piece + n;
    return true;
}

// The next byte, or 0 (and inputRanOut set) when the input has ended.
static LZMA_INLINE uint8_t nextByte(LzmaDecoder* d, RangeDecoder* rc)
{
    if (rc->next != rc->end || nextPiece(d, rc))
        return *rc->next++;
    rc->next = rc->end = nullptr;
    d->inputRanOut = true;
    return 0;
}

// Whether input is left: the rest of the piece, or another non-empty piece (fetched, then unused).
static bool moreInput(LzmaDecoder* d, RangeDecoder* rc)
{
    return rc->next != rc->end || nextPiece(d, rc);
}

static LZMA_INLINE void normalize(LzmaDecoder* d, RangeDecoder* rc)
{
    if (rc->range < RANGE_TOP) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | nextByte(d, rc);
    }
}

static LZMA_INLINE uint32_t decodeBit(LzmaDecoder* d, RangeDecoder* rc, uint16_t* p)
{
    normalize(d, rc);
    uint32_t probability = *p;
    uint32_t bound = (rc->range >> PROBABILITY_BITS) * probability;
    if (rc->code < bound) {
        rc->range = bound;
        *p = (uint16_t)(probability + ((PROBABILITY_ONE - probability) >> ADAPT_SHIFT));
        return 0;
    }
    rc->range -= bound;
    rc->code -= bound;
    *p = (uint16_t)(probability - (probability >> ADAPT_SHIFT));
    return 1;
}

// A bit of the rarer kinds: which kind of match, which length coder tree.
static LZMA_OUT_OF_LINE uint32_t decodeChoice(LzmaDecoder* d, RangeDecoder* rc, uint16_t* p)
{
    return decodeBit(d, rc, p);
}

// An n-bit number from a bit tree (probabilities 1 .. 2^n - 1 of `tree`).
static LZMA_OUT_OF_LINE uint32_t decodeTree(LzmaDecoder* d, RangeDecoder* rc, uint16_t* tree, uint32_t bits)
{
    uint32_t symbol = 1;
    do
        symbol = (symbol << 1) | decodeBit(d, rc, tree + symbol);
    while (symbol < (1u << bits));
    return symbol - (1u << bits);
}

static LZMA_OUT_OF_LINE uint32_t decodeReverseTree(LzmaDecoder* d, RangeDecoder* rc, uint16_t* tree, uint32_t bits)
{
    uint32_t symbol = 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t bit = decodeBit(d, rc, tree + symbol);
        symbol = (symbol << 1) | bit;
        value |= bit << i;
    }
    return value;
}

static LZMA_OUT_OF_LINE uint32_t decodeDirect(LzmaDecoder* d, RangeDecoder* rc, uint32_t bits)
{
    uint32_t value = 0;
    do {
        normalize(d, rc);
        rc->range >>= 1;
        uint32_t bit = rc->code >= rc->range;
        rc->code -= rc->range & (0u - bit);
        value = (value << 1) | bit;
    } while (--bits != 0);
    return value;
}

// A length less MIN_MATCH (0..271).
static LZMA_OUT_OF_LINE uint32_t decodeLength(LzmaDecoder* d, RangeDecoder* rc, uint16_t* coder, uint32_t posState)
{
    if (!decodeChoice(d, rc, coder + LENGTH_CHOICE))
        return decodeTree(d, rc, coder + LENGTH_LOW + posState * 8, 3);
    if (!decodeChoice(d, rc, coder + LENGTH_CHOICE2))
        return 8 + decodeTree(d, rc, coder + LENGTH_MIDDLE + posState * 8, 3);
    return 16 + decodeTree(d, rc, coder + LENGTH_HIGH, 8);
}

// A match's distance (0 = the last byte), given its length less MIN_MATCH.
static LZMA_OUT_OF_LINE uint32_t decodeDistance(LzmaDecoder* d, RangeDecoder* rc, uint16_t* probabilities, uint32_t length)
{
    uint32_t lengthState = length < LENGTH_STATES - 1 ? length : LENGTH_STATES - 1;
    uint32_t slot = decodeTree(d, rc, probabilities + DISTANCE_SLOT + (lengthState << SLOT_BITS), SLOT_BITS);
    if (slot < 4)
        return slot;
    uint32_t footerBits = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << footerBits;
    if (slot < FIRST_DIRECT_SLOT)
        return distance + decodeReverseTree(d, rc, probabilities + DISTANCE_SPECIAL + distance - slot - 1, footerBits);
    distance += decodeDirect(d, rc, footerBits - ALIGN_BITS) << ALIGN_BITS;
    return distance + decodeReverseTree(d, rc, probabilities + DISTANCE_ALIGN, ALIGN_BITS);
}

int lzmaParseProperties(const uint8_t* header, LzmaProperties* properties)
{
    uint32_t propertiesSize = header[2] | (uint32_t)header[3] << 8;
    uint32_t modelByte = header[LZMA_HEADER_BYTES];
    if (propertiesSize != LZMA_PROPERTIES_BYTES || modelByte >= 9 * 5 * 5)
        return LZMA_BAD_PROPERTIES;
    properties->lc = modelByte % 9;
    properties->lp = modelByte / 9 % 5;
    properties->pb = modelByte / 45;
    const uint8_t* size = header + LZMA_HEADER_BYTES + 1;
    properties->dictionarySize = size[0] | (uint32_t)size[1] << 8 | (uint32_t)size[2] << 16 | (uint32_t)size[3] << 24;
    return LZMA_GOOD;
}

int lzmaReadHeader(LzmaDecoder* d)
{
    d->inputNext = d->inputEnd = nullptr;
    d->inputDry = false;
    d->inputRanOut = false;
    RangeDecoder rc = {0, 0, nullptr, nullptr};
    uint8_t header[LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES];
    for (uint32_t i = 0; i < sizeof header; i++)
        header[i] = nextByte(d, &rc);
    d->inputNext = rc.next;
    d->inputEnd = rc.end;
    if (d->inputRanOut)
        return LZMA_INPUT_ENDED;
    return lzmaParseProperties(header, &d->properties);
}

uint32_t lzmaProbabilityBytes(const LzmaProperties* properties)
{
    return (uint32_t)(LITERAL + (LITERAL_CODER_SIZE << (properties->lc + properties->lp))) * sizeof(uint16_t);
}

uint32_t lzmaDictionaryBytes(const LzmaProperties* properties, uint64_t uncompressedSize)
{
    uint32_t bytes = properties->dictionarySize;
    if (bytes < LZMA_MIN_DICTIONARY_BYTES)
        bytes = LZMA_MIN_DICTIONARY_BYTES;
    if (uncompressedSize < bytes)
        bytes = uncompressedSize != 0 ? (uint32_t)uncompressedSize : 1;
    return bytes;
}

uint32_t lzmaUnusedInput(const LzmaDecoder* d)
{
    return (uint32_t)(d->inputEnd - d->inputNext);
}

int lzmaDecode(LzmaDecoder* d, uint64_t uncompressedSize, bool endMarker)
{
    const uint32_t lc = d->properties.lc;
    const uint32_t lpMask = (1u << d->properties.lp) - 1;
    const uint32_t pbMask = (1u << d->properties.pb) - 1;
    uint16_t* const probabilities = d->probabilities;
    uint8_t* const dictionary = d->dictionary;
    const uint32_t dictionaryBytes = d->dictionaryBytes;

    uint32_t count = lzmaProbabilityBytes(&d->properties) / sizeof(uint16_t);
    for (uint32_t i = 0; i < count; i++)
        probabilities[i] = PROBABILITY_HALF;

    RangeDecoder rc = {0xFFFFFFFFu, 0, d->inputNext, d->inputEnd};
    int result = LZMA_GOOD;
    uint32_t position = 0; // where the next byte goes in the dictionary
    uint32_t flushed = 0;  // the dictionary's bytes from here to position are not yet written out
    bool wrapped = false;  // the dictionary has been filled once: all of it is history
    uint32_t processed = 0; // bytes decoded (low 32 bits: for the position bits)
    uint64_t left = uncompressedSize;
    uint32_t state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    bool atEnd = false; // the declared size is reached; only an end marker may follow

    uint8_t first = nextByte(d, &rc);
    for (int i = 0; i < 4; i++)
        rc.code = (rc.code << 8) | nextByte(d, &rc);
    DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
    DAMAGE_IF(first != 0, LZMA_BAD_DATA);

    for (;;) {
        if (left == 0 && !atEnd) {
            // The declared size is reached. Without the flag a range decoder in its final state ends the
            // stream here; otherwise (and always with the flag) the marker must follow.
            normalize(d, &rc);
            DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
            if (!endMarker && rc.code == 0)
                break;
            // A marker takes several bytes more (26 of its bits are direct bits).
            bool more = moreInput(d, &rc);
            DAMAGE_IF(!more && endMarker, LZMA_INPUT_ENDED);
            DAMAGE_IF(!more, LZMA_BAD_DATA);
            atEnd = true;
        }
        if (position - flushed > LZMA_OUTPUT_PIECE_BYTES - MAX_MATCH) {
            d->writeOutput(d, dictionary + flushed, position - flushed);
            flushed = position;
        }

        uint32_t posState = processed & pbMask;
        uint32_t copyCount;
        if (!decodeBit(d, &rc, probabilities + IS_MATCH + state * POS_STATES + posState)) {
            uint32_t previous = position != 0 ? dictionary[position - 1] : wrapped ? dictionary[dictionaryBytes - 1] : 0;
            uint16_t* coder = probabilities + LITERAL +
                              LITERAL_CODER_SIZE * (((processed & lpMask) << lc) + (previous >> (8 - lc)));
            uint32_t symbol = 1;
            if (state < LITERAL_STATES) {
                do
                    symbol = (symbol << 1) | decodeBit(d, &rc, coder + symbol);
                while (symbol < 0x100);
            } else {
                // The byte at the last distance guides the tree while the decoded bits agree with it;
                // `offset` stays 0x100 while they do and becomes 0 at the first difference.
                uint32_t matchByte = dictionary[position > rep0 ? position - rep0 - 1 : position + dictionaryBytes - rep0 - 1];
                uint32_t offset = 0x100;
                do {
                    matchByte <<= 1;
                    uint32_t matchBit = matchByte & offset;
                    uint32_t bit = decodeBit(d, &rc, coder + offset + matchBit + symbol);
                    symbol = (symbol << 1) | bit;
                    offset &= bit ? matchBit : ~matchBit;
                } while (symbol < 0x100);
            }
            // A symbol that needed input past the end was made of invented bits: it is never acted on.
            DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
            DAMAGE_IF(atEnd, LZMA_OUTPUT_PAST_END);
            dictionary[position++] = (uint8_t)symbol;
            processed++;
            left--;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            if (position == dictionaryBytes) {
                d->writeOutput(d, dictionary + flushed, position - flushed);
                position = flushed = 0;
                wrapped = true;
            }
            continue;
        }
        if (!decodeChoice(d, &rc, probabilities + IS_REP + state)) {
            uint32_t length = decodeLength(d, &rc, probabilities + MATCH_LENGTH, posState);
            uint32_t distance = decodeDistance(d, &rc, probabilities, length);
            DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
            if (distance == END_MARKER_DISTANCE) {
                DAMAGE_IF(!atEnd, LZMA_MISPLACED_MARKER);
                normalize(d, &rc);
                DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
                DAMAGE_IF(rc.code != 0, LZMA_BAD_DATA);
                break;
            }
            state = state < LITERAL_STATES ? 7 : 10;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            copyCount = length + MIN_MATCH;
        } else if (!decodeChoice(d, &rc, probabilities + IS_REP_G0 + state)) {
            if (!decodeChoice(d, &rc, probabilities + IS_REP0_LONG + state * POS_STATES + posState)) {
                state = state < LITERAL_STATES ? 9 : 11;
                copyCount = 1;
            } else {
                state = state < LITERAL_STATES ? 8 : 11;
                copyCount = decodeLength(d, &rc, probabilities + REP_LENGTH, posState) + MIN_MATCH;
            }
        } else {
            uint32_t distance;
            if (!decodeChoice(d, &rc, probabilities + IS_REP_G1 + state)) {
                distance = rep1;
            } else {
                if (!decodeChoice(d, &rc, probabilities + IS_REP_G2 + state)) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
            state = state < LITERAL_STATES ? 8 : 11;
            copyCount = decodeLength(d, &rc, probabilities + REP_LENGTH, posState) + MIN_MATCH;
        }
        DAMAGE_IF(d->inputRanOut, LZMA_INPUT_ENDED);
        DAMAGE_IF(atEnd, LZMA_OUTPUT_PAST_END);
        DAMAGE_IF(rep0 >= (wrapped ? dictionaryBytes : position), LZMA_BAD_DATA);
        DAMAGE_IF(copyCount > left, LZMA_OUTPUT_PAST_END);
        processed += copyCount;
        left -= copyCount;

        uint32_t from = position > rep0 ? position - rep0 - 1 : position + dictionaryBytes - rep0 - 1;
        if (copyCount < dictionaryBytes - position && copyCount <= dictionaryBytes - from) {
            // Neither end of the copy reaches the dictionary's end. Byte by byte: the bytes it makes may
            // be the ones it copies next.
            uint8_t* to = dictionary + position;
            const uint8_t* source = dictionary + from;
            position += copyCount;
            do
                *to++ = *source++;
            while (--copyCount != 0);
        } else {
            do {
                dictionary[position++] = dictionary[from++];
                if (from == dictionaryBytes)
                    from = 0;
                if (position == dictionaryBytes) {
                    d->writeOutput(d, dictionary + flushed, position - flushed);
                    position = flushed = 0;
                    wrapped = true;
                }
            } while (--copyCount != 0);
        }
    }

    // The stream has ended where it should; the entry's data must end with it.
    DAMAGE_IF(moreInput(d, &rc), LZMA_DATA_LEFT_OVER);
    if (position != flushed)
        d->writeOutput(d, dictionary + flushed, position - flushed);

stop:
    d->inputNext = rc.next;
    d->inputEnd = rc.end;
    // Damage found after the input ran out is the input's early end.
    if (result != LZMA_GOOD && d->inputRanOut)
        result = LZMA_INPUT_ENDED;
    return result;
}
