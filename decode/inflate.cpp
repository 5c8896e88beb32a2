// The inflate decoder.
//
// Format notes (RFC 1951):
// - Bits are packed from the least significant bit of each byte. Fields other than Huffman codes (block
//   header, stored LEN/NLEN, extra bits, dynamic header counts) are read least significant bit first as well;
//   Huffman codes arrive most significant bit first, which is why the tables are indexed bit-reversed.
// - Block header: BFINAL (1 bit), BTYPE (2 bits): 0 stored, 1 fixed codes, 2 dynamic codes, 3 reserved.
// - Stored block: skip to the byte boundary, then LEN and NLEN (16 bits each, NLEN = ~LEN), then LEN bytes.
// - Dynamic block: HLIT (5) + 257 literal/length codes, HDIST (5) + 1 distance codes, HCLEN (4) + 4 code-
//   length code lengths of 3 bits in the order 16, 17, 18, 0, 8, 7, ... 1, 15; then the literal/length and
//   distance lengths as one sequence coded with the code-length code, where 16 repeats the previous length
//   3-6 times, 17 writes 3-10 zeros, 18 writes 11-138 zeros; a repeat may cross from the literal/length
//   lengths into the distance lengths.
// - Distances reach back at most 32768 bytes; a match may overlap the bytes it produces (distance shorter
//   than length), which repeats the pattern.
//
// How it is made fast without changing a result: the 64-bit bit buffer holds more than the format ever needs
// for one symbol (at most 15 + 5 + 15 + 13 = 48 bits). While at least 8 input bytes are ready in the current
// piece and the window has room for the longest match, the fast loop refills the buffer with one unaligned
// 8-byte load per symbol and copies matches in 8-byte chunks. Near the end of a piece or of the window it
// hands over to a careful step that fetches single bytes and flushes the window exactly where the byte-by-
// byte method would. Since the fast loop only ever loads real input bytes, the bits seen by the decoder are
// always the entry's bytes followed by repeats of `z->lastByte`, whichever path fetched them.
#include "inflate.h"

#include <string.h>

#include "huffman.h"

const uint16_t maskBits[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
    0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff,
};
const uint16_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint16_t lengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t lengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static const int literalLookupBits = 9;
static const int distanceLookupBits = 6;
static const int fixedLiteralBits = 7;
static const int fixedDistanceBits = 5;
static const int codeLengthBits = 7;

enum {
    MAX_MATCH = 258,
    MAX_LITERAL_LENGTH_CODES = 286,
    MAX_DISTANCE_CODES = 30,
    // The fast loop runs while a whole symbol's output fits below the end of the window...
    FAST_WINDOW_LIMIT = INFLATE_WINDOW_SIZE - MAX_MATCH,
    // ...and an 8-byte load from the current input position stays inside the piece.
    FAST_INPUT_BYTES = 8,
    // Bits the fast loop holds after a refill; one symbol with its extra bits takes at most 48.
    FAST_REFILL_BITS = 56,
};
static_assert(FAST_REFILL_BITS >= 15 + 5 + 15 + 13, "one refill must cover a length/distance pair");
static_assert(INFLATE_WINDOW_SIZE % OUTPUT_BUFFER_SIZE == 0, "window flushes leave the output buffer empty");

static void releaseTable(HuffmanEntry** table)
{
    freeHuffmanTable(*table);
    *table = nullptr;
}

void releaseDecoderTables(Inflater* z)
{
    releaseTable(&z->codeLengthTable);
    releaseTable(&z->literalTable);
    releaseTable(&z->distanceTable);
}

void flushWindow(Inflater* z, uint32_t n)
{
    const uint8_t* from = z->window;
    while (n != 0) {
        uint32_t piece = OUTPUT_BUFFER_SIZE - z->outputCount;
        if (piece > n)
            piece = n;
        memcpy(z->outputBuffer + z->outputCount, from, piece);
        z->outputCount += piece;
        from += piece;
        n -= piece;
        if (z->outputCount == OUTPUT_BUFFER_SIZE) {
            z->flushOutputBuffer(z);
            z->outputCount = 0;
        }
    }
}

// ---- Byte-at-a-time access (block headers, stored blocks, the edges of pieces and of the window) ----

