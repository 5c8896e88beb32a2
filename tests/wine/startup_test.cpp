// Start-up of real self-extracting files under Wine: integrity checks, options, the start-up message and
// the private relaunch, seen through the windows a user would see.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <set>

#include "test_files.h"
#include "ui_driver.h"

namespace {

// Caption every box from a built file carries; expectOnlyBox compares each box caption with it.
const std::wstring kCaption = L"Arklet Self-Extractor";
// The texts below are compared character for character with what the built files show, so any
// change in the stub's wording must be copied here.
const std::wstring kHeaderDamaged =
    L"Header van Arklet Self-Extractor is beschadigd. Mogelijke oorzaak: beschadigde schijf of "
    L"bestandsoverdrachtfout";
const std::wstring kZipDamaged =
    L"Zip file is beschadigd, afgekapt of gewijzigd sinds deze is gemaakt. Als u dit bestand hebt "
    L"gedownload, probeert u het nogmaals te downloaden.";
const std::wstring kIncomplete =
    L"Dit is een onvolledig zelfuitpakkend bestand. Maak het bestand opnieuw en probeer het nogmaals.";

// One small payload folder shared by the tests.
std::wstring payloadFolder()
{
    // Static, so the payload is written once per test process and every later call returns the
    // same folder; the empty check is what tells the first call apart.
    static std::wstring folder;
    if (folder.empty()) {
        folder = scratchFolder(L"payload");
        // Fourteen bytes (twelve characters plus CR LF), the size expectExtracted checks after a
        // run.
        writeText(folder + L"readme.txt", "Hallo wereld\r\n");
        // The sub folder must exist before data.bin can be written into it; the result is not
        // checked, so an existing folder does no harm.
        CreateDirectoryW((folder + L"sub").c_str(), nullptr);
        writeText(folder + L"sub\\data.bin", std::string(5000, 'x'));
    }
    return folder;
}

// Builds setup.exe in a fresh folder for the test and returns its path.
std::wstring makeSfx(const std::wstring& testName, const std::wstring& options)
{
    // Each test name gets its own scratch folder, which ends in a backslash since setup.exe is
    // appended directly.
    std::wstring dir = scratchFolder(testName);
    std::wstring exe = dir + L"setup.exe";
    // Options come first, then the output path and the payload folder, both quoted so blanks in
    // scratch paths survive; a failure inside buildSfx ends only this helper, which is why callers
    // check HasFatalFailure afterwards.
    buildSfx(options + L" -o " + quote(exe) + L" " + quote(payloadFolder()));
    return exe;
}

// Returns the first seen window that matches: a message box when messageBox is true, otherwise a
// window that is no message box and has control 106. The pointer points into run.seen and is valid
// only while run lives.
const SeenWindow* find(const RunResult& run, bool messageBox)
{
    for (const auto& w : run.seen)
        if (w.isMessageBox() == messageBox && (messageBox || w.hasControl(106)))
            return &w;
    return nullptr;
}

const SeenWindow* mainDialog(const RunResult& run) { return find(run, false); }
const SeenWindow* firstBox(const RunResult& run) { return find(run, true); }

// Asserts fail only out of this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// their test. The run passes only when exactly one window appeared and it is a box with the common
// caption and the given text.
void expectOnlyBox(const RunResult& run, const std::wstring& text, DWORD exitCode)
{
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, exitCode) << narrow(run.describe());
    ASSERT_EQ(run.seen.size(), 1u) << narrow(run.describe());
    EXPECT_EQ(run.seen[0].caption, kCaption);
    EXPECT_EQ(run.seen[0].text, text);
}

TEST(Startup, SoundFileShowsTheMainDialog)
{
    // The folder given at build time must show up unchanged in control 106 of the dialog.
    std::wstring exe = makeSfx(L"sound", L"--folder " + quote(L"C:\\Doel\\"));
    // makeSfx cannot stop the test itself, so a fatal failure while building is checked here.
    if (HasFatalFailure())
        return;
    RunResult run = runProgram(exe, L"");
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 0u);
    const SeenWindow* dialog = mainDialog(run);
    ASSERT_NE(dialog, nullptr) << narrow(run.describe());
    EXPECT_EQ(dialog->caption, L"Arklet Self-Extractor - setup.exe");
    EXPECT_EQ(dialog->controlText(106), L"C:\\Doel\\");
    // Exactly one window: the dialog, with no box before or after it.
    EXPECT_EQ(run.seen.size(), 1u) << narrow(run.describe());
}

