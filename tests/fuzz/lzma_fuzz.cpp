// Fuzz target for the LZMA decoder, checked against liblzma.
//
// Input layout: byte 0: bit 7 is flag bit 1 (an end marker must follow), bits 0..6 pick the input piece
// size (1 + 3 * n bytes, or 4096 for 127); bytes 1..3: the declared size (little-endian, below 128 KiB);
// the rest is the entry's data: the method's header, the properties, the stream. The dictionary size in
// the properties is taken modulo 1 MiB and rounded down to a multiple of 16, where liblzma (which rounds a
// dictionary up to one) draws its line at the same distance.
// Each piece is copied to a heap block of its own exact size, and the model and the dictionary are
// allocated at exactly the sizes the decoder asks for, so the address sanitizer reports any access past
// them.
// Properties: the decoder ends without a sanitizer report on any input, with a result it defines; it
// hands out at most the declared size, in pieces of at most LZMA_OUTPUT_PIECE_BYTES, and exactly the
// declared size when it returns LZMA_GOOD; it never asks for input after the input has ended. Where
// liblzma reads the properties (lc + lp up to 4): an entry this decoder takes, liblzma takes with the same
// bytes; an entry liblzma takes (the marker optional), this decoder takes too, unless flag bit 1 asked for
// a marker and none came (the input ends early then).
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "decode/lzma.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t offset;
    size_t pieceSize;
    uint8_t* piece;
    bool dry;
    std::vector<uint8_t> produced;
};

uint32_t readPiece(LzmaDecoder* decoder, const uint8_t** out)
{
    Feed* feed = (Feed*)decoder->owner;
    if (feed->dry)
        abort();
    free(feed->piece);
    feed->piece = nullptr;
    size_t n = feed->size - feed->offset;
    if (n > feed->pieceSize)
        n = feed->pieceSize;
    if (n == 0) {
        feed->dry = true;
        return 0;
    }
    feed->piece = (uint8_t*)malloc(n);
    memcpy(feed->piece, feed->data + feed->offset, n);
    feed->offset += n;
    *out = feed->piece;
    return (uint32_t)n;
}

void writePiece(LzmaDecoder* decoder, const uint8_t* bytes, uint32_t n)
{
    Feed* feed = (Feed*)decoder->owner;
    if (n == 0 || n > LZMA_OUTPUT_PIECE_BYTES || bytes < decoder->dictionary
        || bytes + n > decoder->dictionary + decoder->dictionaryBytes)
        abort();
    feed->produced.insert(feed->produced.end(), bytes, bytes + n);
}

// liblzma's verdict: true when it decodes the stream to exactly `size` bytes (into *out) using all of
// the entry's data. *read: it read the properties.
bool liblzmaDecodes(const uint8_t* entry, size_t entrySize, const LzmaProperties& p, uint64_t size,
                    std::vector<uint8_t>* out, bool* read)
{
    *read = false;
    if (p.lc + p.lp > LZMA_LCLP_MAX)
        return false;
    *read = true;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.lc = p.lc;
    options.lp = p.lp;
    options.pb = p.pb;
    // liblzma's dictionary cut to the entry as this decoder's is (the same distances pass), so that
    // each run allocates no more than it needs.
    options.dict_size = p.dictionarySize < size ? p.dictionarySize : (uint32_t)size;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK)
        return false;
    out->assign(size + 1, 0);
    z.next_in = entry + LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES;
    z.avail_in = entrySize - LZMA_HEADER_BYTES - LZMA_PROPERTIES_BYTES;
    z.next_out = out->data();
    z.avail_out = out->size();
    lzma_ret r = lzma_code(&z, LZMA_FINISH);
    bool good = r == LZMA_STREAM_END && z.total_out == size && z.avail_in == 0;
    out->resize(z.total_out);
    lzma_end(&z);
    return good;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t control = data[0];
    bool endMarker = (control & 0x80) != 0;
    uint64_t declared = (data[1] | (uint32_t)data[2] << 8 | (uint32_t)data[3] << 16) & 0x1FFFF;
    std::vector<uint8_t> entry(data + 4, data + size);
    if (entry.size() >= LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES) {
        uint8_t* field = entry.data() + LZMA_HEADER_BYTES + 1;
        uint32_t dictionary = field[0] | (uint32_t)field[1] << 8 | (uint32_t)field[2] << 16 | (uint32_t)field[3] << 24;
        dictionary = dictionary % (1u << 20) & ~15u;
        for (int i = 0; i < 4; i++)
            field[i] = (uint8_t)(dictionary >> (8 * i));
    }

    Feed feed = {entry.data(), entry.size(), 0, (control & 0x7f) == 0x7f ? 4096u : 1u + 3u * (control & 0x7f),
                 nullptr, false, {}};
    LzmaDecoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.readInput = readPiece;
    decoder.writeOutput = writePiece;
    decoder.owner = &feed;
    int result = lzmaReadHeader(&decoder);
    uint16_t* probabilities = nullptr;
    uint8_t* dictionary = nullptr;
    if (result == LZMA_GOOD) {
        probabilities = (uint16_t*)malloc(lzmaProbabilityBytes(&decoder.properties));
        decoder.dictionaryBytes = lzmaDictionaryBytes(&decoder.properties, declared);
        dictionary = (uint8_t*)malloc(decoder.dictionaryBytes);
        decoder.probabilities = probabilities;
        decoder.dictionary = dictionary;
        result = lzmaDecode(&decoder, declared, endMarker);
    }
    free(probabilities);
    free(dictionary);
    free(feed.piece);
    if (result < LZMA_GOOD || result > LZMA_DATA_LEFT_OVER)
        abort();
    if (feed.produced.size() > declared || (result == LZMA_GOOD && feed.produced.size() != declared))
        abort();
    if (result == LZMA_GOOD && lzmaUnusedInput(&decoder) != 0)
        abort();

    if (entry.size() < LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES || result == LZMA_BAD_PROPERTIES)
        return 0;
    std::vector<uint8_t> expected;
    bool read = false;
    bool liblzmaGood = liblzmaDecodes(entry.data(), entry.size(), decoder.properties, declared, &expected, &read);
    if (!read)
        return 0;
    if (result == LZMA_GOOD && (!liblzmaGood || feed.produced != expected))
        abort();
    if (liblzmaGood && result != LZMA_GOOD && !(endMarker && result == LZMA_INPUT_ENDED))
        abort();
    return 0;
}
