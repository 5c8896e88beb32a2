// LZMA entries through liblzma (see zip_lzma.h for the format notes).
#include "builder/zip/zip_lzma.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "startup/payload_format.h"
#include "builder/build_error.h"

static_assert(LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES == 9, "header and properties take 9 bytes");

enum : uint32_t {
    ENTRY_PREFIX_BYTES = LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES,
    OUTPUT_CHUNK = 65536,       // what the decoder produces between two looks at the count
    LCLPPB_LIMIT = 9 * 5 * 5,   // the lc/lp/pb byte is below this (pb <= 4, lp <= 4, lc <= 8)
    LIBLZMA_LCLP_LIMIT = 4,     // liblzma decodes lc + lp up to this only
};

uint32_t lzmaPreset(int level)
{
    if (level <= 0)
        level = DEFAULT_LZMA_LEVEL;
    if (level > 9)
        return 9 | LZMA_PRESET_EXTREME;
    return (uint32_t)level;
}

uint32_t lzmaDictionarySize(uint64_t entrySize)
{
    uint32_t size = LZMA_DICT_SIZE_MIN;
    while (size < entrySize && size < LZMA_DICTIONARY_LIMIT)
        size <<= 1;
    return size;
}

std::vector<uint8_t> lzmaCompressEntry(const std::vector<uint8_t>& data, int level)
{
    // The shortest stream (range coder start, one literal, marker, flush) takes more than a byte: an
    // entry this small never shrinks.
    if (data.size() <= ENTRY_PREFIX_BYTES + 1)
        return {};
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, lzmaPreset(level)))
        throw BuildError("liblzma has no preset for level " + std::to_string(level));
    options.dict_size = lzmaDictionarySize(data.size());
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // The whole entry must come out at least a byte smaller than data: the stream gets the room that
    // leaves after the header, and running out of it means "store".
    std::vector<uint8_t> out(data.size() - 1);
    const uint32_t version = lzma_version_number(); // major * 10^7 + minor * 10^4 + ...
    out[0] = (uint8_t)(version / 10000000u);
    out[1] = (uint8_t)(version / 10000u % 1000u);
    out[2] = (uint8_t)LZMA_PROPERTIES_BYTES; // 16 bits, little-endian
    out[3] = 0;
    if (lzma_properties_encode(&filters[0], &out[LZMA_HEADER_BYTES]) != LZMA_OK)
        throw BuildError("liblzma could not write the LZMA properties");

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw BuildError("liblzma could not start LZMA at level " + std::to_string(level)
                         + " (out of memory?)");
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data() + ENTRY_PREFIX_BYTES;
    stream.avail_out = out.size() - ENTRY_PREFIX_BYTES;
    lzma_ret result;
    do
        result = lzma_code(&stream, LZMA_FINISH);
    while (result == LZMA_OK && stream.avail_out != 0);
    const size_t written = ENTRY_PREFIX_BYTES + (size_t)stream.total_out;
    lzma_end(&stream);
    if (result == LZMA_STREAM_END) {
        out.resize(written);
        out.shrink_to_fit(); // entries stay in memory until the file is written
        return out;
    }
    if (result == LZMA_OK || result == LZMA_BUF_ERROR)
        return {}; // the room ran out: not smaller
    throw BuildError(result == LZMA_MEM_ERROR ? "liblzma ran out of memory" : "liblzma failed to compress");
}

// How the stream may end: with the marker (flag bit 1), or at the declared size with or without one.
enum class StreamEnd { Marker, Either };

static DecodedData decodeStream(const lzma_options_lzma& properties, const uint8_t* stream, size_t size,
                                uint32_t declaredSize, StreamEnd end)
{
    DecodedData d = {DecodeOutcome::Complete, 0, (uint32_t)crc32(0L, Z_NULL, 0), 0, 0};
    lzma_options_lzma options = properties;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (end != StreamEnd::Marker) {
        // The size is known: liblzma stops there, and without ALLOW_EOPM takes a marker for damage.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options.ext_flags = end == StreamEnd::Either ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
        options.ext_size_low = declaredSize;
        options.ext_size_high = 0;
    }
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret result = lzma_raw_decoder(&z, filters);
    if (result == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (result != LZMA_OK) {
        d.outcome = DecodeOutcome::UnsupportedProperties;
        return d;
    }
    std::vector<uint8_t> chunk(OUTPUT_CHUNK);
    z.next_in = stream;
    z.avail_in = size;
    for (;;) {
        // Room for at most one byte past the declared size, as for deflate.
        const uint64_t room = (uint64_t)declaredSize + 1 - d.size;
        z.next_out = chunk.data();
        z.avail_out = room < OUTPUT_CHUNK ? (size_t)room : (size_t)OUTPUT_CHUNK;
        const size_t offered = z.avail_out;
        result = lzma_code(&z, LZMA_FINISH);
        const size_t produced = offered - z.avail_out;
        d.crc = (uint32_t)crc32(d.crc, chunk.data(), (uInt)produced);
        d.size += produced;
        if (d.size > declaredSize) {
            d.outcome = DecodeOutcome::PastDeclaredSize;
            break;
        }
        if (result == LZMA_STREAM_END) {
            if (z.avail_in != 0) {
                d.outcome = DecodeOutcome::TrailingBytes;
                d.trailingBytes = z.avail_in;
            }
            break;
        }
        if (result == LZMA_MEM_ERROR) {
            lzma_end(&z);
            throw std::bad_alloc();
        }
        // liblzma answers LZMA_BUF_ERROR to the second call in a row that can make no progress: the
        // input is gone before the stream's end. Every other round consumes input or fills the output,
        // which the size check above bounds, so the loop ends.
        if (result == LZMA_BUF_ERROR) {
            d.outcome = DecodeOutcome::CutShort;
            break;
        }
        if (result != LZMA_OK) {
            d.outcome = DecodeOutcome::Damaged;
            break;
        }
    }
    lzma_end(&z);
    return d;
}

DecodedData lzmaDecodedData(const uint8_t* data, size_t size, uint32_t declaredSize, bool endMarker)
{
    DecodedData d = {DecodeOutcome::BadHeader, 0, 0, 0, 0};
    if (size < ENTRY_PREFIX_BYTES || readLe16(data + 2) != LZMA_PROPERTIES_BYTES)
        return d;
    const uint8_t* properties = data + LZMA_HEADER_BYTES;
    if (properties[0] >= LCLPPB_LIMIT)
        return d;
    d.dictionarySize = readLe32(properties + 1);
    if (d.dictionarySize > LZMA_DICTIONARY_LIMIT) {
        d.outcome = DecodeOutcome::DictionaryTooLarge;
        return d;
    }
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0); // every field a decoder does not read gets a valid value
    options.lc = properties[0] % 9;
    options.lp = properties[0] / 9 % 5;
    options.pb = properties[0] / 45;
    options.dict_size = std::max<uint32_t>(d.dictionarySize, LZMA_DICT_SIZE_MIN);
    if (options.lc + options.lp > LIBLZMA_LCLP_LIMIT) {
        d.outcome = DecodeOutcome::UnsupportedProperties;
        return d;
    }
    const uint8_t* stream = data + ENTRY_PREFIX_BYTES;
    const size_t streamSize = size - ENTRY_PREFIX_BYTES;
    // Without bit 1 the stream ends at the declared size, where a marker is accepted as well (liblzma,
    // Python's zipfile and the self-extracting program accept it).
    return decodeStream(options, stream, streamSize, declaredSize, endMarker ? StreamEnd::Marker : StreamEnd::Either);
}