TEST(Startup, DamageIsReported)
{
    // Each case builds a fresh file, changes bytes at offsets relative to the block that
    // blockOffset finds, and runs it; a message means only that box may appear with exit code 1, a
    // null message means the dialog appears and no box does.
    struct Case {
        const char* what;
        const wchar_t* options;
        // Changes the built file; returns false when the case cannot be set up.
        void (*damage)(std::vector<uint8_t>& file, size_t block);
        const std::wstring* message; // null: the main dialog must appear
    } cases[] = {
        // A byte the check covers and nothing reads before it: damage to code, or to an import slot
        // that runs first (the x86-64 build keeps the block in .data beside them), can crash any program.
        {"byte in the checked range: the block's reserved field", L"",
         [](std::vector<uint8_t>& f, size_t block) { f[block + 32] ^= 0x01; }, &kHeaderDamaged},
        {"byte of the sfx header", L"--message Hallo",
         [](std::vector<uint8_t>& f, size_t block) { f[le32(f, block + 16)] ^= 0x20; }, &kHeaderDamaged},
        {"full range: DOS stub", L"--crc full",
         [](std::vector<uint8_t>& f, size_t) { f[0x50] ^= 0x01; }, &kHeaderDamaged},
        {"after headers: DOS stub", L"",
         [](std::vector<uint8_t>& f, size_t) { f[0x50] ^= 0x01; }, nullptr},
        {"after headers: PE checksum", L"",
         [](std::vector<uint8_t>& f, size_t) { f[le32(f, 0x3C) + 88] ^= 0x10; }, nullptr},
        {"byte of the archive", L"",
         [](std::vector<uint8_t>& f, size_t block) { f[le32(f, block + 12) + 40] ^= 0x01; }, nullptr},
        {"end record", L"",
         [](std::vector<uint8_t>& f, size_t block) { f[le32(f, block + 20) + 3] = 0x07; }, &kZipDamaged},
        {"end record offset past the file", L"--crc none",
         [](std::vector<uint8_t>& f, size_t block) { putLe32(f, block + 20, (uint32_t)f.size() + 100); },
         &kZipDamaged},
        {"entry point", L"--crc none",
         [](std::vector<uint8_t>& f, size_t block) { putLe32(f, block + 54, le32(f, block + 54) + 1); },
         &kZipDamaged},
        {"incomplete", L"--crc none",
         [](std::vector<uint8_t>& f, size_t block) { f[block + 42] = f[block + 43] = 0; }, &kIncomplete},
        {"header longer than its buffer", L"--crc none",
         [](std::vector<uint8_t>& f, size_t block) { putLe32(f, block + 16, le32(f, block + 12) - 2514); },
         &kHeaderDamaged},
        {"header without its fifth terminator", L"--crc none --info x",
         [](std::vector<uint8_t>& f, size_t block) {
             // Overwrites the byte two before the offset stored at block + 12 with a non-zero
             // character, so that position no longer holds a terminator.
             uint32_t end = le32(f, block + 12);
             f[end - 2] = 'y';
         },
         &kHeaderDamaged},
    };
    // Numbers the scratch folders, so every case damages its own freshly built copy and never a
    // file an earlier case changed.
    int n = 0;
    for (const Case& c : cases) {
        // Adds the case description to every failure reported inside this loop iteration.
        SCOPED_TRACE(c.what);
        std::wstring exe = makeSfx(L"damage" + std::to_wstring(n++), c.options);
        if (HasFatalFailure())
            return;
        std::vector<uint8_t> file = readWhole(exe);
        size_t block = blockOffset(file);
        // blockOffset returns 0 when it finds no block; the damage offsets would be meaningless
        // then.
        ASSERT_NE(block, 0u);
        c.damage(file, block);
        // The damaged bytes replace the built file before it is started.
        ASSERT_NO_FATAL_FAILURE(writeWhole(exe, file));
        RunResult run = runProgram(exe, L"");
        if (c.message) {
            ASSERT_NO_FATAL_FAILURE(expectOnlyBox(run, *c.message, 1));
        } else {
            // EXPECT rather than ASSERT, so the remaining cases still run after one of them fails.
            EXPECT_NE(mainDialog(run), nullptr) << narrow(run.describe());
            EXPECT_EQ(firstBox(run), nullptr) << narrow(run.describe());
        }
    }
}

