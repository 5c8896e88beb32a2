// What a distributor relies on in a release: the version the tool reports, where it finds the stub when it
// is installed (beside itself, else ../share/aksfx/), and the same bytes from the same input: a folder
// packed twice gives one file, and SOURCE_DATE_EPOCH holds back the times of files newer than it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

#include <sstream>

#include "aksfx_version.h"
#include "builder/cli/build_options.h"
#include "builder/host_files.h"
#include "builder/zip/zip_reader.h"
#include "builder_test_support.h"

using namespace builder_test;

namespace {

// Sets an environment variable for one scope (unset when value is null) and puts the old value back.
struct ScopedVariable {
    std::string name, saved;
    bool wasSet;
    ScopedVariable(const char* n, const char* value) : name(n)
    {
        const char* old = getenv(n);
        wasSet = old != nullptr;
        saved = old ? old : "";
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedVariable()
    {
        if (wasSet)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

void setTime(const fs::path& path, time_t seconds)
{
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The DOS date << 16 | time of an entry.
uint32_t entryTime(const ZipArchive& a, const std::string& name)
{
    for (const ZipEntry& e : a.entries)
        if (e.name == name)
            return (uint32_t)e.date << 16 | e.time;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

// What the tool packs a time as: its local DOS date and time.
uint32_t localDos(time_t seconds)
{
    struct tm t;
    localtime_r(&seconds, &t);
    return packDosDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

} // namespace

// The program prints one line with the version of CMakeLists.txt and ends with 0; --inspect names the
// version of the tool that read the file as its last line.
TEST(Release, VersionOfTheToolAndOfInspect)
{
    TempDir dir;
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    int status = std::system((std::string(AKSFX_TOOL) + " --version >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(logText(out), "aksfx-build " AKSFX_VERSION "\n");
    EXPECT_EQ(logText(err), "");
    EXPECT_NE(helpText(), nullptr);
    EXPECT_NE(std::string(helpText()).find("--version"), std::string::npos);

    fs::create_directories(dir / "in");
    writeFile(dir / "in" / "a.txt", "a");
    writeFile(dir / "stub.exe", makeFakeStub());
    ASSERT_EQ(tool({"--stub", (dir / "stub.exe").string(), "-o", (dir / "o.exe").string(), (dir / "in").string()}).status, 0);
    ToolRun r = tool({"--inspect", (dir / "o.exe").string()});
    EXPECT_EQ(r.status, 0) << r.error;
    const std::string last = "\ninspected by aksfx-build " AKSFX_VERSION "\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
}

// Without --stub the stub beside the tool is taken; when there is none, the one in ../share/aksfx/ from
// the tool's folder (a package's /usr/bin and /usr/share/aksfx, under any prefix).
TEST(Release, DefaultStubBesideTheToolThenInShareAksfx)
{
    const std::vector<uint8_t> stub = makeFakeStub();
    std::vector<uint8_t> other = stub;
    other[0x40] ^= 0xFF; // another stub, told apart by a byte of its DOS part, which the tool copies
    const struct {
        bool beside, shared;
        const std::vector<uint8_t>* expected; // the stub the output starts with; null: refused
    } cases[] = {
        {true, false, &stub},
        {false, true, &other},
        {true, true, &stub},
        {false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("beside ") + (c.beside ? "yes" : "no") + ", share/aksfx " + (c.shared ? "yes" : "no"));
        TempDir dir;
        fs::create_directories(dir / "prefix" / "bin");
        fs::create_directories(dir / "prefix" / "share" / "aksfx");
        fs::create_directories(dir / "in");
        writeFile(dir / "in" / "a.txt", "a");
        if (c.beside)
            writeFile(dir / "prefix" / "bin" / "aksfx32.exe", stub);
        if (c.shared)
            writeFile(dir / "prefix" / "share" / "aksfx" / "aksfx32.exe", other);
        ToolRun r = tool({"-o", (dir / "o.exe").string(), (dir / "in").string()}, (dir / "prefix" / "bin").string());
        if (!c.expected) {
            EXPECT_EQ(r.status, 1);
            for (const fs::path& place : {dir / "prefix" / "bin" / "aksfx32.exe", dir / "prefix" / "share" / "aksfx" / "aksfx32.exe"})
                EXPECT_NE(r.error.find(place.string()), std::string::npos) << place << " in: " << r.error;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.error;
        std::vector<uint8_t> f = readFile(dir / "o.exe");
        ASSERT_GT(f.size(), c.expected->size());
        EXPECT_TRUE(std::equal(c.expected->begin(), c.expected->begin() + 0x80, f.begin()));
    }
    EXPECT_EQ(defaultStubPlaces("/usr/bin"), (std::vector<fs::path>{"/usr/bin/aksfx32.exe", "/usr/share/aksfx/aksfx32.exe"}));
    EXPECT_EQ(defaultStubPlaces(""), std::vector<fs::path>{"aksfx32.exe"});
}

// The same folder packed twice (deflated on every thread) gives the same file; SOURCE_DATE_EPOCH
// holds the times of newer files and folders back to it and leaves older ones; a value that is no
// number of seconds is refused with one line, an empty one means no limit.
TEST(Release, SameFileTwiceAndSourceDateEpochClampsNewerTimes)
{
    TempDir dir;
    fs::create_directories(dir / "in" / "sub");
    writeFile(dir / "in" / "old.txt", std::string(5000, 'o'));
    writeFile(dir / "in" / "sub" / "new.txt", std::string(5000, 'n'));
    writeFile(dir / "stub.exe", makeFakeStub());
    const time_t older = 1577872800;  // 2020-01-01 10:00 UTC
    const time_t epoch = 1641031200;  // 2022-01-01 10:00 UTC
    const time_t newer = 1717236000;  // 2024-06-01 10:00 UTC
    setTime(dir / "in" / "old.txt", older);
    setTime(dir / "in" / "sub" / "new.txt", newer);
    setTime(dir / "in" / "sub", newer);
    auto build = [&](const std::string& name) {
        return tool({"--stub", (dir / "stub.exe").string(), "-o", (dir / name).string(), (dir / "in").string()});
    };

    const struct {
        const char* value; // SOURCE_DATE_EPOCH; null: not set
        time_t newFile;    // the time new.txt and sub/ get
    } cases[] = {
        {nullptr, newer},
        {"", newer},
        {"1641031200", epoch},
        {"1717236000", newer},
        {"9999999999", newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("SOURCE_DATE_EPOCH=\"") + c.value + "\"" : "SOURCE_DATE_EPOCH not set");
        ScopedVariable variable("SOURCE_DATE_EPOCH", c.value);
        ToolRun first = build("one.exe"), second = build("two.exe");
        ASSERT_EQ(first.status, 0) << first.error;
        ASSERT_EQ(second.status, 0) << second.error;
        EXPECT_TRUE(readFile(dir / "one.exe") == readFile(dir / "two.exe")) << "two builds of one folder differ";
        ZipArchive a = readZipArchive(readFile(dir / "one.exe"));
        EXPECT_EQ(entryTime(a, "old.txt"), localDos(older));
        EXPECT_EQ(entryTime(a, "sub/new.txt"), localDos(c.newFile));
        EXPECT_EQ(entryTime(a, "sub/"), localDos(c.newFile));
    }

    for (const char* bad : {"12a", "-5", " 1641031200", "1.5", "1641031200000000"}) {
        ScopedVariable variable("SOURCE_DATE_EPOCH", bad);
        ToolRun r = build("bad.exe");
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.error.find("SOURCE_DATE_EPOCH is \"" + std::string(bad) + "\""), std::string::npos) << r.error;
    }
}