static void fetchByte(Inflater* z)
{
    if (z->inputNext == z->inputEnd && !z->inputDry) {
        const uint8_t* piece = nullptr;
        uint32_t n = z->readInput(z, &piece);
        if (n == 0 || piece == nullptr) {
            z->inputDry = true;
        } else {
            z->inputNext = piece;
            z->inputEnd = piece + n;
        }
    }
    if (z->inputNext != z->inputEnd)
        z->lastByte = *z->inputNext++;
    else
        z->inventedBytes++;
    z->bitBuffer |= (uint64_t)(z->lastByte & 0xff) << z->bitCount;
    z->bitCount += 8;
}

static inline void needBits(Inflater* z, unsigned n)
{
    while (z->bitCount < n)
        fetchByte(z);
}

static inline void dropBits(Inflater* z, unsigned n)
{
    z->bitBuffer >>= n;
    z->bitCount -= n;
}

static inline unsigned peekBits(const Inflater* z, unsigned n)
{
    return (unsigned)z->bitBuffer & maskBits[n];
}

// True once a bit that the input never delivered has been consumed: the stream runs past the entry's data.
static inline bool consumedPastEnd(const Inflater* z)
{
    return z->inventedBytes * 8 > z->bitCount;
}

static inline void putWindowByte(Inflater* z, uint8_t b)
{
    z->window[z->windowPos++] = b;
    if (z->windowPos == INFLATE_WINDOW_SIZE) {
        flushWindow(z, INFLATE_WINDOW_SIZE);
        z->windowPos = 0;
        z->windowWrapped = true;
    }
}

// A distance that reaches back before the entry's first byte reads what earlier entries left in the
// window: the entry's bytes then depend on them, which a decoder that starts with another window must know.
static inline void noteDistance(Inflater* z, uint32_t distance, uint32_t position)
{
    if (distance > position && !z->windowWrapped)
        z->readBeforeStart = true;
}

// Follows links from entry t until a final entry; returns null for an invalid code.
static inline const HuffmanEntry* resolveCode(Inflater* z, const HuffmanEntry* t)
{
    unsigned e = t->extra;
    while (e > HUFFMAN_LINK_BASE) {
        if (e == HUFFMAN_INVALID)
            return nullptr;
        dropBits(z, t->bits);
        e -= HUFFMAN_LINK_BASE;
        needBits(z, e);
        t = t->table + peekBits(z, e);
        e = t->extra;
    }
    return t;
}

// Decodes one literal/length symbol byte by byte. Returns -1 to go on, 0 at the end of the block, 1 on
// invalid data.
static int decodeSymbolCarefully(Inflater* z, const HuffmanEntry* literals, const HuffmanEntry* distances, unsigned bl,
                                 unsigned bd)
{
    if (consumedPastEnd(z))
        return 1;
    needBits(z, bl);
    const HuffmanEntry* t = resolveCode(z, literals + peekBits(z, bl));
    if (!t)
        return 1;
    dropBits(z, t->bits);
    unsigned e = t->extra;
    if (e == HUFFMAN_LITERAL) {
        putWindowByte(z, (uint8_t)t->value);
        return -1;
    }
    if (e == HUFFMAN_END_OF_BLOCK)
        return 0;

    needBits(z, e);
    uint32_t n = t->value + peekBits(z, e);
    dropBits(z, e);
    if (!distances)
        return 1; // a length in a block whose distance code is empty
    needBits(z, bd);
    t = resolveCode(z, distances + peekBits(z, bd));
    if (!t)
        return 1;
    dropBits(z, t->bits);
    e = t->extra;
    needBits(z, e);
    uint32_t distance = t->value + peekBits(z, e);
    dropBits(z, e);
    noteDistance(z, distance, z->windowPos);
    uint16_t d = (uint16_t)(z->windowPos - distance);

    uint8_t* window = z->window;
    while (n != 0) {
        d &= INFLATE_WINDOW_SIZE - 1;
        uint32_t count = INFLATE_WINDOW_SIZE - (d > z->windowPos ? d : z->windowPos);
        if (count > n)
            count = n;
        n -= count;
        while (count-- != 0)
            window[z->windowPos++] = window[d++];
        if (z->windowPos == INFLATE_WINDOW_SIZE) {
            flushWindow(z, INFLATE_WINDOW_SIZE);
            z->windowPos = 0;
            z->windowWrapped = true;
        }
    }
    return -1;
}

// ---- The fast loop ----

static inline uint64_t loadLittleEndian64(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
#else
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
#endif
}

static inline void copy8(uint8_t* to, const uint8_t* from)
{
    uint64_t v;
    memcpy(&v, from, 8);
    memcpy(to, &v, 8);
}

static inline void copy4(uint8_t* to, const uint8_t* from)
{
    uint32_t v;
    memcpy(&v, from, 4);
    memcpy(to, &v, 4);
}

