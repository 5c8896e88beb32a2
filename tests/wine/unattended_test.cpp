// Unattended use under Wine, as deployment tools and CI jobs start a self-extracting file: silent mode
// (/S, /SILENT) shows no window and asks nothing, every run ends by itself with an exit code that says what
// happened, and /LOG= writes one line per event. Also the help switch and environment variables in the
// target folder. The payload's setup.exe is run_probe.exe, which records its start and ends with 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_files.h"
#include "ui_driver.h"

// The files this program runs decode on the main thread alone (the extraction tests use two workers).
static const bool mainThreadAlone = SetEnvironmentVariableW(L"AKSFX_DECODE_THREADS", L"0") != 0;

namespace {

const DWORD kProbeExitCode = 7;
const DWORD kWaitLimitMs = 60000; // for a run to end by itself; reaching it fails the test

struct Sfx {
    std::wstring dir;    // the test's folder, holding setup-file.exe
    std::wstring exe;
    std::wstring target; // where the runs extract to (made by the first)
    std::wstring log;    // where the runs log to
};

// A file built from a payload of three files and the probe as setup.exe, with the given options.
Sfx makeSfx(const std::wstring& name, const std::wstring& options)
{
    Sfx s;
    s.dir = scratchFolder(L"unattended-" + name);
    s.exe = s.dir + L"setup-file.exe";
    s.target = s.dir + L"target";
    s.log = s.dir + L"run.log";
    std::wstring payload = s.dir + L"payload\\";
    CreateDirectoryW(payload.c_str(), nullptr);
    CreateDirectoryW((payload + L"bin").c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(buildProgram(L"run_probe.exe").c_str(), (payload + L"setup.exe").c_str(), FALSE));
    writeText(payload + L"readme.txt", "lees mij\r\n");
    writeText(payload + L"bin\\data.bin", std::string(3000, 'z'));
    buildSfx(options + L" --store -o " + quote(s.exe) + L" " + quote(payload));
    return s;
}

std::vector<std::string> logLines(const std::wstring& path)
{
    std::vector<uint8_t> bytes = readWhole(path);
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    for (size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += "  " + line + "\n";
    return all;
}

// True when some line begins with prefix.
bool hasLine(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

// A silent run: it ends by itself and no window of its process tree appears.
RunResult runSilently(const Sfx& s, const std::wstring& args, const std::wstring& environment = L"")
{
    RunResult run = runProgram(s.exe, args, defaultAnswer, kWaitLimitMs, s.dir, environment);
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_TRUE(run.seen.empty()) << "silent mode showed a window\n" << narrow(run.describe());
    return run;
}

std::wstring silentArgs(const Sfx& s, const std::wstring& more = L"")
{
    return L" /S " + quote(s.target) + L" /LOG=" + quote(s.log) + more;
}

TEST(Silent, FirstRunThenARunOverTheInstall)
{
    Sfx s = makeSfx(L"twice", L"--run setup.exe --run-wait");
    if (HasFatalFailure())
        return;
    RunResult first = runSilently(s, silentArgs(s));
    EXPECT_EQ(first.exitCode, kProbeExitCode) << narrow(first.describe());
    std::vector<std::string> log = logLines(s.log);
    const std::string target = narrow(s.target);
    for (const char* name : {"\\readme.txt", "\\bin\\data.bin", "\\setup.exe"})
        EXPECT_TRUE(hasLine(log, "written " + target + name)) << joined(log);
    EXPECT_TRUE(hasLine(log, "started \"" + target + "\\setup.exe\"")) << joined(log);
    EXPECT_TRUE(hasLine(log, "program exit code 7")) << joined(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "exit code 7");
    ASSERT_TRUE(DeleteFileW((s.target + L"\\setup.exe.txt").c_str())) << "the program ran";

    // Built without --overwrite: every file there is kept, no question is asked, and the program, which
    // may not match what was kept, does not start.
    ASSERT_NO_FATAL_FAILURE(writeText(s.target + L"\\readme.txt", "older\r\n"));
    RunResult second = runSilently(s, silentArgs(s));
    EXPECT_EQ(second.exitCode, 3u) << narrow(second.describe());
    log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, "kept " + target + "\\readme.txt")) << joined(log);
    EXPECT_TRUE(hasLine(log, "message 1026 Bestand " + target + "\\readme.txt bestaat al.")) << joined(log);
    EXPECT_FALSE(hasLine(log, "written")) << joined(log);
    EXPECT_FALSE(hasLine(log, "started")) << joined(log);
    EXPECT_EQ(log.back(), "exit code 3");
    EXPECT_FALSE(exists(s.target + L"\\setup.exe.txt")) << "the program ran after files were kept";
    EXPECT_EQ(readWhole(s.target + L"\\readme.txt").size(), 7u);

    // /OVERWRITE replaces them, and the program runs again.
    RunResult third = runSilently(s, silentArgs(s, L" /OVERWRITE"));
    EXPECT_EQ(third.exitCode, kProbeExitCode) << narrow(third.describe());
    EXPECT_EQ(readWhole(s.target + L"\\readme.txt").size(), 10u);
    EXPECT_EQ(logLines(s.log).back(), "exit code 7");
}

TEST(Silent, FailuresEndTheRunWithTheirCode)
{
    struct Case {
        const char* what;
        const wchar_t* options;  // building options
        bool damage;             // a byte of bin\data.bin's stored data changed
        bool targetIsAFile;
        const char* password;    // the password file's content, null for none
        DWORD exitCode;
        std::vector<std::string> lines; // lines the log must hold (their beginnings)
    } cases[] = {
        {"a damaged entry", L"", true, false, nullptr, 1,
         {"failed ", "message 1046 ZIP beschadigd: bestand ", "exit code 1"}},
        {"a target that is a file", L"", false, true, nullptr, 1,
         {"refused ", "message 104", "exit code 1"}}, // 1044 for a file, 1048 for a folder
        {"a wrong password", L"--encrypt geheim", false, false, "fout\r\n", 1,
         {"message 1006 Onjuist wachtwoord opgegeven", "exit code 1"}},
        {"no password at all", L"--encrypt geheim", false, false, nullptr, 1,
         {"message 1005 Geen wachtwoord opgegeven", "exit code 1"}},
        {"the right password", L"--encrypt geheim", false, false, "geheim\n", 0,
         {"written ", "exit code 0"}},
        {"a start-up question goes on", L"--message \"Doorgaan?\" --ask yes-no", false, false, nullptr, 0,
         {"message 0 Doorgaan?", "written ", "exit code 0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sfx s = makeSfx(L"fail" + std::to_wstring(n++), c.options);
        if (HasFatalFailure())
            return;
        if (c.damage) {
            std::vector<uint8_t> file = readWhole(s.exe);
            const std::string zz(3000, 'z');
            auto at = std::search(file.begin(), file.end(), zz.begin(), zz.end());
            ASSERT_NE(at, file.end());
            at[1500] = 'y';
            ASSERT_NO_FATAL_FAILURE(writeWhole(s.exe, file));
        }
        if (c.targetIsAFile)
            ASSERT_NO_FATAL_FAILURE(writeText(s.target, "a file\r\n"));
        std::wstring more;
        if (c.password) {
            ASSERT_NO_FATAL_FAILURE(writeText(s.dir + L"password.txt", c.password));
            more = L" /PASSWORD-FILE=password.txt"; // relative: beside the started file
        }
        RunResult run = runSilently(s, silentArgs(s, more));
        EXPECT_EQ(run.exitCode, c.exitCode) << narrow(run.describe());
        std::vector<std::string> log = logLines(s.log);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(hasLine(log, line)) << line << "\n" << joined(log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.lines.back());
    }
}

// A file built with --silent runs so without a switch, into the folder it was built with.
TEST(Silent, BuiltInWithoutASwitch)
{
    Sfx s = makeSfx(L"built-in", L"--silent --folder target");
    if (HasFatalFailure())
        return;
    RunResult run = runSilently(s, L"");
    EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
    EXPECT_TRUE(exists(s.target + L"\\bin\\data.bin"));
}

// The started file hands the work to a copy in the temporary folder; when there is none, the started file
// itself stays silent and logs why.
TEST(Silent, NoPrivateCopyIsLoggedWithoutAWindow)
{
    Sfx s = makeSfx(L"no-copy", L"");
    if (HasFatalFailure())
        return;
    std::wstring environment = environmentWith({{L"TMP", L"C:\\no\\such\\folder"}, {L"TEMP", L"C:\\no\\such\\folder"}});
    RunResult run = runSilently(s, silentArgs(s), environment);
    EXPECT_EQ(run.exitCode, 1u) << narrow(run.describe());
    std::vector<std::string> log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, "message 1070 Kan geen tijdelijke kopie")) << joined(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "exit code 1");
    EXPECT_FALSE(exists(s.target));
}

TEST(Help, SwitchesAreShownAndNothingIsExtracted)
{
    Sfx s = makeSfx(L"help", L"--auto");
    if (HasFatalFailure())
        return;
    for (const wchar_t* help : {L" /?", L" -?", L" /h", L" --help"}) {
        SCOPED_TRACE(narrow(help));
        std::vector<std::wstring> texts;
        RunResult run = runProgram(s.exe, help + std::wstring(L" ") + quote(s.target), [&](const SeenWindow& w, HWND h) {
            texts.push_back(w.text);
            return defaultAnswer(w, h);
        }, kWaitLimitMs, s.dir);
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
        ASSERT_EQ(texts.size(), 1u) << narrow(run.describe());
        EXPECT_EQ(texts[0].rfind(L"Gebruik: setup-file.exe [opties] [map]", 0), 0u) << narrow(texts[0]);
        for (const wchar_t* word : {L"/S of /SILENT", L"/LOG=bestand", L"/PASSWORD-FILE=bestand", L"/OVERWRITE",
                                    L"/NOOVERWRITE", L"/AUTO"})
            EXPECT_NE(texts[0].find(word), std::wstring::npos) << narrow(word);
        EXPECT_FALSE(exists(s.target));
    }
    // In silent mode the text goes to the log, and the run, which extracted nothing, ends with exit code 2
    // as a run the user stopped does: a script must not take it for an install that succeeded.
    RunResult run = runSilently(s, silentArgs(s, L" /?"));
    EXPECT_EQ(run.exitCode, 2u);
    std::vector<std::string> log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, "message 1073 Gebruik: setup-file.exe")) << joined(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "exit code 2");
    EXPECT_FALSE(exists(s.target));
}

