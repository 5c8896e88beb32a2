// What the building tool does to protect the distributor's files, through its command line (runTool, the
// Linux tool's code): an output that would land in the folder being packed or replace the input archive
// or another file the build reads, empty input, symbolic links in a folder, --exclude, a missing stub,
// and --silent.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "builder/cli/build_options.h"
#include "builder/zip/zip_reader.h"
#include "builder_test_support.h"

using namespace builder_test;

namespace {

// The entries of a built file as "name" or "name=contents" (built with --store, so data is contents).
std::vector<std::string> entriesOf(const fs::path& exe)
{
    // Folder entries end in '/' and are listed bare. Files are listed with their bytes after '='
    // so a test can check contents and names in one comparison.
    std::vector<std::string> list;
    for (const ZipEntry& e : readZipArchive(readFile(exe)).entries)
        list.push_back(e.name.back() == '/' ? e.name : e.name + "=" + std::string(e.data.begin(), e.data.end()));
    return list;
}

void makeLink(const fs::path& target, const fs::path& link)
{
    // ASSERT inside a void helper only leaves the helper. The calling test runs on, and gtest
    // still records the failure.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

} // namespace

// The output may not go into the folder being packed, however the paths reach it (a link on either
// side, "..", a folder that does not exist yet, a spanned set's disk folders), nor replace the input
// archive. Nothing is written then, and the one line names both.
TEST(BuilderGuard, OutputInsideTheInputIsRefused)
{
    TempDir dir;
    fs::create_directories(dir / "app" / "sub");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "app-setup");
    writeFile(dir / "app" / "setup.exe", std::string("the application's own setup"));
    writeFile(dir / "stub.exe", makeFakeStub());
    // link-to-app resolves to app, so an output reached through it, or the link used as input,
    // must still count as inside.
    makeLink(dir / "app", dir / "link-to-app");
    // Writing to this link would overwrite app/setup.exe, so the guard must look at where the link
    // points, not at the link itself.
    makeLink(dir / "app" / "setup.exe", dir / "out" / "link-to-setup.exe");
    // The checks after the loop show that a spanned set writes disk folders with this name beside
    // its output. Packing this folder to dir/SETUP.EXE with --span would therefore write into the
    // input.
    fs::create_directories(dir / "PKBACK# 001");
    writeFile(dir / "PKBACK# 001" / "a.txt", "disk folder as input");
    std::vector<FixtureEntry> one(1);
    writeFile(dir / "a.zip", makeZip(one));
    // A hard link gives the same archive another name. Only comparing file identity catches it.
    fs::create_hard_link(dir / "a.zip", dir / "out" / "hard.zip");
    // These bytes are kept to prove the refused "-o zip zip" cases left the archive unchanged.
    const std::vector<uint8_t> zipBefore = readFile(dir / "a.zip");
    const std::string app = (dir / "app").string(), zip = (dir / "a.zip").string();

    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* message; // empty: the build succeeds
    } cases[] = {
        {"the application's own setup.exe", {"-o", app + "/setup.exe", app}, "inside the folder being packed"},
        {"a new file in a subfolder", {"-o", app + "/sub/new.exe", app}, "inside the folder being packed"},
        {"a folder that does not exist yet", {"-o", app + "/new/deeper/x.exe", app}, "inside"},
        {"through ..", {"-o", (dir / "out" / ".." / "app" / "x.exe").string(), app}, "inside"},
        {"a link in the output's path", {"-o", (dir / "link-to-app" / "x.exe").string(), app}, "inside"},
        {"a link as the input", {"-o", app + "/x.exe", (dir / "link-to-app").string()}, "inside"},
        {"a link at the output", {"-o", (dir / "out" / "link-to-setup.exe").string(), app}, "inside"},
        {"spanned set inside", {"--span", "100000", "-o", app + "/SETUP.EXE", app}, "inside"},
        {"a disk folder is the input",
         {"--span", "100000", "-o", (dir / "SETUP.EXE").string(), (dir / "PKBACK# 001").string()}, "inside"},
        {"the input archive", {"-o", zip, zip}, "is the input archive"},
        {"the input archive by another name", {"-o", (dir / "out" / "hard.zip").string(), zip}, "is the input archive"},
        {"beside the input, a name that begins like it", {"-o", (dir / "app-setup" / "x.exe").string(), app}, ""},
        {"elsewhere", {"-o", (dir / "out" / "ok.exe").string(), app}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case gets an existing stub, so a refusal can only come from the output check.
        std::vector<std::string> args = {"--stub", (dir / "stub.exe").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = tool(args);
        // An empty message marks a case that must build.
        if (*c.message == 0) {
            EXPECT_EQ(r.status, 0) << joined(args) << r.error;
            continue;
        }
        EXPECT_EQ(r.status, 1) << joined(args) << r.error;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // Every refusing case ends in "-o OUTPUT INPUT", so the second-to-last argument is the
        // output.
        EXPECT_NE(r.error.find(args[args.size() - 2]), std::string::npos) << "names the output: " << r.error;
        EXPECT_NE(r.error.find(args.back()), std::string::npos) << "names the input: " << r.error;
        // The refusal must be one line.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    // After all cases, none of the refused outputs may have appeared or changed anything.
    const std::string setup = "the application's own setup";
    EXPECT_EQ(readFile(dir / "app" / "setup.exe"), std::vector<uint8_t>(setup.begin(), setup.end()));
    EXPECT_FALSE(fs::exists(dir / "app" / "sub" / "new.exe"));
    EXPECT_FALSE(fs::exists(dir / "app" / "new"));
    EXPECT_FALSE(fs::exists(dir / "app" / "PKBACK# 001"));
    EXPECT_FALSE(fs::exists(dir / "PKBACK# 001" / "SETUP.EXE"));
    EXPECT_EQ(readFile(dir / "a.zip"), zipBefore);
}

// Nor may the output replace a file the build reads besides its input: the stub (given with --stub, or
// found beside the tool), the icon, the password file. The same file counts by identity, whatever path
// reaches it. Nothing is written then, and the one line names the output and the file.
TEST(BuilderGuard, OutputOverAFileTheBuildReadsIsRefused)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "PKBACK# 001");
    writeFile(dir / "in" / "a.txt", "a");
    const std::vector<uint8_t> stubBytes = makeFakeStub();
    // The icon text is not a valid icon. Refusing the case that overwrites it therefore shows the
    // output is checked before the icon is read.
    const std::string icon = "not read before the output is checked", password = "secret";
    writeFile(dir / "stub.exe", stubBytes);
    // aksfx32.exe in the tool's folder is the stub used when --stub is absent. Covering it covers
    // the default stub too.
    writeFile(dir / "bin" / "aksfx32.exe", stubBytes);
    writeFile(dir / "PKBACK# 001" / "SETUP.EXE", stubBytes);
    writeFile(dir / "app.ico", icon);
    writeFile(dir / "password.txt", password);
    makeLink(dir / "stub.exe", dir / "out" / "link-to-stub.exe");
    fs::create_hard_link(dir / "stub.exe", dir / "out" / "hard-stub.exe");
    const std::string stub = (dir / "stub.exe").string(), in = (dir / "in").string();

    const struct {
        const char* label;
        std::vector<std::string> args; // -o OUTPUT and INPUT follow
        std::string output;
        // The folder tool() treats as the tool's own, where the default stub is sought.
        // "/nonexistent" holds none, so --stub must supply the stub.
        std::string toolFolder;
        const char* named; // what the line names besides the output; empty: the build succeeds
    } cases[] = {
        {"the stub by its own path", {"--stub", stub}, stub, "/nonexistent", "the stub"},
        {"the stub through ./", {"--stub", stub}, (dir / "." / "stub.exe").string(), "/nonexistent", "the stub"},
        {"the stub through ..", {"--stub", stub}, (dir / "in" / ".." / "stub.exe").string(), "/nonexistent",
         "the stub"},
        {"a symbolic link to the stub", {"--stub", stub}, (dir / "out" / "link-to-stub.exe").string(),
         "/nonexistent", "the stub"},
        {"a hard link to the stub", {"--stub", stub}, (dir / "out" / "hard-stub.exe").string(), "/nonexistent",
         "the stub"},
        {"the stub found beside the tool", {}, (dir / "bin" / "aksfx32.exe").string(), (dir / "bin").string(),
         "the stub"},
        {"a spanned set's disk file",
         {"--span", "100000", "--stub", (dir / "PKBACK# 001" / "SETUP.EXE").string()}, (dir / "SETUP.EXE").string(),
         "/nonexistent", "the stub"},
        {"the icon", {"--stub", stub, "--icon", (dir / "app.ico").string()}, (dir / "app.ico").string(),
         "/nonexistent", "the icon"},
        {"the password file", {"--stub", stub, "--password-file", (dir / "password.txt").string()},
         (dir / "password.txt").string(), "/nonexistent", "the password file"},
        {"beside the stub", {"--stub", stub}, (dir / "out" / "ok.exe").string(), "/nonexistent", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.args;
        // All cases end the same way, so the output and input checks below can rely on that order.
        args.insert(args.end(), {"-o", c.output, in});
        ToolRun r = tool(args, c.toolFolder);
        if (*c.named == 0) {
            EXPECT_EQ(r.status, 0) << joined(args) << r.error;
            continue;
        }
        EXPECT_EQ(r.status, 1) << joined(args) << r.error;
        // "refusing to write " is 18 characters, and the line must begin with it.
        EXPECT_EQ(r.error.compare(0, 18, "refusing to write "), 0) << r.error;
        EXPECT_NE(r.error.find(c.output), std::string::npos) << "names the output: " << r.error;
        // The line must say which role the clashing file plays, stub, icon or password file, after
        // ": it is ".
        EXPECT_NE(r.error.find(std::string(": it is ") + c.named), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    // Every file the build reads must keep its bytes.
    EXPECT_EQ(readFile(dir / "stub.exe"), stubBytes);
    EXPECT_EQ(readFile(dir / "bin" / "aksfx32.exe"), stubBytes);
    EXPECT_EQ(readFile(dir / "PKBACK# 001" / "SETUP.EXE"), stubBytes);
    EXPECT_EQ(readFile(dir / "app.ico"), std::vector<uint8_t>(icon.begin(), icon.end()));
    EXPECT_EQ(readFile(dir / "password.txt"), std::vector<uint8_t>(password.begin(), password.end()));
    // The symbolic link must still be a link. Replacing it with a regular file would also be a
    // write.
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "link-to-stub.exe"));
}

// Nothing to pack is a failure, not an archive that ZIP tools call corrupt; empty folders are entries.
TEST(BuilderGuard, EmptyInputIsRefused)
{
    TempDir dir;
    writeFile(dir / "stub.exe", makeFakeStub());
    fs::create_directories(dir / "empty");
    // Folders that hold only folders are not empty input. They pack as the two entries checked
    // below.
    fs::create_directories(dir / "folders" / "a" / "b");
    fs::create_directories(dir / "tmp-only");
    writeFile(dir / "tmp-only" / "x.tmp", "x");
    // An archive with no entries is refused just like an empty folder.
    writeFile(dir / "empty.zip", makeZip({}));
    const struct {
        const char* input;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"empty", {}, "nothing to pack: the folder holds no files or folders"},
        {"empty.zip", {}, "nothing to pack: the archive holds no entries"},
        {"tmp-only", {"--exclude", "*.tmp"}, "nothing to pack"},
        {"folders", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = {"--stub", (dir / "stub.exe").string(), "-o", (dir / "o.exe").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir / c.input).string());
        // Removed before each run, so the exists check after a refusal is about this case alone.
        fs::remove(dir / "o.exe");
        ToolRun r = tool(args);
        if (*c.message == 0) {
            ASSERT_EQ(r.status, 0) << r.error;
            EXPECT_EQ(entriesOf(dir / "o.exe"), (std::vector<std::string>{"a/", "a/b/"}));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.error;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // The line names the input it found empty.
        EXPECT_NE(r.error.find(c.input), std::string::npos) << r.error;
        EXPECT_FALSE(fs::exists(dir / "o.exe"));
    }
}

// One rule for symbolic links: never stored as links; inside the folder packed as what they point to;
// outside it refused unless --follow-links; dangling and looping ones refused with their path.
TEST(BuilderGuard, SymbolicLinksFollowOneRule)
{
    TempDir dir;
    writeFile(dir / "stub.exe", makeFakeStub());
    fs::create_directories(dir / "outside" / "od");
    writeFile(dir / "outside" / "secret.txt", "S");
    writeFile(dir / "outside" / "od" / "x.txt", "X");
    // Every case packs a folder with a.txt and d/inner.txt plus what the case adds.
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> links; // name in the folder, target
        std::vector<std::string> options;
        int status;
        const char* message;                 // with status 1: part of the line (the link's path is checked too)
        std::vector<std::string> extra;      // with status 0: the entries beyond a.txt, d/ and d/inner.txt
    } cases[] = {
        {"a file inside", {{"f.txt", "a.txt"}}, {}, 0, "", {"f.txt=A"}},
        {"a folder inside", {{"e", "d"}}, {}, 0, "", {"e/", "e/inner.txt=I"}},
        {"a file outside", {{"s.txt", "../outside/secret.txt"}}, {}, 1, "outside the folder being packed", {}},
        {"the system's password file", {{"p", "/etc/passwd"}}, {}, 1, "outside the folder being packed", {}},
        {"a folder outside", {{"o", "../outside/od"}}, {}, 1, "--follow-links", {}},
        {"a file outside, followed", {{"s.txt", "../outside/secret.txt"}}, {"--follow-links"}, 0, "", {"s.txt=S"}},
        {"a folder outside, followed", {{"o", "../outside/od"}}, {"--follow-links"}, 0, "", {"o/", "o/x.txt=X"}},
        {"dangling", {{"gone", "nothing-here"}}, {}, 1, "points nowhere", {}},
        {"dangling, excluded", {{"gone", "nothing-here"}}, {"--exclude", "gone"}, 0, "", {}},
        {"a loop through the folder itself", {{"d/up", ".."}}, {}, 1, "loop", {}},
        {"a loop, followed", {{"d/up", ".."}}, {"--follow-links"}, 1, "loop", {}},
        {"a link and a file, one name on Windows", {{"A.TXT", "d/inner.txt"}}, {}, 1, "one file on Windows", {}},
    };
    // Each case gets its own root folder, so links made by earlier cases cannot affect later ones.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path root = dir / ("root" + std::to_string(n++));
        fs::create_directories(root / "d");
        writeFile(root / "a.txt", "A");
        writeFile(root / "d" / "inner.txt", "I");
        // Relative targets are resolved by the system from the link's own folder. "../outside/..."
        // therefore leaves the root, and "d/up" pointing at ".." leads back to the root.
        for (const auto& link : c.links)
            makeLink(link.second, root / link.first);
        std::vector<std::string> args = {"--store", "--stub", (dir / "stub.exe").string(), "-o", (dir / "o.exe").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(root.string());
        ToolRun r = tool(args);
        // ASSERT stops the test at the first wrong status, since the checks below differ by
        // status.
        ASSERT_EQ(r.status, c.status) << joined(args) << r.error;
        if (c.status == 0) {
            std::vector<std::string> expected = {"a.txt=A", "d/", "d/inner.txt=I"};
            expected.insert(expected.end(), c.extra.begin(), c.extra.end());
            std::vector<std::string> got = entriesOf(dir / "o.exe");
            // Both lists are sorted, so the comparison ignores the order the walk stored entries
            // in.
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
            continue;
        }
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // The line must name the packed folder and the link's own name. For "d/up" that name is
        // "up".
        EXPECT_NE(r.error.find(root.string()), std::string::npos) << r.error;
        // For the case that collides on Windows, the name checked is "A.TXT", the link itself.
        EXPECT_NE(r.error.find(fs::path(c.links[0].first).filename().string()), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// --exclude in the style of .gitignore lines, end to end; the matcher's rules have their own table.
TEST(BuilderGuard, ExcludeLeavesOutWhatThePatternsMatch)
{
    TempDir dir;
    writeFile(dir / "stub.exe", makeFakeStub());
    const fs::path in = dir / "in";
    for (const char* folder : {"build", "src/build", "docs/sub", "logs"})
        fs::create_directories(in / folder);
    for (const char* file : {"build/out.o", "src/a.c", "src/a.tmp", "src/build/gen.c", "docs/x.txt", "docs/sub/y.txt",
                             "logs/l.txt", "top.tmp", "notes"})
        writeFile(in / file, "");
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> expected;
    } cases[] = {
        {{"*.tmp"},
         {"build/", "build/out.o=", "docs/", "docs/sub/", "docs/sub/y.txt=", "docs/x.txt=", "logs/", "logs/l.txt=",
          "notes=", "src/", "src/a.c=", "src/build/", "src/build/gen.c="}},
        {{"build/", "/docs/sub", "logs/**", "*.tmp", "notes/"},
         {"docs/", "docs/x.txt=", "logs/", "notes=", "src/", "src/a.c="}},
        {{"/build", "docs/*.txt", "src/**/*.c"},
         {"docs/", "docs/sub/", "docs/sub/y.txt=", "logs/", "logs/l.txt=", "notes=", "src/", "src/a.tmp=", "src/build/",
          "top.tmp="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.patterns));
        std::vector<std::string> args = {"--stub", (dir / "stub.exe").string(), "-o", (dir / "o.exe").string()};
        for (const std::string& p : c.patterns)
            args.insert(args.end(), {"--exclude", p});
        args.push_back(in.string());
        ToolRun r = tool(args);
        ASSERT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(entriesOf(dir / "o.exe"), c.expected);
    }
    std::vector<FixtureEntry> one(1);
    writeFile(dir / "a.zip", makeZip(one));
    // Each of these must stop as a usage error with status 2. That covers exclude and link options
    // given with a zip input, bad patterns, and --exclude with no value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--exclude", "*.tmp", "-o", (dir / "z.exe").string(), (dir / "a.zip").string()},
          std::vector<std::string>{"--follow-links", "-o", (dir / "z.exe").string(), (dir / "a.zip").string()},
          std::vector<std::string>{"--exclude", "", "-o", (dir / "z.exe").string(), in.string()},
          std::vector<std::string>{"--exclude", "!keep", "-o", (dir / "z.exe").string(), in.string()},
          std::vector<std::string>{"--exclude", "../x", "-o", (dir / "z.exe").string(), in.string()},
          std::vector<std::string>{"--exclude"}}) {
        std::vector<std::string> withStub = {"--stub", (dir / "stub.exe").string()};
        withStub.insert(withStub.end(), args.begin(), args.end());
        ToolRun r = tool(withStub);
        EXPECT_EQ(r.status, 2) << joined(withStub) << r.error;
        // The usage line names the first option in the row, the option at fault.
        EXPECT_NE(r.error.find(args[0]), std::string::npos) << r.error;
    }
    // None of the usage errors may leave an output behind.
    EXPECT_FALSE(fs::exists(dir / "z.exe"));
}

