// The LZMA decoder: liblzma's raw LZMA1 output (and 7z's, for lc + lp above liblzma's limit of 4) over a
// table of properties and kinds of data decodes to the same bytes, fed in 1-byte and large pieces; a table
// of damaged entries gives each kind of damage its own result, with liblzma refusing the same streams as a
// control; hand-made streams reach the distance checks; two decoders run side by side on two threads.
#include <gtest/gtest.h>
#include <lzma.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode/lzma.h"
#include "decode_test_support.h"

using namespace decodetest;

namespace {

struct Properties {
    uint32_t lc, lp, pb, dictionary;
};

std::string describe(const Properties& p)
{
    char text[80];
    snprintf(text, sizeof text, "lc %u lp %u pb %u dictionary %u", p.lc, p.lp, p.pb, p.dictionary);
    return text;
}

// The entry's data: the method's header (encoder version 5.4, properties size 5), the properties, the stream.
std::vector<uint8_t> entryData(const Properties& p, const std::vector<uint8_t>& stream)
{
    // Header bytes 2 and 3 hold the properties size as a little-endian 16-bit value (5), and byte
    // 4 packs the three small properties. For example, lc 3, lp 0, pb 2 gives (2 * 5 + 0) * 9 + 3
    // = 93. The largest values, lc 8, lp 4, pb 4, give 224, so 225 is the first value no
    // properties can produce.
    std::vector<uint8_t> out = {5, 4, 5, 0, (uint8_t)((p.pb * 5 + p.lp) * 9 + p.lc)};
    // The dictionary size follows in four bytes, least significant byte first, so the properties
    // occupy bytes 4 to 8 and the stream starts at byte 9.
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(p.dictionary >> (8 * i)));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Preset 6 fills every option liblzma needs; the four tested properties then overwrite their
// fields. The ext fields are zeroed so that LZMA1EXT is asked for no end marker.
void setOptions(lzma_options_lzma* options, const Properties& p)
{
    lzma_lzma_preset(options, 6);
    options->lc = p.lc;
    options->lp = p.lp;
    options->pb = p.pb;
    options->dict_size = p.dictionary;
    options->ext_flags = 0;
    options->ext_size_low = options->ext_size_high = 0;
}

// liblzma's raw LZMA1 stream, with the end marker or (LZMA1EXT without ALLOW_EOPM) without it.
std::vector<uint8_t> liblzmaEncode(const std::vector<uint8_t>& data, const Properties& p, bool endMarker)
{
    lzma_options_lzma options;
    setOptions(&options, p);
    lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    // Gives room for data that does not compress: 70000 bytes get 70000 + 8750 + 4096 = 82846. If
    // that is still too small, the call fails, the EXPECT reports it, and only the `used` bytes
    // are returned.
    std::vector<uint8_t> out(data.size() + data.size() / 8 + 4096);
    size_t used = 0;
    lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &used, out.size());
    EXPECT_EQ(r, LZMA_OK) << describe(p);
    out.resize(used);
    return out;
}

// liblzma as the control reader: true when it decodes the entry's stream to exactly `size` bytes and uses
// all of its data. liblzma takes the end marker as optional where the size is known.
bool liblzmaAccepts(const std::vector<uint8_t>& entry, uint64_t size)
{
    // Nine bytes is the method header plus the properties. Entries with any properties size other
    // than 5, or a model byte of 225 or more, are refused before liblzma sees them.
    if (entry.size() < 9 || entry[2] != 5 || entry[3] != 0 || entry[4] >= 225)
        return false;
    // Unpacks the model byte the way entryData packed it: 93 gives lc 93 % 9 = 3, lp 10 % 5 = 0
    // and pb 93 / 45 = 2.
    Properties p = {entry[4] % 9u, entry[4] / 9u % 5, entry[4] / 45u,
                    entry[5] | (uint32_t)entry[6] << 8 | (uint32_t)entry[7] << 16 | (uint32_t)entry[8] << 24};
    lzma_options_lzma options;
    setOptions(&options, p);
    // Allowing the marker and giving liblzma the known size makes it accept streams both with and
    // without an end marker.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK)
        return false;
    // The buffer has one byte of room past `size`. Acceptance then needs exactly `size` bytes out
    // and no input left, which also refuses a stream that has bytes after its end.
    std::vector<uint8_t> out(size + 1);
    z.next_in = entry.data() + 9;
    z.avail_in = entry.size() - 9;
    z.next_out = out.data();
    z.avail_out = out.size();
    lzma_ret r = lzma_code(&z, LZMA_FINISH);
    bool accepted = r == LZMA_STREAM_END && z.total_out == size && z.avail_in == 0;
    lzma_end(&z);
    return accepted;
}

// `result` stays -1 if the decoder never returns. `largestPiece` is the biggest single output
// callback, and `unused` is what lzmaUnusedInput reports after decoding.
struct LzmaRun {
    int result = -1;
    std::vector<uint8_t> output;
    uint32_t largestPiece = 0;
    uint32_t unused = 0;
};

