// LZMA entries (method 14) in the building tool: the dictionary and preset rules, the encoder's entries
// decoded again by liblzma, Python's zipfile and 7z, stored when they do not shrink and the same bytes on
// every run; LZMA input from 7z and Python accepted; and a table of damaged LZMA data, each case with the
// sentence --test and ZIP input give.
#include <gtest/gtest.h>

#include <lzma.h>

#include <sstream>

#include "builder/build_error.h"
#include "builder/cli/build_options.h"
#include "builder/zip/archive_check.h"
#include "builder/zip/folder_packer.h"
#include "builder/zip/zip_aes.h"
#include "builder/zip/zip_lzma.h"
#include "builder/zip/zip_reader.h"
#include "builder_test_support.h"

using namespace builder_test;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

uint32_t crcOf(const std::string& s) { return (uint32_t)crc32(0, (const Bytef*)s.data(), (uInt)s.size()); }

// Bytes that do not compress, from a fixed-seed generator.
std::string noise(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    return s;
}

// Text that compresses well and has long-range repeats.
std::string prose(size_t lines)
{
    std::string s;
    for (size_t i = 0; i < lines; i++)
        s += "line " + std::to_string(i % 97) + " of the notes, about item " + std::to_string(i * 7919 % 1000) + "\n";
    return s;
}

// An LZMA entry's data made here with liblzma directly (not through the tool's encoder): a header with
// encoder version 9.20, the properties of lc/lp/pb and dictionary, then the raw stream, with or without
// the end marker.
std::string lzmaEntry(const std::string& contents, bool marker, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2,
                      uint32_t dictionary = 1 << 16)
{
    lzma_options_lzma o;
    EXPECT_FALSE(lzma_lzma_preset(&o, 6));
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    o.dict_size = dictionary;
    o.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    std::vector<uint8_t> out(contents.size() + contents.size() / 2 + 1024);
    s.next_in = (const uint8_t*)contents.data();
    s.avail_in = contents.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    std::string entry = {9, 20, 5, 0};                 // version 9.20, properties size 5
    entry += (char)((pb * 5 + lp) * 9 + lc);           // lc/lp/pb
    for (int i = 0; i < 4; i++)                        // dictionary size, little-endian
        entry += (char)(dictionary >> (8 * i));
    return entry + text(out);
}

// Decodes an entry's data with liblzma directly: the properties from its header, the stream until its
// marker (bit 1) or for exactly size bytes.
std::string decodeWithLiblzma(const std::vector<uint8_t>& entry, bool marker, size_t size)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    EXPECT_EQ(lzma_properties_decode(&filters[0], nullptr, &entry[4], 5), LZMA_OK);
    lzma_options_lzma* o = (lzma_options_lzma*)filters[0].options;
    if (!marker) {
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        o->ext_flags = 0;
        lzma_set_ext_size(*o, size);
    }
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&s, filters), LZMA_OK);
    free(o);
    std::vector<uint8_t> out(size + 1);
    s.next_in = entry.data() + 9;
    s.avail_in = entry.size() - 9;
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the stream";
    out.resize(s.total_out);
    lzma_end(&s);
    return text(out);
}

FolderPackOptions lzmaOptions(unsigned workers = 0)
{
    FolderPackOptions o;
    o.method = PackMethod::Lzma;
    o.workers = workers;
    return o;
}

} // namespace