// -info counts only as a whole argument: a silent target folder that holds the word is a folder like any
// other. Given as an argument in silent mode, -info logs the build options and ends with exit code 2.
TEST(Silent, InfoOnlyAsAWholeArgument)
{
    Sfx s = makeSfx(L"info", L"--info \"gemaakt voor de test\"");
    if (HasFatalFailure())
        return;
    for (const wchar_t* folder : {L"my-info-app", L"foo-information", L"system-info"}) {
        SCOPED_TRACE(narrow(folder));
        std::wstring target = s.dir + folder;
        RunResult run = runSilently(s, L" /S " + quote(target) + L" /LOG=" + quote(s.log));
        EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
        EXPECT_TRUE(exists(target + L"\\bin\\data.bin")) << joined(logLines(s.log));
    }
    RunResult run = runSilently(s, silentArgs(s, L" -info"));
    EXPECT_EQ(run.exitCode, 2u) << narrow(run.describe());
    std::vector<std::string> log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, "message 0 gemaakt voor de test")) << joined(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "exit code 2");
    EXPECT_FALSE(exists(s.target));
}

// A target folder longer than a path is refused, silently and after /AUTO alike: a message, exit code 1,
// and nothing made, neither the folder nor the part of it that would fit.
TEST(TargetFolder, LongerThanAPathIsRefused)
{
    Sfx s = makeSfx(L"long-folder", L"");
    if (HasFatalFailure())
        return;
    const std::wstring base = s.dir + L"lang";
    std::wstring folder = base + L"\\" + std::wstring(259 - base.size(), L'd');
    ASSERT_EQ(folder.size(), 260u);
    folder += L"\\target";
    const std::string message = "message 1049 Fout in mapnaam die op de opdrachtregel is opgegeven.";

    RunResult run = runSilently(s, L" /S " + quote(folder) + L" /LOG=" + quote(s.log));
    EXPECT_EQ(run.exitCode, 1u) << narrow(run.describe());
    std::vector<std::string> log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, message)) << joined(log);
    EXPECT_FALSE(hasLine(log, "written")) << joined(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "exit code 1");
    EXPECT_FALSE(exists(base)) << "nothing is made";

    std::vector<std::wstring> texts;
    run = runProgram(s.exe, L" /AUTO " + quote(folder), [&](const SeenWindow& w, HWND h) {
        if (w.isMessageBox())
            texts.push_back(w.text);
        return defaultAnswer(w, h);
    }, kWaitLimitMs, s.dir);
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 1u) << narrow(run.describe());
    EXPECT_EQ(texts, std::vector<std::wstring>{L"Fout in mapnaam die op de opdrachtregel is opgegeven."});
    EXPECT_FALSE(exists(base)) << "nothing is made";
}