// Hands the entry's data to the decoder in pieces, each in a heap block of its own exact size, so that
// the address sanitizer reports a read past a piece; collects the output and checks where it comes from.
struct Feed {
    const std::vector<uint8_t>* data;
    size_t offset = 0;
    size_t pieceSize;
    std::unique_ptr<uint8_t[]> piece;
    // Set when a read has returned 0 bytes. feedInput fails the test if the decoder asks for input
    // after that.
    bool dry = false;
    LzmaRun* run;
    // Null while the header is read. runLzma points it at the window it allocates, so
    // collectOutput can check every output pointer against that window.
    const std::vector<uint8_t>* dictionary = nullptr;
};

// Each call frees the previous piece (through reset) and copies at most `pieceSize` more bytes
// into a new block. A decoder that keeps a pointer into an earlier piece therefore touches freed
// memory.
uint32_t feedInput(LzmaDecoder* decoder, const uint8_t** piece)
{
    Feed* feed = (Feed*)decoder->owner;
    EXPECT_FALSE(feed->dry) << "input asked for after it had ended";
    size_t n = std::min(feed->pieceSize, feed->data->size() - feed->offset);
    // At the end of the data n is 0. One byte is still allocated so that a real pointer is
    // returned with the count of 0.
    feed->piece.reset(new uint8_t[n ? n : 1]);
    memcpy(feed->piece.get(), feed->data->data() + feed->offset, n);
    feed->offset += n;
    feed->dry = n == 0;
    *piece = feed->piece.get();
    return (uint32_t)n;
}

// Output must be a non-empty run lying wholly inside the decoder's window; bytes handed out from
// anywhere else fail the test.
void collectOutput(LzmaDecoder* decoder, const uint8_t* bytes, uint32_t n)
{
    Feed* feed = (Feed*)decoder->owner;
    const std::vector<uint8_t>& dictionary = *feed->dictionary;
    EXPECT_TRUE(n > 0 && bytes >= dictionary.data() && bytes + n <= dictionary.data() + dictionary.size())
        << "a piece of " << n << " bytes from outside the dictionary";
    feed->run->output.insert(feed->run->output.end(), bytes, bytes + n);
    feed->run->largestPiece = std::max(feed->run->largestPiece, n);
}

// Decodes one entry's data as the stub does: header, memory sized by the decoder's own functions (exactly,
// so that the sanitizer sees any access past it), then the stream.
LzmaRun runLzma(const std::vector<uint8_t>& entry, uint64_t size, bool endMarker, size_t pieceSize)
{
    // When the header fails, nothing is allocated and the decoder's result is returned as it is.
    LzmaRun run;
    Feed feed;
    feed.data = &entry;
    feed.pieceSize = pieceSize;
    feed.run = &run;
    LzmaDecoder decoder = {};
    decoder.readInput = feedInput;
    decoder.writeOutput = collectOutput;
    decoder.owner = &feed;
    run.result = lzmaReadHeader(&decoder);
    if (run.result != LZMA_GOOD)
        return run;
    // lzmaProbabilityBytes counts bytes, so the vector of 16-bit probabilities gets that count
    // halved.
    std::vector<uint16_t> probabilities(lzmaProbabilityBytes(&decoder.properties) / sizeof(uint16_t));
    // The declared size goes in as well, so the window can be cut to the entry's size; the
    // PropertiesAndMemory cases show how.
    std::vector<uint8_t> dictionary(lzmaDictionaryBytes(&decoder.properties, size));
    feed.dictionary = &dictionary;
    decoder.probabilities = probabilities.data();
    decoder.dictionary = dictionary.data();
    decoder.dictionaryBytes = (uint32_t)dictionary.size();
    run.result = lzmaDecode(&decoder, size, endMarker);
    run.unused = lzmaUnusedInput(&decoder);
    return run;
}

std::vector<uint8_t> textSample(size_t size)
{
    static const char* words[] = {"archive", "entry", "dictionary", "folder", "the", "of", "and", "decode",
                                  "header",  "check", "range",      "stub",   "a",   "to", "is",  "literal"};
    std::string s;
    // A linear congruential generator with a fixed seed, so every call yields the same text. Bits
    // 16 and up pick one of the 16 words; bits 8 and up end a sentence when they are divisible by
    // 11.
    uint32_t x = 11;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 16];
        s += ((x >> 8) % 11 == 0) ? ".\n" : " ";
    }
    // Cuts the last word so the sample is exactly `size` bytes.
    s.resize(size);
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> runsSample()
{
    std::vector<uint8_t> runs;
    // 400 runs of lengths i * 53 % 900, from 0 to 899 (the first run is empty). The runs cycle
    // through the byte values 0, 61, 122, 183 and 244.
    for (int i = 0; i < 400; i++)
        runs.insert(runs.end(), (size_t)(i * 53 % 900), (uint8_t)(i % 5 * 61));
    return runs;
}

struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples()
{
    // The empty and one-byte samples cover streams with no symbols and with a single literal.
    return {{"text", textSample(150000)},
            {"random", patternBytes(70000, 99)},
            {"runs", runsSample()},
            {"empty", {}},
            {"one byte", {0x41}}};
}

void expectDecodes(const std::vector<uint8_t>& entry, const std::vector<uint8_t>& expected, bool endMarker,
                   const std::string& what)
{
    // One-byte pieces make every refill land between any two stream bytes; 65536-byte pieces cover
    // the large-read path. Each piece size gets a fresh decoder and fresh memory.
    for (size_t pieceSize : {(size_t)1, (size_t)65536}) {
        LzmaRun run = runLzma(entry, expected.size(), endMarker, pieceSize);
        std::string where = what + ", pieces of " + std::to_string(pieceSize);
        // ASSERT returns only from this helper. When the result is bad, the output checks below
        // are skipped for that piece size and the caller's loop goes on.
        ASSERT_EQ(run.result, LZMA_GOOD) << where;
        EXPECT_EQ(run.output.size(), expected.size()) << where;
        EXPECT_TRUE(run.output == expected) << where;
        EXPECT_LE(run.largestPiece, (uint32_t)LZMA_OUTPUT_PIECE_BYTES) << where;
        EXPECT_EQ(run.unused, 0u) << where;
    }
}

TEST(LzmaDecode, DecodesWhatLiblzmaEncodes)
{
    // Dictionaries smaller than the data make it wrap (12345: wraps at no multiple of the position bits);
    // larger ones are cut to the entry's size.
    const struct {
        Properties properties;
        bool endMarker;
    } cases[] = {
        {{3, 0, 2, 8u << 20}, true},  {{0, 0, 0, 4096}, false},  {{4, 0, 4, 65536}, true},
        {{0, 4, 0, 65536}, false},    {{1, 3, 1, 4096}, true},    {{2, 2, 3, 1u << 20}, false},
        {{0, 2, 4, 12345}, true},     {{2, 1, 0, 12345}, false},
    };
    // Built once and reused for every case, since the text sample alone is 150000 bytes.
    std::vector<Sample> data = samples();
    for (const auto& c : cases) {
        for (const Sample& sample : data) {
            std::string what = describe(c.properties) + (c.endMarker ? ", end marker, " : ", no end marker, ") + sample.name;
            std::vector<uint8_t> stream = liblzmaEncode(sample.data, c.properties, c.endMarker);
            expectDecodes(entryData(c.properties, stream), sample.data, c.endMarker, what);
        }
    }
}

// The entry's data of the first entry of a ZIP file (its local header gives the sizes).
std::vector<uint8_t> firstEntryData(const std::vector<uint8_t>& zip)
{
    if (zip.size() < 30)
        return {};
    // Reads n bytes at `at` as a little-endian number, the byte order of ZIP headers.
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | zip[at + i];
        return v;
    };
    // In the local header, offsets 26 and 28 hold the name and extra-field lengths, so the data
    // starts after them; offset 18 holds the compressed size.
    size_t start = 30 + le(26, 2) + le(28, 2);
    size_t size = le(18, 4);
    // Requires the local-header signature and method 14 (LZMA), and data that fits in the file.
    // Anything else returns an empty vector, which the caller's size assertion then reports.
    if (le(0, 4) != 0x04034b50 || le(8, 2) != 14 || start + size > zip.size())
        return {};
    return std::vector<uint8_t>(zip.begin() + start, zip.begin() + start + size);
}