TEST(Startup, InfoOptionIsLookedForInTheUsersArgumentsOnly)
{
    // The built file carries an --info text; only the case whose user argument is exactly -info
    // must show it. The other cases place "info" in a larger argument, in the folder name or in
    // the file name, and must reach the dialog.
    struct Case {
        const char* what;
        const wchar_t* folder;
        const wchar_t* file;
        const wchar_t* args;
        bool info;
    } cases[] = {
        {"a whole user argument, quoted", L"info-whole-argument", L"setup.exe", L" \"-info\"", true},
        {"inside a quoted user argument", L"info-in-argument", L"setup.exe", L" \"C:\\my-information\"", false},
        {"inside an unquoted user argument", L"info-in-word", L"setup.exe", L" C:\\my-info-app", false},
        {"in the started file's folder", L"printer-info", L"setup.exe", L"", false},
        {"in the started file's name", L"info-in-name", L"tool-info.exe", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder and file names come from the case, so the started path itself can contain
        // "info".
        std::wstring exe = scratchFolder(c.folder) + c.file;
        ASSERT_NO_FATAL_FAILURE(
            buildSfx(L"--info \"-win32 -le -overwrite\" -o " + quote(exe) + L" " + quote(payloadFolder())));
        RunResult run = runProgram(exe, c.args);
        if (c.info) {
            // The info box ends the run with exit code 0 and shows the text given to --info.
            ASSERT_NO_FATAL_FAILURE(expectOnlyBox(run, L"-win32 -le -overwrite", 0));
            ASSERT_EQ(run.seen.size(), 1u);
            // The info box offers OK alone.
            EXPECT_EQ(run.seen[0].buttons(), std::vector<int>{IDOK});
        } else {
            EXPECT_NE(mainDialog(run), nullptr) << narrow(run.describe());
            EXPECT_EQ(firstBox(run), nullptr) << narrow(run.describe());
        }
    }
}

TEST(Startup, StartupMessageButtons)
{
    const std::wstring message = L"Welkom bij de installatie";
    struct Case {
        const char* what;
        const wchar_t* options;
        std::vector<int> buttons;
        int answer;
        bool dialogFollows;
    } cases[] = {
        {"OK only", L"", {IDOK}, IDOK, true},
        {"yes", L"--ask yes-no", {IDYES, IDNO}, IDYES, true},
        {"no", L"--ask yes-no", {IDYES, IDNO}, IDNO, false},
        {"ok", L"--ask ok-cancel", {IDOK, IDCANCEL}, IDOK, true},
        {"cancel", L"--ask ok-cancel", {IDOK, IDCANCEL}, IDCANCEL, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring exe = makeSfx(L"startup" + std::to_wstring(n++),
                                   std::wstring(c.options) + L" --caption \"Mijn titel\" --message \"" + message + L"\"");
        if (HasFatalFailure())
            return;
        std::vector<int> buttonsSeen;
        // The callback's return value is the answer given to the window: message boxes record
        // their buttons and get the case's button, and any other window gets the default answer.
        RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) {
            if (w.isMessageBox()) {
                buttonsSeen = w.buttons();
                return c.answer;
            }
            return defaultAnswer(w, h);
        });
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        // No and Cancel end the run with exit code 2 and no dialog; OK and Yes lead to the dialog
        // and exit code 0.
        EXPECT_EQ(run.exitCode, c.dialogFollows ? 0u : 2u) << "No and Cancel stop the work";
        const SeenWindow* box = firstBox(run);
        ASSERT_NE(box, nullptr) << narrow(run.describe());
        EXPECT_EQ(box->caption, L"Mijn titel");
        EXPECT_EQ(box->text, message);
        EXPECT_EQ(buttonsSeen, c.buttons);
        // The dialog appears exactly when the answer lets the work go on.
        EXPECT_EQ(mainDialog(run) != nullptr, c.dialogFollows) << narrow(run.describe());
    }
}