// /NOOVERWRITE keeps every existing file without a question, whatever the file was built with: in the
// dialog (its check box left unticked), after /AUTO and silently. The log names each, exit code 3.
TEST(NoOverwrite, KeepsExistingFilesWithoutAsking)
{
    Sfx s = makeSfx(L"no-overwrite", L"--overwrite");
    if (HasFatalFailure())
        return;
    struct Case {
        const char* what;
        const wchar_t* args;
        bool clickUnzip; // the dialog waits for Uitpakken
    } cases[] = {
        {"the dialog", L" /NOOVERWRITE", true},
        {"/AUTO", L" /AUTO /NOOVERWRITE", false},
        {"silent", L" /S /NOOVERWRITE", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = s.dir + L"doel" + std::to_wstring(n++);
        const std::string target = narrow(folder);
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_NO_FATAL_FAILURE(writeText(folder + L"\\readme.txt", "eigen versie\r\n"));
        std::vector<std::wstring> questions;
        HWND main = nullptr;
        RunResult run = runProgram(s.exe, c.args + std::wstring(L" ") + quote(folder) + L" /LOG=" + quote(s.log),
                                   [&](const SeenWindow& w, HWND h) {
            if (w.hasControl(106)) {
                if (!c.clickUnzip)
                    return IDCANCEL;
                main = h;
                EXPECT_EQ(SendMessageW(GetDlgItem(h, 102), BM_GETCHECK, 0, 0), BST_UNCHECKED);
                SendMessageW(GetDlgItem(h, 106), WM_SETTEXT, 0, (LPARAM)folder.c_str());
                return IDOK;
            }
            if (w.text.find(L"bestaat al") != std::wstring::npos)
                questions.push_back(w.text);
            if (main && w.text.find(L"geslaagd") != std::wstring::npos) {
                // OK on the report, then Close on the dialog, in that order in its queue.
                PostMessageW(h, WM_COMMAND, IDOK, 0);
                PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
                return 0;
            }
            return defaultAnswer(w, h); // Yes at a question would replace the file
        }, kWaitLimitMs, s.dir);
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_TRUE(questions.empty()) << narrow(questions.front());
        EXPECT_EQ(run.exitCode, 3u) << narrow(run.describe());
        EXPECT_EQ(readWhole(folder + L"\\readme.txt").size(), 14u) << "the file is kept";
        std::vector<std::string> log = logLines(s.log);
        EXPECT_TRUE(hasLine(log, "kept " + target + "\\readme.txt")) << joined(log);
        EXPECT_TRUE(hasLine(log, "written " + target + "\\setup.exe")) << joined(log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "exit code 3");
    }
}

TEST(TargetFolder, EnvironmentVariablesAreExpandedWhenTheFileRuns)
{
    Sfx s = makeSfx(L"variables", L"--folder %AKSFX_TEST_ROOT%\\%AKSFX_TEST_APP%");
    if (HasFatalFailure())
        return;
    std::wstring root = s.dir + L"root";
    std::wstring withBoth = environmentWith({{L"AKSFX_TEST_ROOT", root.c_str()}, {L"AKSFX_TEST_APP", L"App"}});
    RunResult run = runSilently(s, L" /S /LOG=" + quote(s.log), withBoth);
    EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
    EXPECT_TRUE(exists(root + L"\\App\\readme.txt"));

    // A variable that is not set stops the run before anything is made, with its name.
    std::wstring withOne = environmentWith({{L"AKSFX_TEST_ROOT", root.c_str()}, {L"AKSFX_TEST_APP", nullptr}});
    run = runSilently(s, L" /S /LOG=" + quote(s.log), withOne);
    EXPECT_EQ(run.exitCode, 1u) << narrow(run.describe());
    std::vector<std::string> log = logLines(s.log);
    EXPECT_TRUE(hasLine(log, "message 1074 Onbekende omgevingsvariabele %AKSFX_TEST_APP% in map")) << joined(log);
    EXPECT_FALSE(exists(root + L"\\%AKSFX_TEST_APP%"));
    EXPECT_FALSE(exists(s.dir + L"%AKSFX_TEST_ROOT%"));

    // In the dialog, unattended: the same message, and the dialog ends with the failure.
    std::vector<std::wstring> texts;
    run = runProgram(s.exe, L" /AUTO", [&](const SeenWindow& w, HWND h) {
        if (w.isMessageBox())
            texts.push_back(w.text);
        return defaultAnswer(w, h);
    }, kWaitLimitMs, s.dir, withOne);
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 1u) << narrow(run.describe());
    ASSERT_EQ(texts.size(), 1u) << narrow(run.describe());
    EXPECT_EQ(texts[0].rfind(L"Onbekende omgevingsvariabele %AKSFX_TEST_APP% in map", 0), 0u) << narrow(texts[0]);
}