TEST(LzmaDecode, DecodesWhat7zEncodesBeyondLiblzmasLimits)
{
    // liblzma neither writes nor reads lc + lp above 4; 7z writes every lc and lp into ZIP files.
    const Properties cases[] = {{8, 4, 4, 65536}, {5, 3, 0, 4096}, {8, 0, 2, 1u << 20}, {4, 4, 1, 65536}, {6, 2, 3, 4096}};
    // mkdtemp replaces the X's in place, so the array must be writable and the folder name is read
    // from it afterwards.
    char folderTemplate[] = "/tmp/aksfx-lzma-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    std::string folder = folderTemplate;
    const Sample data[] = {{"text", textSample(150000)}, {"runs", runsSample()}};
    for (const Sample& sample : data) {
        std::string input = folder + "/" + sample.name;
        FILE* f = fopen(input.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(sample.data.data(), 1, sample.data.size(), f);
        fclose(f);
        for (const Properties& p : cases) {
            std::string zip = folder + "/out.zip";
            // `7z a` adds to an existing archive, so the previous out.zip is removed first; that
            // way the first entry is always this round's file.
            remove(zip.c_str());
            char command[512];
            snprintf(command, sizeof command, "cd '%s' && 7z a -tzip -mm=LZMA:lc=%u:lp=%u:pb=%u:d=%ub out.zip %s >/dev/null 2>&1",
                     folder.c_str(), p.lc, p.lp, p.pb, p.dictionary, sample.name);
            ASSERT_EQ(system(command), 0) << command;
            std::vector<uint8_t> entry = firstEntryData(readWhole(zip));
            std::string what = describe(p) + ", 7z, " + sample.name;
            ASSERT_GE(entry.size(), 9u) << what;
            // Confirms 7z stored the requested lc, lp and pb rather than values of its own, so the
            // case really tests lc + lp above 4.
            ASSERT_EQ(entry[4], (p.pb * 5 + p.lp) * 9 + p.lc) << what;
            expectDecodes(entry, sample.data, true, what);
        }
        remove(input.c_str());
    }
    remove((folder + "/out.zip").c_str());
    rmdir(folder.c_str());
}

// Writes LZMA symbols chosen by a test, with models of its own kept as a decoder keeps them, so that a
// test can make streams no encoder makes: a match reaching before the start, a marker in the middle.
class LzmaWriter {
public:
    // Each of the 1 << (lc + lp) literal coders has 0x300 probabilities. Every probability starts
    // at 1024, half of the 2048 that encodeBit treats as certainty.
    LzmaWriter(uint32_t lc, uint32_t lp, uint32_t pb)
        : lc_(lc), lp_(lp), pb_(pb), literals_((size_t)1 << (lc + lp), std::vector<uint16_t>(0x300, 1024))
    {
        for (uint16_t* table : {&isMatch_[0][0], &isRep0Long_[0][0]})
            std::fill(table, table + 12 * 16, 1024);
        for (uint16_t* table : {isRep_, isRepG0_})
            std::fill(table, table + 12, 1024);
        std::fill(&slots_[0][0], &slots_[0][0] + 4 * 64, 1024);
        std::fill(&special_[0][0], &special_[0][0] + 14 * 32, 1024);
        std::fill(align_, align_ + 16, 1024);
    }
    void literal(uint8_t value)
    {
        isMatchBit(0);
        uint32_t previous = history.empty() ? 0 : history.back();
        // The coder is chosen by the low lp bits of the position and the top lc bits of the
        // previous byte. With lc 3 and lp 0, a previous 'a' (0x61) gives 0x61 >> 5 = 3.
        std::vector<uint16_t>& coder = literals_[((position() & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_))];
        uint32_t symbol = 1;
        // States 7 and up follow a match or a rep. The literal is then coded against the byte at
        // rep0, using the upper 0x200 probabilities while its bits agree with that byte, and falls
        // back to the plain 0x100 once one bit differs.
        bool matching = state_ >= 7;
        uint32_t matchByte = matching ? byteAt(rep_[0]) : 0;
        for (int i = 7; i >= 0; i--) {
            uint32_t bit = (value >> i) & 1;
            uint32_t matchBit = (matchByte >> i) & 1;
            encodeBit(coder[matching ? (1 + matchBit) * 0x100 + symbol : symbol], bit);
            matching = matching && bit == matchBit;
            symbol = symbol << 1 | bit;
        }
        history.push_back(value);
        // This is the state after a literal: 0 to 3 become 0, 4 to 9 drop by 3 (7 becomes 4), and
        // 10 and 11 drop by 6.
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    }
    // A match of `length` bytes at `distance` (1 = the byte just written).
    void match(uint64_t distance, uint32_t length)
    {
        uint32_t posState = position() & ((1u << pb_) - 1);
        isMatchBit(1);
        // An isRep bit of 0 means a new distance. The length goes out as length - 2 and the
        // distance as distance - 1; length - 2 also selects the slot tree, capped at 3.
        encodeBit(isRep_[state_], 0);
        encodeLength(matchLength_, length - 2, posState);
        encodeDistance((uint32_t)(distance - 1), length - 2);
        // The rep distances shift down to make room for the new one. copy then appends the matched
        // bytes using byteAt, so a distance reaching before the start writes zeros to history.
        state_ = state_ < 7 ? 7 : 10;
        rep_[3] = rep_[2];
        rep_[2] = rep_[1];
        rep_[1] = rep_[0];
        rep_[0] = (uint32_t)(distance - 1);
        copy(length);
    }
    void marker()
    {
        // The marker is a match with length code 0 and stored distance 0xFFFFFFFF, which is slot
        // 63 with rest 0x3FFFFFFF. It changes neither history nor state, so symbols written after
        // it continue as if it were absent.
        uint32_t posState = position() & ((1u << pb_) - 1);
        isMatchBit(1);
        encodeBit(isRep_[state_], 0);
        encodeLength(matchLength_, 0, posState);
        encodeDistance(0xFFFFFFFFu, 0);
    }
    // One byte at the last distance.
    void shortRep()
    {
        uint32_t posState = position() & ((1u << pb_) - 1);
        isMatchBit(1);
        // isRep 1, then isRepG0 0 (rep0), then isRep0Long 0 selects a single byte at rep0. The
        // state becomes 9 after a literal state and 11 otherwise.
        encodeBit(isRep_[state_], 1);
        encodeBit(isRepG0_[state_], 0);
        encodeBit(isRep0Long_[state_][posState], 0);
        state_ = state_ < 7 ? 9 : 11;
        copy(1);
    }
    std::vector<uint8_t> finish()
    {
        // Five shifts push out the held cache byte and the four bytes of low, so the decoder can
        // read its final range position.
        for (int i = 0; i < 5; i++)
            shiftLow();
        return out_;
    }
    std::vector<uint8_t> history; // the bytes the symbols stand for (a bad match adds zeros)

private:
    uint32_t position() const { return (uint32_t)history.size(); }
    uint8_t byteAt(uint32_t distance0) const
    {
        // Distances past the bytes written so far yield 0 instead of reading outside `history`.
        return distance0 < history.size() ? history[history.size() - 1 - distance0] : 0;
    }
    void copy(uint32_t length)
    {
        for (uint32_t i = 0; i < length; i++)
            history.push_back(byteAt(rep_[0]));
    }
    void isMatchBit(uint32_t bit) { encodeBit(isMatch_[state_][position() & ((1u << pb_) - 1)], bit); }
    void shiftLow()
    {
        // A top byte of 0xFF can still be raised by a later carry, so it is only counted in
        // pending_. Once the top byte is below 0xFF, or a carry reached bit 32, the cached byte
        // plus the carry goes out, and each pending 0xFF goes out as 0xFF + carry.
        if ((uint32_t)low_ < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = (uint8_t)(low_ >> 32);
            for (; pending_ > 0; pending_--) {
                out_.push_back((uint8_t)(cache_ + carry));
                cache_ = 0xFF;
            }
            cache_ = (uint8_t)(low_ >> 24);
        }
        // Because pending_ starts at 1 and cache_ at 0, the first call writes that initial cache
        // byte (plus any carry) as the stream's first byte.
        pending_++;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }
    void encodeBit(uint16_t& probability, uint32_t bit)
    {
        // Probabilities are 11-bit: bound is the share of the range given to bit 0. Each coded bit
        // moves the probability 1/32 of the way toward what was seen.
        uint32_t bound = (range_ >> 11) * probability;
        if (bit == 0) {
            range_ = bound;
            probability += (2048 - probability) >> 5;
        } else {
            low_ += bound;
            range_ -= bound;
            probability -= probability >> 5;
        }
        // Keeps range at 2^24 or above by moving out a byte of low each time it falls below.
        for (; range_ < (1u << 24); range_ <<= 8)
            shiftLow();
    }
    // Codes bits at a fixed half chance by halving the range, most significant bit first.
    void encodeDirect(uint32_t value, uint32_t bits)
    {
        for (int i = (int)bits - 1; i >= 0; i--) {
            range_ >>= 1;
            if ((value >> i) & 1)
                low_ += range_;
            for (; range_ < (1u << 24); range_ <<= 8)
                shiftLow();
        }
    }
    // Most significant bit first. The index walks a binary tree, so a 3-bit tree uses entries 1 to
    // 7.
    void encodeTree(uint16_t* probabilities, uint32_t bits, uint32_t value)
    {
        uint32_t index = 1;
        for (int i = (int)bits - 1; i >= 0; i--) {
            uint32_t bit = (value >> i) & 1;
            encodeBit(probabilities[index], bit);
            index = index << 1 | bit;
        }
    }
    // Same tree walk, but least significant bit first; this is the order encodeDistance uses for
    // footer and align bits.
    void encodeReverseTree(uint16_t* probabilities, uint32_t bits, uint32_t value)
    {
        uint32_t index = 1;
        for (uint32_t i = 0; i < bits; i++) {
            uint32_t bit = (value >> i) & 1;
            encodeBit(probabilities[index], bit);
            index = index << 1 | bit;
        }
    }
    struct LengthModel {
        uint16_t choice = 1024, choice2 = 1024;
        uint16_t low[16][8], middle[16][8], high[256];
        LengthModel()
        {
            std::fill(&low[0][0], &low[0][0] + 128, 1024);
            std::fill(&middle[0][0], &middle[0][0] + 128, 1024);
            std::fill(high, high + 256, 1024);
        }
    };
    void encodeLength(LengthModel& m, uint32_t length, uint32_t posState)
    {
        // The stored length is coded in one of three ranges: 0 to 7 and 8 to 15 use per-position
        // trees, and 16 to 271 use the shared 8-bit tree. For example, length 273 is stored as 271
        // and coded as 255 in `high`.
        encodeBit(m.choice, length >= 8);
        if (length < 8)
            return encodeTree(m.low[posState], 3, length);
        encodeBit(m.choice2, length >= 16);
        if (length < 16)
            return encodeTree(m.middle[posState], 3, length - 8);
        encodeTree(m.high, 8, length - 16);
    }
    void encodeDistance(uint32_t distance, uint32_t length)
    {
        uint32_t slot = distance;
        if (distance >= 4) {
            // For distances of 4 and up, the slot is twice the top bit's index plus the bit below
            // it. Stored distance 99 has top bit 6 and next bit 1, so it lands in slot 13 with 5
            // footer bits and rest 99 - (3 << 5) = 3.
            int top = 31 - __builtin_clz(distance);
            slot = (uint32_t)top * 2 + ((distance >> (top - 1)) & 1);
        }
        encodeTree(slots_[std::min(length, 3u)], 6, slot);
        if (slot < 4)
            return;
        uint32_t footerBits = slot / 2 - 1;
        uint32_t rest = distance - ((2 | (slot & 1)) << footerBits);
        if (slot < 14)
            return encodeReverseTree(special_[slot], footerBits, rest);
        // Slots 14 and up send the high footer bits directly and the low 4 through the align tree.
        // Stored distance 39999 is slot 30 with rest 7231, sent as 451 over 10 direct bits and
        // then 15.
        encodeDirect(rest >> 4, footerBits - 4);
        encodeReverseTree(align_, 4, rest & 15);
    }

    uint32_t lc_, lp_, pb_;
    std::vector<std::vector<uint16_t>> literals_;
    uint16_t isMatch_[12][16];
    uint16_t isRep_[12], isRepG0_[12], isRep0Long_[12][16];
    uint16_t slots_[4][64];
    uint16_t special_[14][32];
    uint16_t align_[16];
    LengthModel matchLength_;
    // The LZMA state, 0 to 11. It selects the isMatch, isRep and related probabilities, and values
    // of 7 and up mean the last symbol was not a literal.
    uint32_t state_ = 0;
    // The four most recent distances, each stored minus one as it was coded.
    uint32_t rep_[4] = {};
    // 64 bits so that a carry out of the low 32 bits is seen in bit 32 by shiftLow.
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t pending_ = 1;
    std::vector<uint8_t> out_;

};

// A hand-made stream: `build` writes its symbols; the result is the entry's data (lc 3, lp 0, pb 2, the
// given dictionary) and the bytes the symbols stand for.
template <typename Build>
std::vector<uint8_t> handMade(uint32_t dictionary, Build build, std::vector<uint8_t>* history = nullptr)
{
    // Always lc 3, lp 0, pb 2, to match the properties written by entryData below.
    LzmaWriter writer(3, 0, 2);
    build(writer);
    if (history)
        *history = writer.history;
    return entryData({3, 0, 2, dictionary}, writer.finish());
}

TEST(LzmaDecode, HandMadeStreamsAgreeWithLiblzma)
{
    // Literals (plain and guided by a match), matches at every kind of distance slot, short reps, the
    // marker: liblzma and this decoder both read them as the writer meant.
    std::vector<uint8_t> history;
    // A 1 MiB dictionary is large enough for the match at distance 40000 below.
    std::vector<uint8_t> entry = handMade(1u << 20, [](LzmaWriter& w) {
        for (int i = 0; i < 300; i++)
            w.literal((uint8_t)(i * 7));
        for (uint64_t distance : {1, 2, 4, 5, 7, 13, 100, 128, 129, 200, 299})
            w.match(distance, 2 + (uint32_t)distance % 271);
        w.literal('x');
        w.shortRep();
        w.literal('y');
        for (int i = 0; i < 40000; i++)
            w.literal((uint8_t)(i * 13 >> 3));
        w.match(40000, 273);
        w.match(20000, 10);
        w.marker();
    }, &history);
    // The size is the writer's history, so both readers must produce exactly the bytes the symbols
    // stand for.
    EXPECT_TRUE(liblzmaAccepts(entry, history.size()));
    expectDecodes(entry, history, true, "hand-made");
}

TEST(LzmaDecode, EndRulesAndEachKindOfDamage)
{
    const Properties p = {3, 0, 2, 65536};
    const std::vector<uint8_t> text = textSample(20000);
    const std::vector<uint8_t> marked = entryData(p, liblzmaEncode(text, p, true));
    const std::vector<uint8_t> unmarked = entryData(p, liblzmaEncode(text, p, false));
    // The damage cases below add 1 to the last byte, and a last byte of 0xFF would wrap to 0
    // instead.
    ASSERT_TRUE(marked.back() != 0xFF && unmarked.back() != 0xFF);
    auto changed = [](std::vector<uint8_t> v, size_t at, uint8_t value) {
        v[at] = value;
        return v;
    };
    auto cut = [](std::vector<uint8_t> v, size_t size) {
        v.resize(size);
        return v;
    };
    auto appended = [](std::vector<uint8_t> v, uint8_t value) {
        v.push_back(value);
        return v;
    };
    std::vector<uint8_t> shortHistory;
    // After the marker, 'b' is still written. With a declared size of 3, the marker arrives after
    // only one byte.
    const std::vector<uint8_t> earlyMarker = handMade(4096, [](LzmaWriter& w) {
        w.literal('a');
        w.marker();
        w.literal('b');
    }, &shortHistory);
    const struct {
        const char* name;
        std::vector<uint8_t> entry;
        uint64_t size;
        bool endMarker;
        int expected;
    } cases[] = {
        {"marker at the declared size, not flagged", marked, text.size(), false, LZMA_GOOD},
        {"properties size 4", changed(marked, 2, 4), text.size(), true, LZMA_BAD_PROPERTIES},
        {"properties size 261", changed(marked, 3, 1), text.size(), true, LZMA_BAD_PROPERTIES},
        {"lc/lp/pb byte 225", changed(marked, 4, 225), text.size(), true, LZMA_BAD_PROPERTIES},
        {"header cut short", cut(marked, 7), text.size(), true, LZMA_INPUT_ENDED},
        {"no stream after the header", cut(marked, 9), text.size(), true, LZMA_INPUT_ENDED},
        {"first stream byte not 0", changed(marked, 9, 1), text.size(), true, LZMA_BAD_DATA},
        {"stream cut in the middle", cut(marked, marked.size() / 2), text.size(), true, LZMA_INPUT_ENDED},
        {"marked stream one byte short", cut(marked, marked.size() - 1), text.size(), true, LZMA_INPUT_ENDED},
        {"unmarked stream one byte short", cut(unmarked, unmarked.size() - 1), text.size(), false, LZMA_INPUT_ENDED},
        {"marker expected, none there", unmarked, text.size(), true, LZMA_INPUT_ENDED},
        {"declared one byte less, marker", marked, text.size() - 1, true, LZMA_OUTPUT_PAST_END},
        {"declared one byte less, no marker", unmarked, text.size() - 1, false, LZMA_OUTPUT_PAST_END},
        {"declared one byte more, marker", marked, text.size() + 1, true, LZMA_MISPLACED_MARKER},
        {"declared one byte more, marker not flagged", marked, text.size() + 1, false, LZMA_MISPLACED_MARKER},
        {"declared one byte more, no marker", unmarked, text.size() + 1, false, LZMA_INPUT_ENDED},
        {"marker in the middle", earlyMarker, 3, true, LZMA_MISPLACED_MARKER},
        {"a byte after the marker", appended(marked, 0), text.size(), true, LZMA_DATA_LEFT_OVER},
        {"a byte after an unmarked stream", appended(unmarked, 0x5a), text.size(), false, LZMA_DATA_LEFT_OVER},
        // One more in the last byte: every symbol decodes as before, but the range decoder ends off 0.
        {"last byte one higher, marker", changed(marked, marked.size() - 1, marked.back() + 1), text.size(), true, LZMA_BAD_DATA},
        {"last byte one higher, no marker", changed(unmarked, unmarked.size() - 1, unmarked.back() + 1), text.size(), false, LZMA_BAD_DATA},
        {"match before the first byte", handMade(4096, [](LzmaWriter& w) { w.match(1, 2); w.marker(); }), 2, true, LZMA_BAD_DATA},
        {"short rep before the first byte", handMade(4096, [](LzmaWriter& w) { w.shortRep(); w.marker(); }), 1, true, LZMA_BAD_DATA},
        {"distance beyond the bytes so far", handMade(4096, [](LzmaWriter& w) {
             for (int i = 0; i < 3; i++)
                 w.literal('a');
             w.match(4, 2);
             w.marker();
         }), 5, true, LZMA_BAD_DATA},
        {"distance beyond the dictionary", handMade(4096, [](LzmaWriter& w) {
             for (int i = 0; i < 5000; i++)
                 w.literal((uint8_t)i);
             w.match(4097, 2);
             w.marker();
         }), 5002, true, LZMA_BAD_DATA},
    };
    for (const auto& c : cases) {
        for (size_t pieceSize : {(size_t)1, (size_t)65536}) {
            LzmaRun run = runLzma(c.entry, c.size, c.endMarker, pieceSize);
            EXPECT_EQ(run.result, c.expected) << c.name << ", pieces of " << pieceSize;
        }
        // The control: an independent reader takes or refuses these entries too (a missing marker it forgives).
        if (c.expected != LZMA_BAD_PROPERTIES && strcmp(c.name, "marker expected, none there") != 0) {
            // Only a GOOD result should be taken by liblzma. Properties cases are left out because
            // liblzmaAccepts refuses those before decoding.
            EXPECT_EQ(liblzmaAccepts(c.entry, c.size), c.expected == LZMA_GOOD) << c.name << ": liblzma differs";
        }
    }
    // Where the distance checks draw the line: the same streams one step shorter decode.
    std::vector<uint8_t> history;
    // 5000 literals and then a match at exactly the dictionary size of 4096: one step short of the
    // 4097 case, which must fail.
    std::vector<uint8_t> farthest = handMade(4096, [](LzmaWriter& w) {
        for (int i = 0; i < 5000; i++)
            w.literal((uint8_t)i);
        w.match(4096, 2);
        w.marker();
    }, &history);
    expectDecodes(farthest, history, true, "distance of the whole dictionary");
}

TEST(LzmaDecode, PropertiesAndMemory)
{
    const struct {
        uint8_t modelByte;
        uint32_t dictionary;
        uint64_t size;
        uint32_t lc, lp, pb, probabilityBytes, dictionaryBytes;
    } cases[] = {
        {93, 1u << 23, 1u << 30, 3, 0, 2, (1846 + 0x300 * 8) * 2, 1u << 23},
        {224, 1u << 16, 100, 8, 4, 4, (1846 + (0x300 << 12)) * 2, 100},
        {0, 1000, 1u << 20, 0, 0, 0, (1846 + 0x300) * 2, 4096},
        {0, 1u << 26, 0, 0, 0, 0, (1846 + 0x300) * 2, 1},
        {0, 0xFFFFFFFFu, 5ull << 30, 0, 0, 0, (1846 + 0x300) * 2, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        // Byte 2 gives properties size 5. The first two bytes are zero because this call parses
        // the properties alone.
        std::vector<uint8_t> header = {0, 0, 5, 0, c.modelByte};
        for (int i = 0; i < 4; i++)
            header.push_back((uint8_t)(c.dictionary >> (8 * i)));
        LzmaProperties p;
        // Model byte 224 must parse as lc 8, lp 4, pb 4, values liblzma does not take. The
        // expected probability bytes grow with 0x300 << (lc + lp).
        ASSERT_EQ(lzmaParseProperties(header.data(), &p), LZMA_GOOD) << (int)c.modelByte;
        EXPECT_EQ(p.lc, c.lc);
        EXPECT_EQ(p.lp, c.lp);
        EXPECT_EQ(p.pb, c.pb);
        EXPECT_EQ(p.dictionarySize, c.dictionary);
        EXPECT_EQ(lzmaProbabilityBytes(&p), c.probabilityBytes) << (int)c.modelByte;
        // The cases show the rules: the window is cut to the declared size (100), raised to at
        // least 4096 from a dictionary of 1000, 1 for a size of 0, and the full dictionary when
        // the size exceeds it.
        EXPECT_EQ(lzmaDictionaryBytes(&p, c.size), c.dictionaryBytes) << c.dictionary << " for " << c.size;
    }
}

// Global because the output callback has no other way to reach a jump target.
jmp_buf outputStop;

// Never returns: the first output call jumps straight back to the setjmp in the test.
void stopAtOutput(LzmaDecoder*, const uint8_t*, uint32_t)
{
    longjmp(outputStop, 1);
}

TEST(LzmaDecode, LeftByLongjmpAndRunOnSeveralThreads)
{
    const Properties p = {3, 0, 2, 1u << 20};
    const std::vector<uint8_t> text = textSample(300000);
    const std::vector<uint8_t> runs = runsSample();
    const std::vector<uint8_t> textEntry = entryData(p, liblzmaEncode(text, p, true));
    const std::vector<uint8_t> runsEntry = entryData(p, liblzmaEncode(runs, p, true));

    // A stop from the output callback (a cancel) leaves nothing behind that the next entry sees.
    LzmaRun stopped;
    Feed feed;
    feed.data = &textEntry;
    feed.pieceSize = 4096;
    feed.run = &stopped;
    LzmaDecoder decoder = {};
    decoder.readInput = feedInput;
    decoder.writeOutput = stopAtOutput;
    decoder.owner = &feed;
    ASSERT_EQ(lzmaReadHeader(&decoder), LZMA_GOOD);
    std::vector<uint16_t> probabilities(lzmaProbabilityBytes(&decoder.properties) / 2);
    std::vector<uint8_t> window(lzmaDictionaryBytes(&decoder.properties, text.size()));
    decoder.probabilities = probabilities.data();
    decoder.dictionary = window.data();
    decoder.dictionaryBytes = (uint32_t)window.size();
    // setjmp returns 0 on the first pass. The longjmp from stopAtOutput returns here with 1,
    // skipping the FAIL, so the decode is abandoned in the middle.
    if (setjmp(outputStop) == 0) {
        lzmaDecode(&decoder, text.size(), true);
        FAIL() << "the output callback was never called";
    }
    // A new decoder with memory of its own must then decode another entry completely, which shows
    // the abandoned one left no state behind that this one reads.
    expectDecodes(runsEntry, runs, true, "after a stop");

    // Two decoders at once, each on its own thread, each with its own memory.
    LzmaRun first, second;
    // The piece sizes (777 and 1) differ from each other. Each thread writes only its own LzmaRun,
    // and both are joined before the results are read.
    std::thread a([&] { first = runLzma(textEntry, text.size(), true, 777); });
    std::thread b([&] { second = runLzma(runsEntry, runs.size(), true, 1); });
    a.join();
    b.join();
    EXPECT_EQ(first.result, LZMA_GOOD);
    EXPECT_TRUE(first.output == text);
    EXPECT_EQ(second.result, LZMA_GOOD);
    EXPECT_TRUE(second.output == runs);
}

} // namespace