// The files of payloadFolder() are in folder.
void expectExtracted(const std::wstring& folder)
{
    // Sizes match what payloadFolder wrote: 14 bytes of text and 5000 bytes of 'x'.
    EXPECT_EQ(readWhole(folder + L"readme.txt").size(), 14u) << narrow(folder);
    EXPECT_EQ(readWhole(folder + L"sub\\data.bin").size(), 5000u) << narrow(folder);
}

TEST(Startup, AutoSwitchSetsTheTargetFolder)
{
    // C:\Default is the folder the dialog must show whenever the switch is not honoured.
    std::wstring exe = makeSfx(L"autofolder", L"--folder C:\\Default");
    if (HasFatalFailure())
        return;
    // A folder with a blank checks that the quoted folder after /auto is taken whole.
    std::wstring spaced = scratchFolder(L"auto met spatie");
    std::wstring dashed = scratchFolder(L"auto-x");
    struct Case {
        std::wstring args;
        std::wstring extractedTo; // automatic mode: the files land here (the dialog closes by itself)
        std::wstring field;       // otherwise: the folder the dialog shows
    } cases[] = {
        {L" /auto " + quote(spaced + L"Doel"), spaced + L"Doel\\", L""},
        {L" /AUTO -x " + dashed + L"Uit", dashed + L"Uit\\", L""},
        {L" /NOAUTO D:\\Ignored", L"", L"C:\\Default"},
        {L" -parent=0 /AUTO D:\\Ignored", L"", L"C:\\Default"},
    };
    // All cases start the same built file; only the arguments differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.args));
        RunResult run = runProgram(exe, c.args);
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
        // An empty extractedTo selects the dialog branch, which compares the field with the
        // built-in folder.
        if (!c.extractedTo.empty()) {
            expectExtracted(c.extractedTo);
        } else {
            const SeenWindow* dialog = mainDialog(run);
            ASSERT_NE(dialog, nullptr) << narrow(run.describe());
            EXPECT_EQ(dialog->controlText(106), c.field);
        }
    }
}