// The dialog shows the folder expanded and takes what it shows as it is: "%%" is one '%', read once. The
// dialog waits for Uitpakken, so the field is read while nothing else happens.
TEST(TargetFolder, TheDialogExpandsOnce)
{
    Sfx s = makeSfx(L"percent", L"--folder \"Sale%%50%%Off\"");
    if (HasFatalFailure())
        return;
    const std::wstring folder = s.dir + L"Sale%50%Off";
    std::wstring shown;
    std::vector<std::wstring> texts;
    HWND main = nullptr;
    RunResult run = runProgram(s.exe, L"", [&](const SeenWindow& w, HWND h) {
        if (w.hasControl(106)) {
            main = h;
            shown = w.controlText(106);
            return IDOK;
        }
        if (main && w.isMessageBox()) {
            texts.push_back(w.text);
            // OK on the box, then Close on the dialog, in that order in its queue.
            PostMessageW(h, WM_COMMAND, IDOK, 0);
            PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
            return 0;
        }
        return defaultAnswer(w, h);
    }, kWaitLimitMs, s.dir);
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(shown, folder);
    EXPECT_EQ(texts, std::vector<std::wstring>{L"Uitpakken van 3 bestand(en) geslaagd"});
    EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
    EXPECT_TRUE(exists(folder + L"\\readme.txt"));
}

} // namespace
