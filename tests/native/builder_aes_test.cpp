// AES-encrypted entries end to end, with 7-Zip as the independent judge: a folder built with --encrypt
// (every strength, and the traditional encryption) extracts with 7z byte for byte; AE-1 entries keep a
// CRC that both check; archives that 7z encrypts are taken as input and pass --test with the password,
// and a wrong password, a changed data byte and a changed authentication code each fail it by name. Then
// the password options: from a file, from the environment, and what the tool says when they go wrong.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>

#include "builder/cli/build_options.h"
#include "builder/pe/sfx_check.h"
#include "builder/pe/sfx_writer.h"
#include "builder/zip/folder_packer.h"
#include "builder/zip/zip_aes.h"
#include "builder/zip/zip_reader.h"
#include "builder_test_support.h"

using namespace builder_test;

namespace {

const std::string PASSWORD = "S3cret pw";

// A tree with an empty folder, an empty file, a UTF-8 name, text that deflates and bytes that do not
// (a fixed-seed generator), more than one 64 KiB round of key stream.
void makeTree(const fs::path& root)
{
    fs::create_directories(root / "sub" / "nested");
    fs::create_directories(root / "empty");
    writeFile(root / "zero", std::string());
    writeFile(root / "hello.txt", "hello world data");
    writeFile(root / "sub" / "nested" / "deep.txt", "deep");
    writeFile(root / "caf\xC3\xA9 \xE2\x82\xAC.txt", "euro");
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i) + " of the text\n";
    writeFile(root / "text.txt", text);
    std::vector<uint8_t> noise(70000);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    writeFile(root / "noise.bin", noise);
}

const char* const treeFiles[] = {"zero", "hello.txt", "sub/nested/deep.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt", "text.txt",
                                 "noise.bin"};

// Where the data of the entry named name lies, found by its local header (not by the tool's reader).
struct DataRange {
    size_t start = 0;
    size_t size = 0;
};
DataRange dataRange(const std::vector<uint8_t>& f, const std::string& name)
{
    for (size_t at = 0; at + 30 + name.size() <= f.size(); at++) {
        if (readLe32(&f[at]) != 0x04034B50 || readLe16(&f[at + 26]) != name.size()
            || std::string(f.begin() + at + 30, f.begin() + at + 30 + name.size()) != name)
            continue;
        return DataRange{at + 30 + name.size() + readLe16(&f[at + 28]), readLe32(&f[at + 18])};
    }
    ADD_FAILURE() << "no local header for " << name;
    return DataRange();
}

uint32_t parameterFlags(const std::vector<uint8_t>& exe)
{
    StubParameterBlock block;
    memcpy(&block, &exe[0x400], sizeof block); // makeFakeStub puts the block there
    return block.flags;
}

} // namespace