TEST(Startup, ParentOptionOwnsTheMainDialog)
{
    std::wstring exe = makeSfx(L"parent", L"");
    if (HasFatalFailure())
        return;
    // A hidden popup window of this test process; its handle, as a decimal number, is passed in
    // -parent=.
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    struct Case {
        std::wstring args;
        HWND expected;
    } cases[] = {
        {L" -parent=" + std::to_wstring((UINT_PTR)owner), owner},
        {L" -parent=1 -parent= " + std::to_wstring((UINT_PTR)owner), owner}, // the last one counts
        {L" -parent=x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.args));
        // -1 tells "the callback never ran" apart from a seen window that has no owner.
        HWND seenOwner = (HWND)-1;
        RunResult run = runProgram(exe, c.args, [&](const SeenWindow& w, HWND h) {
            // Each seen window overwrites the value, so the owner of the last window is the one
            // checked.
            seenOwner = GetWindow(h, GW_OWNER);
            return defaultAnswer(w, h);
        });
        ASSERT_NE(mainDialog(run), nullptr) << narrow(run.describe());
        EXPECT_EQ(seenOwner, c.expected);
    }
    DestroyWindow(owner);
}

TEST(Relaunch, WorkHappensInAPrivateCopyThatIsRemovedAfterwards)
{
    std::wstring exe = makeSfx(L"relaunch", L"");
    if (HasFatalFailure())
        return;
    // Snapshot of the temporary folder before the run; the same list afterwards shows the private
    // folder was removed.
    std::vector<std::wstring> before = temporaryFolderNames();
    std::wstring copyPath;
    RunResult run = runProgram(exe, L" /x", [&](const SeenWindow& w, HWND h) {
        // The process that owns the window is the private copy, so its image path shows where the
        // copy was placed.
        copyPath = imagePathOf(w.processId);
        return defaultAnswer(w, h);
    });
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_NE(mainDialog(run), nullptr);

    wchar_t temp[MAX_PATH], longTemp[MAX_PATH];
    // GetTempPathW may return short 8.3 names, while the copy's image path uses long ones, so both
    // are compared in long form.
    GetTempPathW(MAX_PATH, temp);
    GetLongPathNameW(temp, longTemp, MAX_PATH);
    // Folder part of the copy path, backslash included.
    std::wstring folder = copyPath.substr(0, copyPath.rfind(L'\\') + 1);
    // The last nine characters: the copy keeps the file name setup.exe.
    EXPECT_EQ(copyPath.substr(copyPath.size() - 9), L"setup.exe") << narrow(copyPath);
    // Case-insensitive prefix compare, since path case may differ between the two sources.
    EXPECT_EQ(_wcsnicmp(folder.c_str(), longTemp, wcslen(longTemp)), 0) << narrow(copyPath);
    std::wstring name = folder.substr(wcslen(longTemp), folder.size() - wcslen(longTemp) - 1);
    // The name may hold only lowercase hex digits.
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << narrow(name);
    EXPECT_FALSE(exists(folder)) << "the private folder is removed: " << narrow(folder);
    EXPECT_EQ(temporaryFolderNames(), before);
}

// The file names (lowercase) of the modules loaded in process pid.
std::set<std::wstring> modulesOf(DWORD pid)
{
    // Stays empty when the snapshot cannot be taken, for example when the process is already gone;
    // the caller checks for known modules to catch that.
    std::set<std::wstring> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    MODULEENTRY32W module;
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
        std::wstring name = module.szModule;
        // Lowercased so callers can look names up with lowercase literals whatever case the system
        // reports.
        for (wchar_t& c : name)
            c = towlower(c);
        names.insert(name);
    }
    CloseHandle(snapshot);
    return names;
}

// The id of pid's parent process; 0 when it is gone.
DWORD parentOf(DWORD pid)
{
    // Stays 0 when no entry has this id.
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W process;
    process.dwSize = sizeof process;
    // The whole list is scanned; a later entry with the same id overwrites an earlier one.
    for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
        if (process.th32ProcessID == pid)
            parent = process.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// The started process only copies the file and waits: the libraries of the user interface load in the
// copy alone (under Wine they cost more than the whole hand-over).
TEST(Relaunch, StartedProcessLoadsNoUserInterfaceLibrary)
{
    std::wstring exe = makeSfx(L"lean-start", L"");
    if (HasFatalFailure())
        return;
    std::set<std::wstring> started, copy;
    // Only while the main dialog is open are both processes alive: the copy shows it and the
    // started process waits, so both module lists are taken in that moment.
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) {
        if (w.hasControl(106)) {
            copy = modulesOf(w.processId);
            // The copy's parent is the started process.
            started = modulesOf(parentOf(w.processId));
        }
        return defaultAnswer(w, h);
    });
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    ASSERT_NE(mainDialog(run), nullptr) << narrow(run.describe());
    // Without this guard an empty list from a failed snapshot would pass every EXPECT_FALSE below.
    ASSERT_TRUE(started.count(L"setup.exe") && started.count(L"kernel32.dll"))
        << "the started process's modules were listed";
    for (const wchar_t* library : {L"user32.dll", L"comctl32.dll"})
        EXPECT_TRUE(copy.count(library)) << "the copy shows the dialog with " << narrow(library);
    for (const wchar_t* library : {L"user32.dll", L"gdi32.dll", L"comctl32.dll", L"shell32.dll", L"shlwapi.dll"})
        EXPECT_FALSE(started.count(library)) << "the started process loaded " << narrow(library);
}

TEST(Relaunch, LocalRedirectionEndsTheProgram)
{
    std::wstring exe = makeSfx(L"dotlocal", L"");
    if (HasFatalFailure())
        return;
    // A folder named after the file with .local beside it; the run must end with code 1 before any
    // window appears.
    CreateDirectoryW((exe + L".local").c_str(), nullptr);
    RunResult run = runProgram(exe, L"");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(run.seen.empty()) << narrow(run.describe());
}