// A missing stub says that it is the stub, where it was looked for, why that failed and the way out.
TEST(BuilderGuard, MissingStubNamesItselfWhereAndTheOption)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    writeFile(dir / "in" / "a.txt", "a");
    const std::string out = (dir / "o.exe").string(), in = (dir / "in").string();
    const struct {
        std::vector<std::string> args;
        std::string toolFolder;
        std::string where;
    } cases[] = {
        {{"-o", out, in}, (dir / "bin").string(), (dir / "bin" / "aksfx32.exe").string()},
        {{"--stub", (dir / "mine.exe").string(), "-o", out, in}, "/nonexistent", (dir / "mine.exe").string()},
    };
    for (const auto& c : cases) {
        ToolRun r = tool(c.args, c.toolFolder);
        EXPECT_EQ(r.status, 1) << r.error;
        // Even when --stub named another file, the line still mentions aksfx32.exe. It also names
        // the path tried, the system's error text and the --stub option.
        for (const std::string& part : {std::string("stub"), std::string("aksfx32.exe"), c.where,
                                        std::string("No such file or directory"), std::string("--stub FILE")})
            EXPECT_NE(r.error.find(part), std::string::npos) << part << " in: " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

TEST(BuilderGuard, SilentSetsItsFlagAndTheInfoString)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    writeFile(dir / "in" / "a.txt", "a");
    writeFile(dir / "stub.exe", makeFakeStub());
    ToolRun r = tool({"--silent", "--stub", (dir / "stub.exe").string(), "-o", (dir / "o.exe").string(), (dir / "in").string()});
    ASSERT_EQ(r.status, 0) << r.error;
    // The parameter block is copied from the built file rather than read in place, since the
    // file's bytes need not be aligned for the struct.
    StubParameterBlock block;
    std::vector<uint8_t> f = readFile(dir / "o.exe");
    memcpy(&block, &f[0x400], sizeof block); // the fake stub's block
    // After a build with --silent, this bit of the block's flags must be set.
    EXPECT_EQ(block.flags & 0x4000000u, 0x4000000u) << std::hex << block.flags;
    ToolRun inspect = tool({"--inspect", (dir / "o.exe").string()});
    EXPECT_EQ(inspect.status, 0) << inspect.error;
    // --inspect must list the flag by name and show the option inside the quoted info string.
    // --help must document it too.
    EXPECT_NE(inspect.out.find("SFXF_CRC_AFTER_HEADERS SFXF_SILENT\n"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("\"--silent\""), std::string::npos) << inspect.out;
    EXPECT_NE(tool({"--help"}).out.find("--silent"), std::string::npos);
}

// The program itself: warnings go to standard error as lines that begin with "warning:", and leave the
// exit status as it was; a missing stub beside the program is one line after "aksfx-build: ".
TEST(BuilderGuard, ProgramWarnsOnStandardErrorAndKeepsItsExitStatus)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    writeFile(dir / "in" / "a.txt", "a");
    writeFile(dir / "stub.exe", makeFakeStub());
    fs::create_directories(dir / "bin");
    // The program is copied into dir/bin so its "beside this tool" stub lookup lands in a folder
    // the test controls.
    fs::copy_file(AKSFX_TOOL, dir / "bin" / "aksfx-build");
    const struct {
        std::string options;
        int status;
        std::vector<std::string> lines; // standard error, line by line
    } cases[] = {
        {"--stub stub.exe -o 'C:\\temp\\setup.exe' in", 0,
         {"warning: -o \"C:\\temp\\setup.exe\" looks like a Windows path; this Linux tool takes it as a Linux path (a '\\' "
          "is part of a file name here)"}},
        {"--stub stub.exe --folder /opt/app -o 'D:/setup.exe' in", 1,
         {"warning: -o \"D:/setup.exe\" looks like a Windows path; this Linux tool takes it as a Linux path (a '\\' is "
          "part of a file name here)",
          "warning: --folder \"/opt/app\" looks like a Unix path; the target folder is a Windows path, such as "
          "C:\\Apps\\Name or %ProgramFiles%\\Name",
          "aksfx-build: cannot write D:/setup.exe: No such file or directory"}},
        {"--stub stub.exe --folder '%ProgramFiles%\\App' -o ok.exe in", 0, {}},
        {"-o ok.exe in", 1,
         {"aksfx-build: cannot read the stub aksfx32.exe at " + (dir / "bin" / "aksfx32.exe").string()
          + " (its default place, beside this tool) nor at " + (dir / "share" / "aksfx" / "aksfx32.exe").string()
          + " (where a package installs it): No such file or directory; --stub FILE names another"}},
    };
    for (const auto& c : cases) {
        fs::path err = dir / "stderr.txt";
        // The shell runs the program from dir, so relative names like stub.exe and in resolve
        // there. Only standard error is kept, and single quotes keep each '\' as typed.
        int status = std::system(("cd '" + dir.path.string() + "' && bin/aksfx-build " + c.options + " 2>'" + err.string()
                                  + "' >/dev/null").c_str());
        // A signal instead of an exit would make the status check meaningless.
        ASSERT_TRUE(WIFEXITED(status)) << c.options;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.options << "\n" << logText(err);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + "\n";
        EXPECT_EQ(logText(err), expected) << c.options;
    }
    // On Linux, the name holding ':' and '\' is a plain file in dir, created where the command
    // ran.
    EXPECT_TRUE(fs::exists(dir / "C:\\temp\\setup.exe")) << "the Linux tool writes the name it was given";
}