TEST(BuilderAes, EncryptedTreeExtractsWith7z)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z missing";
    TempDir dir;
    makeTree(dir / "tree");
    writeFile(dir / "stub.exe", makeFakeStub());
    const struct {
        const char* label;
        std::vector<std::string> options;
        uint8_t strength; // 0: the traditional encryption
        bool store;
    } cases[] = {
        {"--encrypt alone: AES-256", {}, 3, false},
        {"aes256 --store", {"--encrypt-method", "aes256", "--store"}, 3, true},
        {"aes192", {"--encrypt-method", "aes192"}, 2, false},
        {"aes128", {"--encrypt-method", "aes128"}, 1, false},
        {"zipcrypto", {"--encrypt-method", "zipcrypto"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.options;
        const std::string out = (dir / "out.exe").string();
        for (const std::string& a : {std::string("--encrypt"), PASSWORD, std::string("--stub"), (dir / "stub.exe").string(),
                                     std::string("-o"), out, (dir / "tree").string()})
            args.push_back(a);
        ToolRun r = tool(args);
        ASSERT_EQ(r.status, 0) << r.error;
        if (c.strength == 0) {
            EXPECT_EQ(std::count(r.warnings.begin(), r.warnings.end(), '\n'), 1) << r.warnings;
            EXPECT_NE(r.warnings.find("warning: the traditional ZIP encryption"), std::string::npos) << r.warnings;
            EXPECT_NE(r.warnings.find("weak"), std::string::npos) << r.warnings;
            EXPECT_NE(r.warnings.find("aes256, the default"), std::string::npos) << r.warnings;
        } else {
            EXPECT_EQ(r.warnings, "");
        }

        // The headers as the format has them: method 99, flag bit 0, version 5.1, CRC 0 (AE-2), and one
        // record in each header naming the strength and the real method.
        const std::vector<uint8_t> exe = readFile(out);
        EXPECT_NE(parameterFlags(exe) & SFXF_ASK_PASSWORD, 0u) << "the stub asks for the password";
        EXPECT_EQ(inspectSelfExtractor(exe).failures, "");
        for (const ZipEntry& e : readZipArchive(exe).entries) {
            const bool folder = e.name.back() == '/';
            EXPECT_EQ(e.flags & ZIP_FLAG_ENCRYPTED, folder ? 0 : 1) << e.name;
            std::vector<std::string> local = extraBlocks(e.localExtra, 0x9901);
            std::vector<std::string> central = extraBlocks(e.centralExtra, 0x9901);
            if (folder || c.strength == 0) {
                EXPECT_NE(e.method, ZIP_METHOD_AES) << e.name;
                EXPECT_TRUE(local.empty() && central.empty()) << e.name;
                continue;
            }
            EXPECT_EQ(e.method, ZIP_METHOD_AES) << e.name;
            EXPECT_EQ(e.versionNeeded, 51) << e.name;
            EXPECT_EQ(e.crc, 0u) << e.name;
            ASSERT_EQ(local.size(), 1u) << e.name;
            EXPECT_EQ(local, central) << e.name;
            AesEntry aes;
            ASSERT_TRUE(readAesExtra((const uint8_t*)local[0].data(), &aes)) << e.name;
            EXPECT_EQ(aes.version, AES_VERSION_AE2) << e.name;
            EXPECT_EQ(aes.strength, c.strength) << e.name;
            const uint16_t expectedMethod = e.name == "text.txt" && !c.store ? 8 : 0;
            EXPECT_EQ(aes.method, expectedMethod) << e.name;
            if (aes.method == 0) {
                EXPECT_EQ(e.data.size(), e.uncompressedSize + aesOverheadBytes(c.strength)) << e.name;
            }
        }

        fs::path log = dir / "7z.log";
        fs::remove_all(dir / "x");
        ASSERT_EQ(run("7z x -tzip '-p" + PASSWORD + "' '-o" + (dir / "x").string() + "' '" + out + "'", log), 0) << logText(log);
        for (const char* file : treeFiles)
            EXPECT_EQ(readFile(dir / "x" / file), readFile(dir / "tree" / file)) << file;
        EXPECT_TRUE(fs::is_directory(dir / "x" / "empty"));
        EXPECT_NE(run("7z t -tzip -pwrong '" + out + "'", log), 0) << "7z takes a wrong password";

        ToolRun test = tool({"--test", out, "--password", PASSWORD});
        EXPECT_EQ(test.status, 0) << test.error << "\n" << test.out;
        EXPECT_NE(test.out.find("9 entries: 9 ok, 0 damaged, 0 not checked (encrypted)\n"), std::string::npos) << test.out;
        if (c.strength != 0) {
            const std::string line = "  \"text.txt\"  " + std::to_string(fs::file_size(dir / "tree" / "text.txt")) + " bytes, ";
            const std::string method = std::string(c.store ? "stored" : "deflated") + ", encrypted (AES-"
                                       + std::to_string(64 + 64 * c.strength) + ", AE-2): ok\n";
            EXPECT_NE(test.out.find(line), std::string::npos) << test.out;
            EXPECT_NE(test.out.find(method), std::string::npos) << method << "\n" << test.out;
        }
    }
}

// AE-1 keeps the CRC of the plain data: 7z and --test check it after the authentication code. An entry
// whose CRC is wrong under a correct code (made so on purpose here) fails both on the CRC.
TEST(BuilderAes, Ae1EntriesKeepTheirCrc)
{
    FolderPackOptions plain;
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "AE-1 keeps the CRC " + std::to_string(i) + "\n";
    ZipArchive a;
    a.entries.push_back(makeFileEntry("good.txt", std::vector<uint8_t>(text.begin(), text.end()), 0x50216000, plain));
    a.entries.push_back(makeFileEntry("bad.txt", std::vector<uint8_t>(text.begin(), text.end()), 0x50216000, plain));
    a.entries[1].crc ^= 0x01000000;
    for (ZipEntry& e : a.entries)
        aesEncryptEntry(&e, "pw", 2, AES_VERSION_AE1);
    a.centralOrder = {0, 1};
    EXPECT_EQ(a.entries[0].crc, crc32(0, (const Bytef*)text.data(), (uInt)text.size())) << "AE-1 keeps the CRC";

    TempDir dir;
    uint32_t endRecord = 0;
    writeFile(dir / "ae1.zip", writeZip(a, 0, &endRecord));
    const std::string zip = (dir / "ae1.zip").string();
    ToolRun r = tool({"--test", zip, "--password", "pw"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  \"good.txt\"  " + std::to_string(text.size()) + " bytes, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", deflated, encrypted (AES-192, AE-1): ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DAMAGED: entry \"bad.txt\" has CRC-32 "), std::string::npos) << r.out;
    EXPECT_NE(r.error.find("1 of 2 entries damaged, the first: entry \"bad.txt\" has CRC-32"), std::string::npos) << r.error;

    if (!haveTool("7z"))
        GTEST_SKIP() << "7z missing";
    fs::path log = dir / "7z.log";
    EXPECT_EQ(run("7z t -ppw '" + zip + "' good.txt", log), 0) << logText(log);
    EXPECT_NE(run("7z t -ppw '" + zip + "' bad.txt", log), 0) << "7z passes the wrong CRC: the fixture shows nothing";
}

// ZIP input encrypted by 7z (stored and deflated, every strength) and this tool's own AES output: taken
// as input (the file asks for the password), checked by --test with the password, and refused by it with
// the entry's name for a wrong password, a changed byte of the encrypted data and a changed byte of the
// authentication code.
TEST(BuilderAes, ArchivesFrom7zAndThisToolAreCheckedWithThePassword)
{
    TempDir dir;
    makeTree(dir / "tree");
    writeFile(dir / "stub.exe", makeFakeStub());
    const std::string stub = (dir / "stub.exe").string();
    struct Source {
        std::string label;
        std::string file;
        const char* helloLine; // how --test describes hello.txt
    };
    std::vector<Source> sources;
    const std::string own = (dir / "own.exe").string();
    ToolRun built = tool({"--encrypt", PASSWORD, "--stub", stub, "-o", own, (dir / "tree").string()});
    ASSERT_EQ(built.status, 0) << built.error;
    sources.push_back({"this tool", own, "\"hello.txt\"  16 bytes, 44 compressed, stored, encrypted (AES-256, AE-2)"});
    const bool have7z = haveTool("7z");
    if (have7z) {
        const struct {
            const char* method;
            const char* level;
            const char* helloLine;
        } made[] = {
            {"AES128", "0", "\"hello.txt\"  16 bytes, 36 compressed, stored, encrypted (AES-128, AE-2)"},
            {"AES192", "5", "encrypted (AES-192, AE-2)"},
            {"AES256", "0", "\"hello.txt\"  16 bytes, 44 compressed, stored, encrypted (AES-256, AE-2)"},
            {"AES256", "9", "encrypted (AES-256, AE-2)"},
        };
        for (const auto& m : made) {
            const std::string zip = (dir / (std::string(m.method) + "-" + m.level + ".zip")).string();
            fs::path log = dir / "7z.log";
            ASSERT_EQ(run("cd '" + (dir / "tree").string() + "' && 7z a -tzip -mem=" + m.method + " -mx=" + m.level + " '-p"
                              + PASSWORD + "' '" + zip + "' .",
                          log),
                      0)
                << logText(log);
            sources.push_back({std::string("7z ") + m.method + " -mx=" + m.level, zip, m.helloLine});
        }
    }
    for (const Source& s : sources) {
        SCOPED_TRACE(s.label);
        ToolRun r = tool({"--test", s.file, "--password", PASSWORD});
        EXPECT_EQ(r.status, 0) << r.error << "\n" << r.out;
        EXPECT_NE(r.out.find(s.helloLine), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" ok, 0 damaged, 0 not checked (encrypted)\n"), std::string::npos) << r.out;
        r = tool({"--test", s.file});
        EXPECT_EQ(r.status, 0) << r.error;
        EXPECT_NE(r.out.find(std::string(s.helloLine) + ", data not checked (no --password)\n"), std::string::npos) << r.out;

        // As input of a build (folder output needs no password; a .zip is taken as it is).
        if (s.file != own) {
            const std::string exe = (dir / "from-zip.exe").string();
            ToolRun b = tool({"--stub", stub, "-o", exe, s.file});
            ASSERT_EQ(b.status, 0) << b.error;
            EXPECT_NE(parameterFlags(readFile(exe)) & SFXF_ASK_PASSWORD, 0u);
            ToolRun t = tool({"--test", exe, "--password", PASSWORD});
            EXPECT_EQ(t.status, 0) << t.error << "\n" << t.out;
            ToolRun i = tool({"--inspect", exe, "--password", PASSWORD});
            EXPECT_EQ(i.status, 0) << i.error << "\n" << i.out;
            EXPECT_NE(i.out.find(s.helloLine), std::string::npos) << i.out;
        }

        const std::vector<uint8_t> original = readFile(s.file);
        const DataRange hello = dataRange(original, "hello.txt");
        ASSERT_GT(hello.size, 28u);
        const struct {
            const char* damage;
            size_t offset;     // into hello.txt's data; SIZE_MAX: no change
            std::string password;
            const char* message;
        } cases[] = {
            {"a wrong password", SIZE_MAX, "S3cret pW", "the password does not fit entry \"hello.txt\" (its AES password verifier differs)"},
            {"the last encrypted byte changed", hello.size - 11, PASSWORD,
             "entry \"hello.txt\" fails its AES authentication code (its encrypted data or the code was changed)"},
            {"the last byte of the code changed", hello.size - 1, PASSWORD, "entry \"hello.txt\" fails its AES authentication code"},
            {"the first byte of the code changed", hello.size - 10, PASSWORD, "entry \"hello.txt\" fails its AES authentication code"},
        };
        for (const auto& c : cases) {
            std::vector<uint8_t> f = original;
            if (c.offset != SIZE_MAX)
                f[hello.start + c.offset] ^= 0x20;
            const std::string file = (dir / "damaged.bin").string();
            writeFile(file, f);
            ToolRun t = tool({"--test", file, "--password", c.password});
            EXPECT_EQ(t.status, 1) << c.damage << "\n" << t.out;
            EXPECT_EQ(t.error.find('\n'), std::string::npos) << t.error;
            if (c.offset == SIZE_MAX) {
                // Every entry fails a wrong password. The verifier is 2 bytes: one wrong password in 65,536
                // passes it (the salts are fresh every run) and then fails the authentication code.
                const std::string line = t.out.substr(t.out.find("\"hello.txt\""));
                EXPECT_TRUE(line.find(std::string("DAMAGED: ") + c.message) != std::string::npos
                            || line.find("DAMAGED: entry \"hello.txt\" fails its AES authentication code") != std::string::npos)
                    << t.out;
                EXPECT_NE(t.error.find("of 9 entries damaged, the first: "), std::string::npos) << t.error;
                continue;
            }
            EXPECT_NE(t.out.find("DAMAGED: " + std::string(c.message)), std::string::npos) << c.damage << "\n" << t.out;
            // A changed byte fails hello.txt alone.
            EXPECT_NE(t.error.find("1 of 9 entries damaged, the first: " + std::string(c.message)), std::string::npos)
                << c.damage << ": " << t.error;
            if (have7z) {
                EXPECT_NE(run("7z t -tzip '-p" + c.password + "' '" + file + "' hello.txt", dir / "7z.log"), 0)
                    << c.damage << ": 7z finds nothing wrong, so the fixture shows nothing";
            }
        }
    }
    if (!have7z)
        GTEST_SKIP() << "7z missing: only this tool's own output was checked";
}