// Runs exe with args, answering as a user who leaves automatic mode alone: a message box gets its first
// button, the main dialog is closed only when it waits for the user.
RunResult runUnattended(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir = L"",
                        const std::wstring& environment = L"")
{
    // defaultAnswer answers every window, and the run is given 30000 milliseconds; workDir and
    // environment are passed on unchanged.
    return runProgram(exe, args, defaultAnswer, 30000, workDir, environment);
}

TEST(Relaunch, ArgumentsWithAnOpenQuoteReachTheCopyUnchanged)
{
    std::wstring exe = makeSfx(L"quoted", L"");
    if (HasFatalFailure())
        return;
    // Each case extracts into its own folder under this base.
    std::wstring base = scratchFolder(L"quoted-targets");
    struct Case {
        const char* what;
        std::wstring args;
        std::wstring extractedTo;
    } cases[] = {
        // "%~dp0" in a batch file ends in a backslash: \" is a literal quote and the quote stays open.
        {"a quoted folder ending in a backslash", L" /AUTO \"" + base + L"Uit\\\"", base + L"Uit\\"},
        {"the same with a blank in the folder", L" /AUTO \"" + base + L"Met Spatie\\\"", base + L"Met Spatie\\"},
        {"a quote never closed", L" /AUTO \"" + base + L"Open", base + L"Open\\"},
        {"a quote never closed after a backslash", L" /AUTO \"" + base + L"Open2\\", base + L"Open2\\"},
        {"an option after the folder", L" /AUTO \"" + base + L"Na\\\" -x", base + L"Na\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult run = runUnattended(exe, c.args);
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
        // Two processes named setup.exe: the started one and its copy, never a further relaunch.
        EXPECT_EQ(run.processesNamed(L"setup.exe"), 2) << "the started file and one copy\n" << narrow(run.describe());
        expectExtracted(c.extractedTo);
    }
}

TEST(Relaunch, RelativeTargetsAreTakenFromTheStartedFilesFolder)
{
    // Used as the current folder of every run; a relative target resolved against it would put
    // readme.txt here, which the end of the loop rules out.
    std::wstring elsewhere = scratchFolder(L"relative-cwd");
    struct Case {
        const char* what;
        const wchar_t* options;
        const wchar_t* args;
        const wchar_t* typed;    // typed into the folder field before Unzip, when given
        const wchar_t* field;    // the folder the dialog shows at first (relative to the file's folder)
        const wchar_t* lands;    // where the files land, relative to the file's folder
    } cases[] = {
        {"/AUTO out from another current folder", L"", L" /AUTO out", nullptr, nullptr, L"out\\"},
        {"/AUTO with a dot folder", L"", L" /AUTO .\\sub\\map", nullptr, nullptr, L"sub\\map\\"},
        {"a relative folder built in", L"--auto --folder Uitvoer", L"", nullptr, nullptr, L"Uitvoer\\"},
        {"the dialog shows it resolved", L"--folder Uitvoer", L"", nullptr, L"Uitvoer", nullptr},
        {"the dialog shows . as the file's folder", L"--folder .", L"", nullptr, L"", nullptr},
        {"typed into the dialog", L"", L"", L"getypt\\map", nullptr, L"getypt\\map\\"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, since relative targets are resolved from the folder of the
        // started file.
        std::wstring dir = scratchFolder(L"relative" + std::to_wstring(n++));
        std::wstring exe = dir + L"setup.exe";
        ASSERT_NO_FATAL_FAILURE(
            buildSfx(std::wstring(c.options) + L" -o " + quote(exe) + L" " + quote(payloadFolder())));
        std::wstring shownAtFirst;
        HWND main = nullptr;
        // Windows without control 106 are boxes; after a run started from the dialog the success
        // box comes while the dialog stays open, so Cancel is posted to the dialog. PostMessage
        // does not wait for the dialog to handle it.
        RunResult run = runProgram(exe, c.args, [&](const SeenWindow& w, HWND h) -> int {
            if (!w.hasControl(106)) {
                // The success box of a run from the dialog: the dialog then waits to be closed.
                if (main && c.typed)
                    PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
                return defaultAnswer(w, h);
            }
            // Remembers the dialog and the folder it shows before anything is typed.
            main = h;
            shownAtFirst = w.controlText(106);
            if (c.typed) {
                // Puts the case's folder into the field, limited to five seconds and given up if
                // the dialog hangs, then answers OK to start extraction.
                SendMessageTimeoutW(GetDlgItem(h, 106), WM_SETTEXT, 0, (LPARAM)c.typed, SMTO_ABORTIFHUNG, 5000,
                                    nullptr);
                return IDOK;
            }
            // Cases that only read the field close the dialog with Cancel; the automatic cases
            // answer 0, since their dialog closes by itself.
            return c.field ? IDCANCEL : 0;
        }, 30000, elsewhere);
        ASSERT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_EQ(run.exitCode, 0u) << narrow(run.describe());
        if (c.field) {
            std::wstring expected = dir + c.field;
            if (!*c.field)
                expected.pop_back(); // the folder itself, without its backslash
            EXPECT_EQ(shownAtFirst, expected);
        }
        if (c.lands)
            expectExtracted(dir + c.lands);
        EXPECT_FALSE(exists(elsewhere + L"readme.txt"));
    }
}

TEST(Relaunch, LongStartedPathKeepsAutomaticMode)
{
    // A started path of 240 characters: the copy's command line carries it, and it must not count as the
    // text after AUTO.
    std::wstring dir = scratchFolder(L"long");
    // Grows the folder in pieces of at most 60 'l' characters plus a backslash until folder and
    // file name reach exactly 240 characters.
    const std::wstring file = L"setup.exe";
    while (dir.size() + file.size() < 240) {
        // The 1 leaves room for the backslash: from a 162-character folder, room is 240 - 9 - 162
        // - 1 = 68, so 60 are added (223); then room is 7, giving 231, and 231 + 9 = 240 ends the
        // loop.
        size_t room = 240 - file.size() - dir.size() - 1;
        dir += std::wstring(room < 60 ? room : 60, L'l') + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
    }
    std::wstring exe = dir + file;
    // Any other length would test a different path length than the case intends.
    ASSERT_EQ(exe.size(), 240u);
    ASSERT_NO_FATAL_FAILURE(buildSfx(L"-o " + quote(exe) + L" " + quote(payloadFolder())));
    std::wstring target = scratchFolder(L"long-doel");
    RunResult run = runUnattended(exe, L" /AUTO " + quote(target + L"x"));
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 0u);
    expectExtracted(target + L"x\\");
}

TEST(Relaunch, ReadOnlyStartedFileLeavesNoFolderBehind)
{
    std::wstring exe = makeSfx(L"readonly", L"");
    if (HasFatalFailure())
        return;
    // Marking the file read-only checks that the copy and its folder can still be removed
    // afterwards.
    ASSERT_TRUE(SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_READONLY));
    std::wstring target = scratchFolder(L"readonly-doel");
    std::vector<std::wstring> before = temporaryFolderNames();
    RunResult run = runUnattended(exe, L" /AUTO " + quote(target + L"x"));
    // The attribute is reset before any assertion, so a failing assertion cannot leave a read-only
    // file in the scratch folder.
    SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 0u);
    expectExtracted(target + L"x\\");
    EXPECT_EQ(temporaryFolderNames(), before) << "the private folder is removed";
}