// Copies len bytes to `to` from `distance` bytes before it, as a forward byte-by-byte copy would (a distance
// below len repeats the pattern; distance 0 leaves the bytes as they are). Writes nothing past to + len.
static inline void copyMatch(uint8_t* to, uint32_t distance, uint32_t len)
{
    const uint8_t* from = to - distance;
    if (distance >= 8) {
        if (len >= 8) {
            uint8_t* end = to + len;
            do {
                copy8(to, from);
                to += 8;
                from += 8;
            } while (to + 8 <= end);
            // The last 8 bytes again, overlapping what is written: their source lies before `to` by now.
            copy8(end - 8, end - 8 - distance);
        } else if (len >= 4) {
            copy4(to, from);
            copy4(to + len - 4, from + len - 4);
        } else {
            while (len-- != 0)
                *to++ = *from++;
        }
    } else if (distance == 1) {
        memset(to, to[-1], len);
    } else if (distance != 0) {
        while (len-- != 0)
            *to++ = *from++;
    }
}

// The fast loop's form of resolveCode: follows links from entry t with the bits already in the local bit
// buffer (the caller has made sure enough are there). Returns null for an invalid code.
static inline __attribute__((always_inline)) const HuffmanEntry* followLinksFast(const HuffmanEntry* t,
                                                                               uint64_t* bb, unsigned* bc)
{
    unsigned e = t->extra;
    while (e > HUFFMAN_LINK_BASE) {
        if (e == HUFFMAN_INVALID)
            return nullptr;
        *bb >>= t->bits;
        *bc -= t->bits;
        e -= HUFFMAN_LINK_BASE;
        t = t->table + (*bb & maskBits[e]);
        e = t->extra;
    }
    return t;
}

// Runs while the input piece and the window leave room for a whole symbol. Returns -1 when it hands over,
// 0 at the end of the block, 1 on invalid data.
static int decodeSymbolsFast(Inflater* z, const HuffmanEntry* literals, const HuffmanEntry* distances, unsigned bl, unsigned bd)
{
    uint64_t bb = z->bitBuffer;
    unsigned bc = z->bitCount;
    const uint8_t* in = z->inputNext;
    const uint8_t* const inStart = in;
    const uint8_t* const end = z->inputEnd;
    uint8_t* const window = z->window;
    uint32_t wp = z->windowPos;
    const uint64_t ml = maskBits[bl];
    const uint64_t md = maskBits[bd];
    int result = -1;

    while ((size_t)(end - in) >= FAST_INPUT_BYTES && wp < FAST_WINDOW_LIMIT) {
        // Refill to at least 56 bits with whole bytes; the bits above bc are copies of the next input
        // bits, so or-ing the same bytes in again later changes nothing.
        bb |= loadLittleEndian64(in) << bc;
        in += (63 - bc) >> 3;
        bc |= FAST_REFILL_BITS;

        const HuffmanEntry* t = followLinksFast(literals + (bb & ml), &bb, &bc);
        if (!t) {
            result = 1;
            goto done;
        }
        unsigned e = t->extra;
        bb >>= t->bits;
        bc -= t->bits;
        if (e == HUFFMAN_LITERAL) {
            window[wp++] = (uint8_t)t->value;
            continue;
        }
        if (e == HUFFMAN_END_OF_BLOCK) {
            result = 0;
            goto done;
        }

        uint32_t n = t->value + ((uint32_t)bb & maskBits[e]);
        bb >>= e;
        bc -= e;
        if (!distances) {
            result = 1;
            goto done;
        }
        t = followLinksFast(distances + (bb & md), &bb, &bc);
        if (!t) {
            result = 1;
            goto done;
        }
        e = t->extra;
        bb >>= t->bits;
        bc -= t->bits;
        uint32_t distance = t->value + ((uint32_t)bb & maskBits[e]);
        bb >>= e;
        bc -= e;
        noteDistance(z, distance, wp);

        uint8_t* to = window + wp;
        if (distance <= wp) {
            copyMatch(to, distance, n);
        } else {
            // The source starts in the older part of the window, beyond wp, and may run on from window[0].
            const uint8_t* from = to + INFLATE_WINDOW_SIZE - distance;
            uint32_t first = distance - wp;
            if (first >= n) {
                memmove(to, from, n); // from >= to: same as a forward copy
            } else {
                memmove(to, from, first);
                copyMatch(to + first, distance, n - first);
            }
        }
        wp += n;
    }

done:
    if (in != inStart)
        z->lastByte = in[-1];
    z->bitBuffer = bb & (((uint64_t)1 << bc) - 1);
    z->bitCount = bc;
    z->inputNext = in;
    z->windowPos = (uint16_t)wp;
    return result;
}

