// Decoding entries ahead of the writer: worker threads walk the local headers in front of the extraction
// run and decode the entries they may into memory, while the main thread writes the files, asks the
// questions and moves the meter in archive order as before. An entry that a worker did not decode, or whose
// result did not check out (damage, a stream that reads what earlier entries left in the window), is decoded
// by the main thread itself, so every message and every partly written file stays what it was.
#ifndef AKSFX_DECODE_AHEAD_H
#define AKSFX_DECODE_AHEAD_H

#include <stdint.h>

enum : uint32_t {
    AHEAD_WORKERS_MAX = 8,
    AHEAD_JOBS = 64,               // entries scouted and not yet written, at most
    AHEAD_ENTRY_MAX = 16u << 20,   // larger entries (either size) are decoded by the main thread
    AHEAD_BYTES_MAX = 64u << 20,   // memory held by entries decoded ahead, at most (beyond the first)
};

struct DecodedEntry {
    const uint8_t* bytes; // the entry's bytes, checked against its declared size and CRC
    uint32_t size;
    uint16_t lastByte;    // the last byte of its compressed data
};

// Starts the workers at the first record (archive offset `start`): one per processor but the main
// thread's, or as many as the environment variable AKSFX_DECODE_THREADS asks (a number, 0 for none, at
// most AHEAD_WORKERS_MAX; or "cores"). Without workers every call below does nothing.
void startDecodingAhead(uint32_t start);

// The main thread is at the entry whose local header starts at headerOffset and whose records end at
// nextOffset. True when a worker has decoded it (waiting for the worker while the message queue is looked
// at, which may end the run); the bytes stay until releaseDecodedEntry. False: the main thread decodes it.
bool takeDecodedEntry(uint32_t headerOffset, uint32_t nextOffset, DecodedEntry* decoded);
void releaseDecodedEntry();

// Ends the workers (a worker in the middle of an entry leaves it) and frees what they decoded.
void stopDecodingAhead();

#endif