TEST(BuilderLzma, DictionarySizedToTheEntryAndLevelsToPresets)
{
    const struct {
        uint64_t size;
        uint32_t dictionary;
    } sizes[] = {
        {0, 4096},          {1, 4096},          {4096, 4096},       {4097, 8192},
        {65535, 65536},     {65536, 65536},     {65537, 131072},    {(64u << 20) - 1, 64u << 20},
        {64u << 20, 64u << 20}, {(64u << 20) + 1, 64u << 20}, {0x7FFFFFFF, 64u << 20},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(lzmaDictionarySize(c.size), c.dictionary) << c.size << " bytes";
    static_assert(LZMA_DICTIONARY_LIMIT == 64u << 20, "the table above assumes the stub's 64 MiB");

    const struct {
        int level;
        uint32_t preset;
    } levels[] = {{0, 9}, {1, 1}, {6, 6}, {9, 9}, {10, 9 | LZMA_PRESET_EXTREME}, {12, 9 | LZMA_PRESET_EXTREME}};
    for (const auto& c : levels)
        EXPECT_EQ(lzmaPreset(c.level), c.preset) << "level " << c.level;
}

// The encoder's entries: the header as documented, the properties of the preset with the dictionary
// sized to the entry, a stream that liblzma decodes with its marker, and no marker-less reading of it.
TEST(BuilderLzma, EncodedEntriesDecodeWithLiblzma)
{
    const uint32_t version = lzma_version_number();
    const struct {
        const char* label;
        std::string contents;
        int level;
        uint32_t dictionary;
    } cases[] = {
        {"short text", "hello hello hello hello hello hello", 9, 4096},
        {"prose, 300 KiB", prose(8000).substr(0, 300 << 10), 9, 512u << 10},
        {"1 MiB of zeros", std::string(1 << 20, '\0'), 1, 1u << 20},
        {"prose at level 12 (extreme)", prose(500), 12, 32u << 10},
        {"noise then its repeat (a match 5000 bytes back)", noise(5000, 7) + noise(5000, 7), 9, 16u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> entry = lzmaCompressEntry(std::vector<uint8_t>(c.contents.begin(), c.contents.end()), c.level);
        ASSERT_GT(entry.size(), 9u);
        EXPECT_LT(entry.size(), c.contents.size());
        EXPECT_EQ(entry[0], version / 10000000) << "major version";
        EXPECT_EQ(entry[1], version / 10000 % 1000) << "minor version";
        EXPECT_EQ(readLe16(&entry[2]), 5) << "properties size";
        EXPECT_EQ(entry[4], (2 * 5 + 0) * 9 + 3) << "lc 3, lp 0, pb 2";
        EXPECT_EQ(readLe32(&entry[5]), c.dictionary) << "dictionary";
        EXPECT_EQ(decodeWithLiblzma(entry, true, c.contents.size()), c.contents);

        DecodedData d = lzmaDecodedData(entry.data(), entry.size(), (uint32_t)c.contents.size(), true);
        EXPECT_EQ((int)d.outcome, (int)DecodeOutcome::Complete);
        EXPECT_EQ(d.size, c.contents.size());
        EXPECT_EQ(d.crc, crcOf(c.contents));
        // Read as a stream without one, the marker at the declared size is accepted as well.
        d = lzmaDecodedData(entry.data(), entry.size(), (uint32_t)c.contents.size(), false);
        EXPECT_EQ((int)d.outcome, (int)DecodeOutcome::Complete);
    }
}

// What does not shrink is stored, without bit 1 and with version needed 2.0; what does is LZMA with
// bit 1 and 6.3. AES keeps the real method 14 in its record.
TEST(BuilderLzma, EntriesStoredWhenTheyDoNotShrink)
{
    const struct {
        const char* label;
        std::string contents;
        uint16_t method;
    } cases[] = {
        {"empty", "", 0},
        {"one byte", "x", 0},
        {"ten bytes", "abcdefghij", 0},
        {"1000 bytes of noise", noise(1000, 99), 0},
        {"100 repeated bytes", std::string(100, 'r'), 14},
        {"prose", prose(100), 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> contents(c.contents.begin(), c.contents.end());
        ZipEntry e = makeFileEntry("f.bin", contents, 0, lzmaOptions());
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.flags & LZMA_FLAG_END_MARKER, c.method == 14 ? 2 : 0) << "flag bit 1";
        EXPECT_EQ(e.versionNeeded, c.method == 14 ? 63 : 20);
        if (c.method == 0)
            EXPECT_EQ(e.data, contents);
        else
            EXPECT_LT(e.data.size(), contents.size());

        FolderPackOptions aes = lzmaOptions();
        aes.encrypt = true;
        aes.password = "pw";
        ZipEntry a = makeFileEntry("f.bin", contents, 0, aes);
        AesEntry record;
        ASSERT_TRUE(aesRecordOf(a, &record));
        EXPECT_EQ(record.method, c.method);
        EXPECT_EQ(a.versionNeeded, c.method == 14 ? 63 : 51);
        EXPECT_EQ(a.flags & LZMA_FLAG_END_MARKER, c.method == 14 ? 2 : 0) << "flag bit 1 under AES";
    }
}

// The same folder gives the same bytes, whatever the number of threads, in every method.
TEST(BuilderLzma, SameBytesForEveryThreadCountAndRun)
{
    TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    for (int i = 0; i < 12; i++)
        writeFile(dir / "tree" / ("f" + std::to_string(i) + ".txt"), prose(200 + 150 * i));
    writeFile(dir / "tree" / "sub" / "noise.bin", noise(3000, 5));
    writeFile(dir / "tree" / "sub" / "empty", "");
    for (PackMethod method : {PackMethod::Lzma, PackMethod::Deflate, PackMethod::Store}) {
        FolderPackOptions options;
        options.method = method;
        options.workers = 1;
        uint32_t end;
        const std::vector<uint8_t> expected = writeZip(packFolder(dir / "tree", options), 0, &end);
        for (unsigned workers : {2u, 5u, 0u}) {
            options.workers = workers;
            EXPECT_TRUE(writeZip(packFolder(dir / "tree", options), 0, &end) == expected)
                << packMethodName(method) << ", " << workers << " workers";
        }
    }
}

// Built by the tool with --method lzma (plain, with AES and with the traditional encryption), the file is read by Python's zipfile and
// 7z, whose contents must be the files', and --test reports LZMA entries as ok.
TEST(BuilderLzma, ToolOutputReadByPythonAnd7z)
{
    if (!haveTool("python3") || !haveTool("7z"))
        GTEST_SKIP() << "python3 or 7z missing";
    TempDir dir;
    fs::create_directories(dir / "tree" / "docs");
    writeFile(dir / "tree" / "docs" / "notes.txt", prose(3000));
    writeFile(dir / "tree" / "noise.bin", noise(2000, 3));
    writeFile(dir / "tree" / "small.txt", "tiny");
    writeFile(dir / "stub.exe", makeFakeStub());
    const fs::path log = dir / "log";
    const struct {
        const char* label;
        std::vector<std::string> options;
        const char* password;
        const char* notesLine; // the end of notes.txt's line in --test's report
    } cases[] = {
        {"--method lzma", {"--method", "lzma"}, nullptr, "compressed, LZMA: ok"},
        {"--method lzma --level 1", {"--method", "lzma", "--level", "1"}, nullptr, "compressed, LZMA: ok"},
        {"--method lzma with AES-256", {"--method", "lzma", "--encrypt", "S3cret"}, "S3cret",
         "compressed, LZMA, encrypted (AES-256, AE-2): ok"},
        {"--method lzma with the traditional encryption",
         {"--method", "lzma", "--encrypt-method", "zipcrypto", "--encrypt", "S3cret"}, "S3cret", "compressed, LZMA, encrypted: ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = (dir / "o.exe").string();
        std::vector<std::string> args = {"--stub", (dir / "stub.exe").string(), "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir / "tree").string());
        ToolRun r = tool(args);
        ASSERT_EQ(r.status, 0) << r.error;

        std::vector<std::string> test = {"--test", out};
        if (c.password)
            test.insert(test.end(), {"--password", c.password});
        r = tool(test);
        EXPECT_EQ(r.status, 0) << r.out << r.error;
        EXPECT_NE(r.out.find("\"docs/notes.txt\"  " + std::to_string(prose(3000).size()) + " bytes, "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.notesLine), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"noise.bin\"  2000 bytes, "), std::string::npos) << r.out;

        if (!c.password) {
            // Python reads the self-extracting file as a ZIP archive with a prefix.
            const std::string script = "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "assert z.testzip() is None\n"
                                       "for i in z.infolist():\n"
                                       "    if not i.is_dir():\n"
                                       "        print(i.filename, i.compress_type, i.flag_bits & 2, len(z.read(i)))\n";
            writeFile(dir / "read.py", script);
            fs::remove(log);
            ASSERT_EQ(run("python3 '" + (dir / "read.py").string() + "' '" + out + "'", log), 0) << logText(log);
            EXPECT_NE(logText(log).find("docs/notes.txt 14 2 " + std::to_string(prose(3000).size())), std::string::npos)
                << logText(log);
            EXPECT_NE(logText(log).find("noise.bin 0 0 2000"), std::string::npos) << logText(log);
        }
        fs::remove_all(dir / "x");
        const std::string password = c.password ? std::string(" '-p") + c.password + "'" : std::string(" -p-");
        ASSERT_EQ(run("7z x -tzip -y" + password + " '-o" + (dir / "x").string() + "' '" + out + "'", log), 0) << logText(log);
        for (const char* name : {"docs/notes.txt", "noise.bin", "small.txt"})
            EXPECT_TRUE(readFile(dir / "x" / name) == readFile(dir / "tree" / name)) << name;
    }
}

// LZMA archives of other producers (7z, Python's zipfile, with and without AES) are taken as input
// and the built file checks out; so do hand-made entries without the marker (bit 1 clear).
TEST(BuilderLzma, LzmaInputFrom7zAndPython)
{
    if (!haveTool("python3") || !haveTool("7z"))
        GTEST_SKIP() << "python3 or 7z missing";
    TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    writeFile(dir / "tree" / "a.txt", prose(400));
    writeFile(dir / "tree" / "sub" / "b.txt", "bee");
    writeFile(dir / "tree" / "sub" / "empty.txt", "");
    writeFile(dir / "stub.exe", makeFakeStub());
    const struct {
        const char* label;
        std::string command; // makes in.zip in the test folder, run inside tree/
        const char* password;
    } cases[] = {
        {"7z -mm=LZMA", "7z a -tzip -mm=LZMA ../in.zip . >/dev/null", nullptr},
        {"7z -mm=LZMA with AES-256", "7z a -tzip -mm=LZMA -mem=AES256 -ppw ../in.zip . >/dev/null", "pw"},
        {"python zipfile ZIP_LZMA", "python3 -c \"import zipfile; z = zipfile.ZipFile('../in.zip', 'w', zipfile.ZIP_LZMA); "
                                    "z.write('a.txt'); z.write('sub/'); z.write('sub/b.txt'); z.write('sub/empty.txt'); z.close()\"",
         nullptr},
    };
    const fs::path log = dir / "log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "in.zip");
        ASSERT_EQ(run("cd '" + (dir / "tree").string() + "' && " + c.command, log), 0) << logText(log);
        ZipArchive a = readZipArchive(readFile(dir / "in.zip"));
        bool sawLzma = false;
        for (const ZipEntry& e : a.entries) {
            AesEntry aes;
            sawLzma |= e.method == 14 || (aesRecordOf(e, &aes) && aes.method == 14);
        }
        EXPECT_TRUE(sawLzma) << "the producer wrote no LZMA entry";
        const std::string out = (dir / "o.exe").string();
        ToolRun r = tool({"--stub", (dir / "stub.exe").string(), "-o", out, (dir / "in.zip").string()});
        ASSERT_EQ(r.status, 0) << r.error;
        std::vector<std::string> test = {"--test", out};
        if (c.password)
            test.insert(test.end(), {"--password", c.password});
        r = tool(test);
        EXPECT_EQ(r.status, 0) << r.out << r.error;
        EXPECT_NE(r.out.find("\"a.txt\"  " + std::to_string(prose(400).size()) + " bytes, "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("LZMA"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("DAMAGED"), std::string::npos) << r.out;
    }
}

// Damaged LZMA data: refused as ZIP input with its sentence, and reported by --test with exit status 1.
// Each fixture is an entry made by liblzma directly (lzmaEntry) with one thing changed.
TEST(BuilderLzma, DamagedLzmaDataIsRefused)
{
    const std::string contents = prose(300);
    const std::string withMarker = lzmaEntry(contents, true), without = lzmaEntry(contents, false);
    const uint32_t size = (uint32_t)contents.size();
    auto entry = [&](const std::string& data, uint16_t flags, uint32_t declared) {
        FixtureEntry e;
        e.method = 14;
        e.flags = flags;
        e.data = data;
        e.crc = crcOf(contents);
        e.uncompressedSize = declared;
        return e;
    };
    auto withByte = [](std::string s, size_t at, char value) {
        s[at] = value;
        return s;
    };
    auto withDictionary = [](std::string s, uint32_t dictionary) {
        for (int i = 0; i < 4; i++)
            s[5 + i] = (char)(dictionary >> (8 * i));
        return s;
    };
    const struct {
        const char* label;
        FixtureEntry e;
        std::string problem; // a part of the sentence; empty = accepted
    } cases[] = {
        {"marker and bit 1", entry(withMarker, 2, size), ""},
        {"no marker, bit 1 clear", entry(without, 0, size), ""},
        {"lc 0, lp 4, pb 4 without marker", entry(lzmaEntry(contents, false, 0, 4, 4), 0, size), ""},
        {"lc 4, lp 0, pb 0 with marker", entry(lzmaEntry(contents, true, 4, 0, 0), 2, size), ""},
        {"empty file with marker", [&] { FixtureEntry e = entry(lzmaEntry("", true), 2, 0); e.crc = 0; return e; }(), ""},
        {"bit 1 without a marker", entry(without, 2, size), "ends before its end-of-stream marker (flag bit 1"},
        {"a marker at the declared size that bit 1 does not announce", entry(withMarker, 0, size), ""},
        {"stream cut short", entry(withMarker.substr(0, withMarker.size() - 20), 2, size), "ends before its end-of-stream marker"},
        {"stream cut short without marker", entry(without.substr(0, without.size() - 20), 0, size), "LZMA data of entry \"a.txt\" ends early"},
        {"bytes after the marker", entry(withMarker + "xyz", 2, size), "has 3 bytes after the end of its LZMA data"},
        {"declared one byte short", entry(withMarker, 2, size - 1), "decodes to more than its declared"},
        {"declared one byte long", entry(withMarker, 2, size + 1), "decodes to " + std::to_string(size) + " bytes but declares"},
        {"wrong CRC", [&] { FixtureEntry e = entry(withMarker, 2, size); e.crc ^= 1; return e; }(), "has CRC-32"},
        {"properties size 4", entry(withByte(withMarker, 2, 4), 2, size), "the LZMA header of entry \"a.txt\" is damaged"},
        {"only 8 bytes", entry(withMarker.substr(0, 8), 2, size), "the LZMA header of entry \"a.txt\" is damaged"},
        {"lc/lp/pb byte 225", entry(withByte(withMarker, 4, (char)225), 2, size), "the LZMA header"},
        {"dictionary of 64 MiB", entry(withDictionary(withMarker, 64u << 20), 2, size), ""},
        {"dictionary of 64 MiB + 1", entry(withDictionary(withMarker, (64u << 20) + 1), 2, size),
         "asks for an LZMA dictionary of 67108865 bytes, more than the 64 MiB"},
        {"dictionary of 4 GiB - 1", entry(withDictionary(withMarker, 0xFFFFFFFFu), 2, size), "of 4294967295 bytes"},
        {"lc 5 (the format allows it, liblzma not)", entry(withByte(withMarker, 4, 5), 2, size), "lc + lp above 4"},
        {"the first range coder byte not 0", entry(withByte(withMarker, 9, 1), 2, size), "LZMA data of entry \"a.txt\" is damaged"},
    };
    TempDir dir;
    writeFile(dir / "stub.exe", makeFakeStub());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> zip = makeZip({c.e});
        std::string refusal;
        try {
            readZipArchive(zip);
        } catch (const BuildError& e) {
            refusal = e.what();
        }
        const std::string malformed = "malformed ZIP archive: ";
        if (c.problem.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal.compare(0, malformed.size(), malformed), 0) << refusal;
            EXPECT_NE(refusal.find(c.problem), std::string::npos) << refusal;
        }
        // --test gives the same sentence on the entry's line.
        writeFile(dir / "in.zip", zip);
        ToolRun r = tool({"--test", (dir / "in.zip").string()});
        EXPECT_EQ(r.status, c.problem.empty() ? 0 : 1) << r.out << r.error;
        if (!c.problem.empty()) {
            EXPECT_NE(r.out.find(", LZMA: DAMAGED: " + refusal.substr(malformed.size()) + "\n"), std::string::npos) << r.out;
        }
    }
}