// Decodes the literal/length and distance codes of one block until its end-of-block code.
static int inflateCodes(Inflater* z, const HuffmanEntry* literals, const HuffmanEntry* distances, unsigned bl, unsigned bd)
{
    if (!literals)
        return 1; // empty literal/length code: not even the end of the block can be coded
    for (;;) {
        int r = decodeSymbolsFast(z, literals, distances, bl, bd);
        if (r >= 0)
            return r;
        r = decodeSymbolCarefully(z, literals, distances, bl, bd);
        if (r >= 0)
            return r;
    }
}

// ---- Blocks ----

static int inflateStored(Inflater* z)
{
    dropBits(z, z->bitCount & 7);
    needBits(z, 16);
    uint32_t len = peekBits(z, 16);
    dropBits(z, 16);
    needBits(z, 16);
    if (len != (~(uint32_t)z->bitBuffer & 0xffffu))
        return 1;
    dropBits(z, 16);

    while (len != 0) {
        if (z->bitCount == 0 && z->inputNext != z->inputEnd) {
            // Bytes straight from the piece: what the bit buffer would pass on unchanged.
            uint32_t chunk = (uint32_t)(z->inputEnd - z->inputNext);
            if (chunk > len)
                chunk = len;
            if (chunk > (uint32_t)INFLATE_WINDOW_SIZE - z->windowPos)
                chunk = (uint32_t)INFLATE_WINDOW_SIZE - z->windowPos;
            memcpy(z->window + z->windowPos, z->inputNext, chunk);
            z->inputNext += chunk;
            z->lastByte = z->inputNext[-1];
            z->windowPos = (uint16_t)(z->windowPos + chunk);
            len -= chunk;
            if (z->windowPos == INFLATE_WINDOW_SIZE) {
                flushWindow(z, INFLATE_WINDOW_SIZE);
                z->windowPos = 0;
                z->windowWrapped = true;
            }
            continue;
        }
        if (consumedPastEnd(z))
            return 1;
        needBits(z, 8);
        putWindowByte(z, (uint8_t)z->bitBuffer);
        dropBits(z, 8);
        len--;
    }
    return 0;
}

static int inflateFixed(Inflater* z)
{
    uint16_t lengths[288];
    for (int i = 0; i < 144; i++)
        lengths[i] = 8;
    for (int i = 144; i < 256; i++)
        lengths[i] = 9;
    for (int i = 256; i < 280; i++)
        lengths[i] = 7;
    for (int i = 280; i < 288; i++)
        lengths[i] = 8;
    int bl = fixedLiteralBits;
    int r = buildHuffmanTable(lengths, 288, 257, lengthBase, lengthExtra, &z->literalTable, &bl);
    if (r != 0) {
        releaseTable(&z->literalTable);
        return r;
    }

    for (int i = 0; i < 30; i++)
        lengths[i] = 5;
    int bd = fixedDistanceBits;
    r = buildHuffmanTable(lengths, 30, 0, distanceBase, distanceExtra, &z->distanceTable, &bd);
    if (r > HUFFMAN_INCOMPLETE) { // 30 of 32 five-bit codes: incomplete, and accepted
        releaseTable(&z->literalTable);
        return r;
    }

    r = inflateCodes(z, z->literalTable, z->distanceTable, (unsigned)bl, (unsigned)bd);
    releaseTable(&z->literalTable);
    releaseTable(&z->distanceTable);
    return r != 0 ? 1 : 0;
}