// The password from the first line of a file or from an environment variable, in a build and for --test
// and --inspect; the rules of a new file's password whatever its source; and what goes wrong, each with
// one line and its exit status.
TEST(BuilderCommandLine, PasswordFromAFileOrTheEnvironment)
{
    TempDir dir;
    makeTree(dir / "tree");
    writeFile(dir / "stub.exe", makeFakeStub());
    writeFile(dir / "pw.txt", "\xEF\xBB\xBF" + PASSWORD + "\r\nsecond line\n"); // a BOM, CRLF and a line after
    writeFile(dir / "pw-lf.txt", PASSWORD + "\n");
    writeFile(dir / "pw-bare.txt", PASSWORD);
    writeFile(dir / "empty.txt", "\n" + PASSWORD + "\n");
    writeFile(dir / "utf8.txt", "p\xC3\xA4ss\n");
    writeFile(dir / "long.txt", std::string(255, 'p') + "\n");
    writeFile(dir / "endless.txt", std::string(5000, 'p'));
    writeFile(dir / "in.zip", makeZip(std::vector<FixtureEntry>(1)));
    setenv("AKSFX_TEST_PASSWORD", PASSWORD.c_str(), 1);
    setenv("AKSFX_TEST_EMPTY", "", 1);
    unsetenv("AKSFX_TEST_UNSET");
    const std::string stub = (dir / "stub.exe").string(), out = (dir / "o.exe").string(), tree = (dir / "tree").string();
    auto file = [&](const char* name) { return (dir / name).string(); };
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message; // in the error line; empty for success
    } builds[] = {
        {{"--password-file", file("pw.txt"), "--stub", stub, "-o", out, tree}, 0, ""},
        {{"--password-file", file("pw-lf.txt"), "--encrypt-method", "aes128", "--stub", stub, "-o", out, tree}, 0, ""},
        {{"--password-file", file("pw-bare.txt"), "--stub", stub, "-o", out, tree}, 0, ""},
        {{"--password-env", "AKSFX_TEST_PASSWORD", "--stub", stub, "-o", out, tree}, 0, ""},
        {{"--encrypt", std::string(254, 'p'), "--stub", stub, "-o", out, tree}, 0, ""},
        {{"--encrypt", std::string(255, 'p'), "--stub", stub, "-o", out, tree}, 2,
         "--encrypt: the password is longer than 254 characters"},
        {{"--encrypt", "", "--stub", stub, "-o", out, tree}, 2, "--encrypt: the password is empty"},
        {{"--encrypt", "tab\there", "-o", out, tree}, 2, "printable ASCII"},
        {{"--encrypt", "pw", "--password-file", file("pw.txt"), "-o", out, tree}, 2,
         "the password is given twice (--encrypt and --password-file)"},
        {{"--password-env", "AKSFX_TEST_PASSWORD", "--password-file", file("pw.txt"), "-o", out, tree}, 2, "given twice"},
        {{"--encrypt-method", "des", "-o", out, tree}, 2, "--encrypt-method takes aes256, aes192, aes128 or zipcrypto, not \"des\""},
        {{"--encrypt-method", "aes128", "--stub", stub, "-o", out, tree}, 2, "--encrypt-method needs a password to encrypt with"},
        {{"--password-env", "", "-o", out, tree}, 2, "--password-env takes the name of an environment variable, not \"\""},
        {{"--password-env", "A=B", "-o", out, tree}, 2, "not \"A=B\""},
        {{"--password-file", "", "-o", out, tree}, 2, "--password-file needs a file name"},
        {{"--password-file", file("pw.txt"), "--stub", stub, "-o", out, file("in.zip")}, 2, "apply to folder input only"},
        {{"--password-file", file("missing.txt"), "--stub", stub, "-o", out, tree}, 1, "--password-file: cannot read "},
        {{"--password-file", file("empty.txt"), "--stub", stub, "-o", out, tree}, 1,
         "empty.txt: the first line, which holds the password, is empty"},
        {{"--password-file", file("utf8.txt"), "--stub", stub, "-o", out, tree}, 1, "utf8.txt: the password must be printable ASCII"},
        {{"--password-file", file("long.txt"), "--stub", stub, "-o", out, tree}, 1, "long.txt: the password is longer than 254"},
        {{"--password-file", file("endless.txt"), "--stub", stub, "-o", out, tree}, 1, "the first line is longer than 4095 bytes"},
        {{"--password-env", "AKSFX_TEST_UNSET", "--stub", stub, "-o", out, tree}, 1,
         "--password-env AKSFX_TEST_UNSET: the environment variable AKSFX_TEST_UNSET is not set"},
        {{"--password-env", "AKSFX_TEST_EMPTY", "--stub", stub, "-o", out, tree}, 1, "AKSFX_TEST_EMPTY is empty"},
    };
    for (const auto& c : builds) {
        fs::remove(out);
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
        if (c.status != 0) {
            EXPECT_NE(r.error.find(c.message), std::string::npos) << joined(c.args) << ": " << r.error;
            EXPECT_FALSE(fs::exists(out)) << joined(c.args);
            continue;
        }
        // The file's password is the source's, and the info string names the option but not its value.
        const std::string password = c.args[0] == "--encrypt" ? c.args[1] : PASSWORD;
        ToolRun t = tool({"--test", out, "--password", password});
        EXPECT_EQ(t.status, 0) << joined(c.args) << ": " << t.error;
        EXPECT_NE(t.out.find("0 damaged, 0 not checked"), std::string::npos) << t.out;
        ToolRun i = tool({"--inspect", out});
        EXPECT_NE(i.out.find("\"" + c.args[0] + (c.args[2] == "--encrypt-method" ? " --encrypt-method aes128" : "") + "\""),
                  std::string::npos)
            << i.out;
        EXPECT_EQ(i.out.find(c.args[1]), std::string::npos) << "the info string shows the password or its source";
    }

    // --test and --inspect take the same sources in place of --password TEXT.
    ASSERT_EQ(tool({"--password-file", file("pw.txt"), "--stub", stub, "-o", out, tree}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* wanted; // in the report, or with a failure in the error line
    } reads[] = {
        {{"--test", out, "--password-file", file("pw.txt")}, 0, "9 entries: 9 ok, 0 damaged, 0 not checked (encrypted)"},
        {{"--password-env", "AKSFX_TEST_PASSWORD", "--test", out}, 0, "9 ok"},
        {{"--inspect", out, "--password-env", "AKSFX_TEST_PASSWORD"}, 0, "9 ok"},
        {{"--inspect", out, "--password-file", file("pw-lf.txt")}, 0, "9 ok"},
        {{"--test", out, "--password-file", file("utf8.txt")}, 1, "entries damaged, the first: "}, // a wrong password
        {{"--test", out, "--password-file", file("missing.txt")}, 1, "--password-file: cannot read"},
        {{"--test", out, "--password-env", "AKSFX_TEST_UNSET"}, 1, "is not set"},
        {{"--test", out, "--password", "x", "--password-env", "AKSFX_TEST_PASSWORD"}, 2, "given twice"},
        {{"--test", out, "--encrypt", PASSWORD}, 2, "--test takes only the file to test (and --password, --password-file or --password-env)"},
        {{"--test", out, "--encrypt-method", "aes128"}, 2, "--test takes only the file"},
        {{"--inspect", out, "--password-file", file("pw.txt"), "--auto"}, 2, "--inspect takes only the file"},
    };
    for (const auto& c : reads) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << ": " << r.error;
        EXPECT_NE((c.status == 0 ? r.out : r.error).find(c.wanted), std::string::npos) << joined(c.args) << ": " << r.error << "\n" << r.out;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    unsetenv("AKSFX_TEST_PASSWORD");
    unsetenv("AKSFX_TEST_EMPTY");
}
