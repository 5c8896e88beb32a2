// The inflate decoder: turns one entry's deflate stream (RFC 1951) into its bytes.
//
// Plugging it in: all of a decoder's state is one `Inflater`, so that several can run at once (one per
// thread). Before calling inflate() the caller fills its first fields.
// - Input: readInput points *piece at the next piece of the entry's compressed data (already decrypted) and
//   returns its size, or returns 0 once the entry's data is used up (then it is not called again for this
//   entry). The decoder reads the pieces directly, so the hot path costs no call per byte. When the stream
//   ends, inflateUnusedInput() tells how many of the bytes it has fetched the stream did not use.
// - Output: `window` is the 32768-byte sliding window, kept by the caller across entries (zero-filled once at
//   start-up). Each entry starts writing at window[0]; distances that reach back before the entry's own bytes
//   read whatever the window holds there, and `readBeforeStart` tells afterwards whether any did. Decoded
//   bytes go from the window into `outputBuffer` (OUTPUT_BUFFER_SIZE bytes, `outputCount` held); each time
//   the count reaches exactly 2048, flushOutputBuffer is called, which processes outputBuffer[0..outputCount)
//   and sets outputCount to 0. It may leave by longjmp (cancel, fatal error): call releaseDecoderTables()
//   afterwards (inflate also does it when it starts). A last partial buffer is left to the caller.
// The window is flushed each time it fills and once at the end of a good stream, never after an error.
//
// Results: 0 done, 1 invalid data, 2 block type 3 or over-subscribed code lengths, 3 out of memory (only if
// huffmanOutOfMemory returns).
//
// End of input: once readInput has returned 0 the decoder shifts in `lastByte` (the last byte delivered, kept
// across entries) again and again, as look-ahead for a last code shorter than its lookup width. Before each
// block header, each code-length symbol, each literal/length symbol, each stored byte, and after the final
// block, it checks whether any such invented bit has been consumed; if so it stops with 1 (no window flush).
#ifndef AKSFX_INFLATE_H
#define AKSFX_INFLATE_H

#include <stdint.h>

enum {
    INFLATE_WINDOW_SIZE = 32768,
    OUTPUT_BUFFER_SIZE = 2048,
};

enum {
    INFLATE_OK = 0,
    INFLATE_BAD_DATA = 1,
    INFLATE_BAD_BLOCK = 2, // block type 3, or an over-subscribed code
    INFLATE_NO_MEMORY = 3,
};

struct HuffmanEntry;

struct Inflater {
    // Filled by the caller.
    uint32_t (*readInput)(Inflater* z, const uint8_t** piece);
    void (*flushOutputBuffer)(Inflater* z);
    void* owner;           // the caller's own, not touched by the decoder
    uint8_t* window;       // INFLATE_WINDOW_SIZE bytes
    uint8_t* outputBuffer; // OUTPUT_BUFFER_SIZE bytes
    uint32_t outputCount;

    // Kept across entries.
    uint16_t lastByte;  // the last input byte delivered; repeated once the input is used up
    uint16_t windowPos; // next write position in the window (after inflate: where the entry ended)

    // Set by inflate: the entry has filled the window at least once, and a distance reached back before the
    // entry's first byte (into what earlier entries left in the window).
    bool windowWrapped;
    bool readBeforeStart;

    // The bit state of the current entry. The bit buffer holds bitCount valid bits; above them it is zero,
    // except inside the fast loop, where it may also hold copies of the next input bits.
    uint64_t bitBuffer;
    unsigned bitCount;
    const uint8_t* inputNext;
    const uint8_t* inputEnd;
    bool inputDry;          // readInput has returned 0 for this entry
    uint32_t inventedBytes; // copies of lastByte shifted in after the input ran dry

    // Tables of the block being decoded; released at the end of the block or by releaseDecoderTables.
    HuffmanEntry* codeLengthTable;
    HuffmanEntry* literalTable;
    HuffmanEntry* distanceTable;
};

int inflate(Inflater* z);

// After inflate() has returned INFLATE_OK: the bytes delivered by readInput that lie after the end of the
// stream (whole bytes left in the bit buffer and the rest of the current piece). The byte that holds the
// stream's last bit counts as used, whatever bits of it remain. A stream that fills its entry's data
// exactly leaves 0; more means the data goes on after the stream.
uint32_t inflateUnusedInput(const Inflater* z);

// Copies window bytes 0..n-1 into the output buffer, flushing it at every 2048 bytes.
void flushWindow(Inflater* z, uint32_t n);

// Releases the tables of a block that was left by longjmp. Safe to call at any time.
void releaseDecoderTables(Inflater* z);

// The constant tables of deflate (entries for literal/length symbols 257..287 and distance symbols 0..29).
extern const uint16_t maskBits[17];
extern const uint16_t codeLengthOrder[19];
extern const uint16_t lengthBase[31];
extern const uint16_t lengthExtra[31];
extern const uint16_t distanceBase[30];
extern const uint16_t distanceExtra[30];

#endif