static int inflateDynamic(Inflater* z)
{
    uint16_t lengths[MAX_LITERAL_LENGTH_CODES + MAX_DISTANCE_CODES];

    needBits(z, 5);
    unsigned nl = 257 + peekBits(z, 5);
    dropBits(z, 5);
    needBits(z, 5);
    unsigned nd = 1 + peekBits(z, 5);
    dropBits(z, 5);
    needBits(z, 4);
    unsigned nb = 4 + peekBits(z, 4);
    dropBits(z, 4);
    if (nl > MAX_LITERAL_LENGTH_CODES || nd > MAX_DISTANCE_CODES)
        return 1;

    for (unsigned j = 0; j < nb; j++) {
        needBits(z, 3);
        lengths[codeLengthOrder[j]] = (uint16_t)peekBits(z, 3);
        dropBits(z, 3);
    }
    for (unsigned j = nb; j < 19; j++)
        lengths[codeLengthOrder[j]] = 0;

    int bl = codeLengthBits;
    int r = buildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &z->codeLengthTable, &bl);
    if (r != 0) {
        releaseTable(&z->codeLengthTable);
        return r;
    }
    if (!z->codeLengthTable)
        return 1; // every code-length code length is zero: no length can be coded

    // The code-length code is at most 7 bits long, so its table has a single level.
    const unsigned total = nl + nd;
    unsigned i = 0;
    uint16_t previous = 0;
    while (i < total) {
        if (consumedPastEnd(z)) {
            releaseTable(&z->codeLengthTable);
            return 1;
        }
        needBits(z, (unsigned)bl);
        const HuffmanEntry* t = z->codeLengthTable + peekBits(z, (unsigned)bl);
        if (t->extra == HUFFMAN_INVALID) { // the free pattern of a single one-bit code
            releaseTable(&z->codeLengthTable);
            return 1;
        }
        dropBits(z, t->bits);
        unsigned s = t->value;
        unsigned repeat;
        uint16_t length;
        if (s < 16) {
            lengths[i++] = (uint16_t)s;
            previous = (uint16_t)s;
            continue;
        } else if (s == 16) {
            needBits(z, 2);
            repeat = 3 + peekBits(z, 2);
            dropBits(z, 2);
            length = previous;
        } else if (s == 17) {
            needBits(z, 3);
            repeat = 3 + peekBits(z, 3);
            dropBits(z, 3);
            length = 0;
            previous = 0;
        } else {
            needBits(z, 7);
            repeat = 11 + peekBits(z, 7);
            dropBits(z, 7);
            length = 0;
            previous = 0;
        }
        if (i + repeat > total) {
            releaseTable(&z->codeLengthTable);
            return 1;
        }
        while (repeat-- != 0)
            lengths[i++] = length;
    }
    releaseTable(&z->codeLengthTable);

    bl = literalLookupBits;
    r = buildHuffmanTable(lengths, nl, 257, lengthBase, lengthExtra, &z->literalTable, &bl);
    if (r != 0) { // an incomplete literal/length code is refused
        releaseTable(&z->literalTable);
        return r;
    }
    int bd = distanceLookupBits;
    r = buildHuffmanTable(lengths + nl, nd, 0, distanceBase, distanceExtra, &z->distanceTable, &bd);
    if (r != 0) { // so is an incomplete distance code, except a single one-bit code (reported complete)
        releaseTable(&z->distanceTable);
        releaseTable(&z->literalTable);
        return r;
    }

    r = inflateCodes(z, z->literalTable, z->distanceTable, (unsigned)bl, (unsigned)bd);
    releaseTable(&z->literalTable);
    releaseTable(&z->distanceTable);
    return r != 0 ? 1 : 0;
}

static int inflateBlock(Inflater* z, bool* final)
{
    if (consumedPastEnd(z))
        return 1;
    needBits(z, 1);
    *final = (z->bitBuffer & 1) != 0;
    dropBits(z, 1);
    needBits(z, 2);
    unsigned type = peekBits(z, 2);
    dropBits(z, 2);
    switch (type) {
    case 0:
        return inflateStored(z);
    case 1:
        return inflateFixed(z);
    case 2:
        return inflateDynamic(z);
    default:
        return INFLATE_BAD_BLOCK;
    }
}

uint32_t inflateUnusedInput(const Inflater* z)
{
    // Bits left over are the unused top of the last byte read from (fewer than 8) and whole bytes after it;
    // invented bytes were never delivered and are not counted (after a good stream none of their bits has
    // been consumed, so they all lie inside z->bitCount).
    uint32_t bufferedBytes = (z->bitCount >> 3) - z->inventedBytes;
    return bufferedBytes + (uint32_t)(z->inputEnd - z->inputNext);
}

int inflate(Inflater* z)
{
    releaseDecoderTables(z); // left behind if the previous entry was left by longjmp
    z->bitBuffer = 0;
    z->bitCount = 0;
    z->windowPos = 0;
    z->inputNext = nullptr;
    z->inputEnd = nullptr;
    z->inputDry = false;
    z->inventedBytes = 0;
    z->windowWrapped = false;
    z->readBeforeStart = false;

    bool final = false;
    do {
        int r = inflateBlock(z, &final);
        if (r != 0)
            return r;
    } while (!final);
    if (consumedPastEnd(z))
        return 1; // the final block ended in bits the entry does not hold
    if (z->windowPos > 0)
        flushWindow(z, z->windowPos);
    return 0;
}