// A script may start several files at once: each must get a private folder of its own, although all of
// them pick a name from the same clock.
TEST(Relaunch, FilesStartedTogetherEachRunInAFolderOfTheirOwn)
{
    std::wstring exe = makeSfx(L"together", L"");
    if (HasFatalFailure())
        return;
    std::wstring base = scratchFolder(L"together-doel");
    std::vector<std::wstring> before = temporaryFolderNames();
    // Four processes are started directly with CreateProcessW, without the window driver, so they
    // run at the same time.
    const int COUNT = 4;
    HANDLE processes[COUNT];
    for (int i = 0; i < COUNT; i++) {
        std::wstring line = quote(exe) + L" /AUTO " + quote(base + std::to_wstring(i));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        // CreateProcessW may write to the command line buffer, so a writable buffer from line is
        // passed rather than a constant string.
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        // Only the process handle is needed for waiting and for the exit code.
        CloseHandle(process.hThread);
        processes[i] = process.hProcess;
    }
    // Automatic runs end by themselves; the limit only keeps a hanging run from hanging the test.
    ASSERT_EQ(WaitForMultipleObjects(COUNT, processes, TRUE, 180000), WAIT_OBJECT_0);
    for (int i = 0; i < COUNT; i++) {
        // 99 remains if the exit code cannot be read, so that case fails the check below.
        DWORD code = 99;
        GetExitCodeProcess(processes[i], &code);
        CloseHandle(processes[i]);
        EXPECT_EQ(code, 0u) << "run " << i;
        expectExtracted(base + std::to_wstring(i) + L"\\");
    }
    // Removing all four private folders leaves the temporary folder as it was before.
    EXPECT_EQ(temporaryFolderNames(), before) << "every private folder is removed";
}

