// LZMA decoding speed against liblzma.
//
//   lzma_bench [--preset N] FILE...
// Each file is compressed once with liblzma's raw LZMA1 encoder (preset 9 unless given, the dictionary cut
// to the file's size as the building tool cuts it). Then the whole set is decoded in rounds, this decoder
// and liblzma's raw decoder taking turns within each round (both into memory: this one through its
// dictionary and an output callback that copies to a flat buffer), so that both see the same load on a
// shared machine. Reported: the best round of each in MB/s of output (1 MB = 10^6 bytes) and their ratio.
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "decode/lzma.h"

namespace {

// One input file: its bytes, the raw LZMA1 stream that compress fills, and the options it was
// encoded with. A raw stream carries no properties, so both decoders take lc, lp, pb and the
// dictionary size from options.
struct Item {
    std::vector<uint8_t> data;
    std::vector<uint8_t> stream; // without the method's header
    lzma_options_lzma options;
};

// Takes the preset's settings, then doubles the dictionary from liblzma's minimum until it reaches
// either the file's size or the preset's dictionary: for a 100000-byte file at preset 9 that is
// 4096, 8192, and so on up to 131072. Returns false when the encoder reports anything but LZMA_OK.
bool compress(Item* item, uint32_t preset)
{
    lzma_lzma_preset(&item->options, preset);
    uint32_t dictionary = LZMA_DICT_SIZE_MIN;
    while (dictionary < item->data.size() && dictionary < item->options.dict_size)
        dictionary *= 2;
    item->options.dict_size = dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &item->options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for the data plus an eighth plus 4096 bytes, so that input that does not shrink still
    // fits; the vector is cut to the bytes actually written below.
    item->stream.resize(item->data.size() + item->data.size() / 8 + 4096);
    size_t used = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, item->data.data(), item->data.size(), item->stream.data(), &used,
                               item->stream.size()) != LZMA_OK)
        return false;
    item->stream.resize(used);
    return true;
}

// State of one decode, reached by both callbacks through decoder->owner: delivered makes the input
// a single piece, and out is the write position in the flat buffer.
struct Run {
    const Item* item;
    bool delivered;
    uint8_t* out;
};

// Hands over the whole stream on the first call and returns 0 on every later one.
uint32_t wholeInput(LzmaDecoder* decoder, const uint8_t** piece)
{
    Run* run = (Run*)decoder->owner;
    if (run->delivered)
        return 0;
    run->delivered = true;
    *piece = run->item->stream.data();
    return (uint32_t)run->item->stream.size();
}

// Appends each piece at run->out with no bound of its own. The caller's buffer must hold the whole
// file, which main's buffer of largest + 1 bytes does.
void copyOutput(LzmaDecoder* decoder, const uint8_t* bytes, uint32_t n)
{
    Run* run = (Run*)decoder->owner;
    memcpy(run->out, bytes, n);
    run->out += n;
}

// Builds a fresh decoder on each call but reuses the caller's probability and dictionary vectors,
// which resize reallocates only when a file needs more than before. Succeeds only when lzmaDecode
// reports LZMA_GOOD and exactly the file's size was written, so a decoder that stops early also
// fails.
bool decodeOwn(const Item& item, std::vector<uint16_t>* probabilities, std::vector<uint8_t>* dictionary,
               std::vector<uint8_t>* out)
{
    Run run = {&item, false, out->data()};
    LzmaDecoder decoder = {};
    decoder.readInput = wholeInput;
    decoder.writeOutput = copyOutput;
    decoder.owner = &run;
    decoder.properties = {item.options.lc, item.options.lp, item.options.pb, item.options.dict_size};
    decoder.inputNext = decoder.inputEnd = nullptr;
    // The vector holds 16-bit entries, so the byte count is halved.
    probabilities->resize(lzmaProbabilityBytes(&decoder.properties) / 2);
    dictionary->resize(lzmaDictionaryBytes(&decoder.properties, item.data.size()));
    decoder.probabilities = probabilities->data();
    decoder.dictionary = dictionary->data();
    decoder.dictionaryBytes = (uint32_t)dictionary->size();
    return lzmaDecode(&decoder, item.data.size(), true) == LZMA_GOOD && (size_t)(run.out - out->data()) == item.data.size();
}

bool decodeLiblzma(const Item& item, std::vector<uint8_t>* out)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, const_cast<lzma_options_lzma*>(&item.options)},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    size_t inPosition = 0, outPosition = 0;
    lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, item.stream.data(), &inPosition, item.stream.size(),
                                        out->data(), &outPosition, out->size());
    return r == LZMA_OK && outPosition == item.data.size();
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t preset = 9;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--preset") == 0) {
        preset = (uint32_t)atoi(argv[2]);
        first = 3;
    }
    std::vector<Item> items;
    size_t total = 0, compressed = 0, largest = 0;
    for (int i = first; i < argc; i++) {
        Item item;
        item.data = readFile(argv[i]);
        // A file that yields no bytes is skipped and counts toward no total.
        if (item.data.empty())
            continue;
        if (!compress(&item, preset)) {
            fprintf(stderr, "lzma_bench: cannot compress %s\n", argv[i]);
            return 1;
        }
        total += item.data.size();
        compressed += item.stream.size();
        largest = item.data.size() > largest ? item.data.size() : largest;
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        fprintf(stderr, "usage: lzma_bench [--preset N] FILE...\n");
        return 2;
    }
    std::vector<uint8_t> out(largest + 1);
    std::vector<uint16_t> probabilities;
    std::vector<uint8_t> dictionary;
    // One checked pass before timing: the output is compared byte for byte with the original, so a
    // decoder that reports success with wrong data stops the run.
    for (const Item& item : items) {
        if (!decodeOwn(item, &probabilities, &dictionary, &out) || memcmp(out.data(), item.data.data(), item.data.size()) != 0) {
            fprintf(stderr, "lzma_bench: this decoder got a file wrong\n");
            return 1;
        }
    }
    // Failures are collected rather than ending the run. The decode comes before && good so that
    // it still runs after an earlier failure, and every round times the same work.
    bool good = true;
    // Start above any real time, so the first round sets both minimums.
    double bestOwn = 1e9, bestLiblzma = 1e9;
    // Seven rounds, each decoder in turn within a round; only the fastest round of each counts,
    // which discounts rounds slowed by other load.
    for (int round = 0; round < 7; round++) {
        double start = now();
        for (const Item& item : items)
            good = decodeOwn(item, &probabilities, &dictionary, &out) && good;
        double middle = now();
        for (const Item& item : items)
            good = decodeLiblzma(item, &out) && good;
        double end = now();
        bestOwn = middle - start < bestOwn ? middle - start : bestOwn;
        bestLiblzma = end - middle < bestLiblzma ? end - middle : bestLiblzma;
    }
    if (!good) {
        fprintf(stderr, "lzma_bench: a decoder failed\n");
        return 1;
    }
    printf("%zu files, %.1f MB, LZMA preset %u: %.1f MB\n", items.size(), total / 1e6, preset, compressed / 1e6);
    printf("this decoder %.1f MB/s, liblzma %.1f MB/s, time ratio (this / liblzma) %.2f\n", total / 1e6 / bestOwn,
           total / 1e6 / bestLiblzma, bestOwn / bestLiblzma);
    return 0;
}
