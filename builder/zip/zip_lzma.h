// LZMA entries (ZIP method 14) in the building tool: the encoder for folder input and the check of LZMA
// data from any producer, both through liblzma's raw LZMA1 coder.
//
// Format notes (decode/lzma_format.h has the constants):
// - The entry's data is a 4-byte header (encoder version: major and minor, one byte each; the size of
//   the properties, 16 bits little-endian, 5), the 5 bytes of properties (the lc/lp/pb byte
//   (pb * 5 + lp) * 9 + lc, then the dictionary size as a 32-bit little-endian number), then the raw
//   LZMA stream. The compressed size counts all of it.
// - Flag bit 1 of the general purpose flags: the stream ends with an end-of-stream marker. Without it the
//   stream ends where the declared uncompressed size is reached, and a marker there is damage.
// - The entries this tool writes carry liblzma's own major and minor version as the encoder version, the
//   marker and flag bit 1 (as 7-Zip and Python's zipfile write them), and version needed 6.3.
// - A decoder keeps min(dictionary size, uncompressed size) bytes of output; the stub keeps at most
//   LZMA_DICTIONARY_LIMIT, so the encoder never chooses more and the check refuses more.
#ifndef AKSFX_ZIP_LZMA_H
#define AKSFX_ZIP_LZMA_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "decode/lzma_format.h"
#include "builder/zip/zip_data_check.h"

enum : uint16_t { ZIP_VERSION_LZMA = 63 };

// --level for LZMA: 1 to 9 are liblzma's presets 1 to 9, 10 to 12 its preset 9 with its extreme flag
// (a slower search for a little less). Without --level: preset 9.
enum : int { DEFAULT_LZMA_LEVEL = 9 };
uint32_t lzmaPreset(int level);

// The dictionary for an entry of this many bytes: the smallest power of two that holds it, at least
// 4 KiB (liblzma's least), at most LZMA_DICTIONARY_LIMIT.
uint32_t lzmaDictionarySize(uint64_t entrySize);

// The entry's data (header, properties, stream with its end marker) for data at level, or nothing when
// that would not be smaller than data. Safe to call from several threads at once; the same data and
// level always give the same bytes. Throws BuildError when liblzma cannot start (out of memory).
std::vector<uint8_t> lzmaCompressEntry(const std::vector<uint8_t>& data, int level);

// Decodes the data of an LZMA entry (header, properties, stream) with or without the end marker
// (flag bit 1), as decodeEntryData does for the other methods: through a small buffer, stopping one byte
// past declaredSize. Besides the outcomes of deflate: BadHeader, DictionaryTooLarge (the dictionary in
// DecodedData::dictionarySize) and UnsupportedProperties (lc + lp above 4: the format allows it, liblzma does not decode it).
DecodedData lzmaDecodedData(const uint8_t* data, size_t size, uint32_t declaredSize, bool endMarker);

#endif