TEST(Relaunch, NoTemporaryFolderIsReported)
{
    std::wstring exe = makeSfx(L"notemp", L"");
    if (HasFatalFailure())
        return;
    std::wstring target = scratchFolder(L"notemp-doel");
    // TMP and TEMP both name a missing folder, so no private copy can be made there.
    std::wstring environment = environmentWith({{L"TMP", L"C:\\no\\such\\folder"}, {L"TEMP", L"C:\\no\\such\\folder"}});
    RunResult run = runUnattended(exe, L" /AUTO " + quote(target + L"x"), L"", environment);
    ASSERT_NO_FATAL_FAILURE(expectOnlyBox(
        run, L"Kan geen tijdelijke kopie van dit zelfuitpakkende bestand maken of starten. Mogelijke "
             L"oorzaak: de map voor tijdelijke bestanden (TMP of TEMP) ontbreekt of de schijf is vol.",
        1));
    // Only the started process ran; no copy was made.
    EXPECT_EQ(run.processesNamed(L"setup.exe"), 1) << narrow(run.describe());
    EXPECT_FALSE(exists(target + L"x")) << "nothing runs without a private copy";
}

// A run whose dialog cannot be made (here: an owner that is no window) extracts nothing and fails.
TEST(Startup, DialogThatCannotBeMadeIsAFailure)
{
    std::wstring exe = makeSfx(L"nowindow", L"");
    if (HasFatalFailure())
        return;
    std::wstring target = scratchFolder(L"nowindow-doel");
    // 1 is no window handle, so the dialog cannot be made with it as owner, even in automatic
    // mode.
    RunResult run = runUnattended(exe, L" -parent=1 /AUTO " + quote(target + L"x"), L"");
    ASSERT_NO_FATAL_FAILURE(expectOnlyBox(
        run, L"Kan het venster van dit zelfuitpakkende bestand niet openen. Er is niets uitgepakt.", 1));
    // Nothing may be extracted when the dialog failed.
    EXPECT_FALSE(exists(target + L"x\\readme.txt"));
}

TEST(Startup, SignedFileStillChecksOut)
{
    // A prebuilt fixture, not built here; the test checks only that it exists.
    std::wstring signedExe = buildProgram(L"fixtures\\signed.exe");
    ASSERT_TRUE(exists(signedExe)) << "made by the signing fixture step";
    std::vector<uint8_t> file = readWhole(signedExe);
    const size_t directories = dataDirectoriesOffset(file);
    ASSERT_NE(directories, 0u);
    // Data directories are 8 bytes each and entry 4 is the PE certificate table; a non-zero first
    // field shows the file is signed.
    EXPECT_NE(le32(file, directories + 4 * 8), 0u) << "the file carries a certificate table";
    std::wstring dir = scratchFolder(L"signed");
    // The signed bytes are copied unchanged, so the integrity check runs over a file that carries
    // a certificate.
    ASSERT_NO_FATAL_FAILURE(writeWhole(dir + L"setup.exe", file));
    RunResult run = runProgram(dir + L"setup.exe", L"");
    // A signed file must reach the dialog without any damage box.
    EXPECT_NE(mainDialog(run), nullptr) << narrow(run.describe());
    EXPECT_EQ(firstBox(run), nullptr) << narrow(run.describe());
}

} // namespace
