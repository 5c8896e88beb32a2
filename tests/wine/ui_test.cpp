// The user interface of real self-extracting files under Wine, driven like a user: the main dialog's
// commands, automatic mode, the meter and its timer, the password dialog, the target folder rules and the
// archiver button. Child roles run single stub operations (the password prompt, runArchiver) inside this
// program with the stub's resources.
#include <gtest/gtest.h>

#include <string>

#include "decode/password.h"
#include "launch/archiver.h"
#include "startup/payload_format.h"
#include "startup/sfxhead.h"
#include "test_files.h"
#include "ui_driver.h"

namespace {

// Drives built self-extracting executables through their windows under Wine and checks what each
// window shows and what each command does. Most tests build an executable with makeSfx from a
// payload folder. runProgram then starts it and calls a handler for every window it finds; the
// handler inspects the window through SeenWindow and its HWND, and returns a button or command to
// press, or 0 after posting its own messages. Handlers end each run by cancelling the main dialog
// or letting defaultAnswer close it. The run's record (windows seen, exit code, time-out) is
// checked afterwards. main either runs the tests or, given --child=, performs one stub operation
// through runChild, which some tests start as a separate process of this same program.
const std::wstring kCaption = L"Arklet Self-Extractor";
// The text of the box shown when no archiver can be started. It is compared whole, so it must
// match the stub's resource text exactly.
const std::wstring kArchiverMissing =
    L"Arklet is niet gevonden op deze computer.\n\nArklet is een programma om Zip files te maken, te bekijken "
    L"en uit te pakken. U kunt het downloaden van de website van Arklet Computing.";

// Control and command identifiers from the stub's dialogs, which must match its resources.
// Handlers find controls and post commands by these values, and ID_FOLDER and ID_PASSWORD are what
// tell the two dialogs apart.
enum : int { ID_INTRO = 101, ID_OVERWRITE = 102, ID_HELP = 104, ID_FOLDER = 106, ID_STATUS = 109,
             ID_HIDDEN_CHECK = 111, ID_ABOUT = 112, ID_ARCHIVER = 113, ID_BROWSE = 115, ID_METER = 201,
             ID_PASSWORD = 402 };

// Two small files.
std::wstring smallPayload()
{
    // Static, so the payload is written once per process and shared by every makeSfx call that
    // takes the default argument; an empty string means it has not been written yet.
    static std::wstring folder;
    if (folder.empty()) {
        folder = scratchFolder(L"ui-payload");
        writeText(folder + L"readme.txt", "Hallo wereld\r\n");
        // The subfolder forces extraction to create a folder. With readme.txt it gives the two
        // files that the success message counts.
        CreateDirectoryW((folder + L"sub").c_str(), nullptr);
        writeText(folder + L"sub\\data.bin", std::string(5000, 'x'));
    }
    return folder;
}

// Builds exeName in a fresh scratch folder named folderName, passing options to buildSfx ahead of
// the output and payload arguments. Callers check HasFatalFailure afterwards before they use the
// file.
std::wstring makeSfx(const std::wstring& folderName, const std::wstring& exeName, const std::wstring& options,
                     const std::wstring& payload = smallPayload())
{
    std::wstring exe = scratchFolder(folderName) + exeName;
    // Both paths are quoted, so names with spaces such as "Mijn archief.exe" reach buildSfx as
    // single arguments.
    buildSfx(options + L" -o " + quote(exe) + L" " + quote(payload));
    return exe;
}

// Reads a control's text with a two-second limit and SMTO_ABORTIFHUNG, so a stub that is busy or
// stuck cannot hang the test. If the call gives up, the zero-initialised buffer yields "". Text
// longer than 1023 characters is cut to fit the buffer.
std::wstring textOf(HWND dialog, int id)
{
    wchar_t buffer[1024] = L"";
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_GETTEXT, 1024, (LPARAM)buffer, SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

// Sets a control's text as if it had been typed; the stub only reads it when it acts on a later
// command. It uses the same time-out as textOf.
void setText(HWND dialog, int id, const std::wstring& text)
{
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
}

// IsWindowVisible also reports false when the control's parent is hidden, or when GetDlgItem finds
// no such control and returns null.
bool shown(HWND dialog, int id)
{
    return IsWindowVisible(GetDlgItem(dialog, id)) != 0;
}

// Posted rather than sent, so the handler returns before the stub acts on the command. wParam
// carries only the identifier (notification code 0) and lParam is 0.
void post(HWND window, int command)
{
    PostMessageW(window, WM_COMMAND, command, 0);
}

// The folder field is unique to the main dialog, and the password field is unique to the password
// dialog.
bool isMainDialog(const SeenWindow& w) { return w.hasControl(ID_FOLDER); }
bool isPasswordDialog(const SeenWindow& w) { return w.hasControl(ID_PASSWORD); }
// Only the overwrite question has three buttons; the other boxes in these tests show OK alone.
bool isOverwritePrompt(const SeenWindow& w) { return w.isMessageBox() && w.buttons().size() == 3; }

// Counts message boxes among all windows the run recorded; each bool adds 0 or 1.
int countBoxes(const RunResult& run)
{
    int n = 0;
    for (const auto& w : run.seen)
        n += w.isMessageBox();
    return n;
}

// Drops the last character without checking it; callers pass scratchFolder paths, which end in a
// backslash. For example, "C:\t\x\" becomes "C:\t\x".
std::wstring withoutBackslash(const std::wstring& folder)
{
    return folder.substr(0, folder.size() - 1);
}

// The stand-in archiver runs on after the stub has ended: wait for its record.
std::string waitForText(const std::wstring& path)
{
    // Polls for at most 100 × 50 ms, five seconds, for the record to appear. The extra 50 ms
    // afterwards gives the writer time to finish a file it has only just created.
    for (int i = 0; i < 100 && !exists(path); i++)
        Sleep(50);
    Sleep(50);
    std::vector<uint8_t> bytes = readWhole(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads the file as raw bytes, with no newline translation, for exact comparison with what was
// written.
std::string readText(const std::wstring& path)
{
    std::vector<uint8_t> bytes = readWhole(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- Main dialog ----

TEST(MainDialog, OpensWithItsNameTitleAndFolder)
{
    // The stub puts either the executable's name or a fixed phrase in place of %s; introWith
    // builds the expected text by replacing the first %s.
    const std::wstring intro = L"Klik op de knop Uitpakken om alle bestanden in %s in de opgegeven map uit te pakken.";
    auto introWith = [&](const std::wstring& name) {
        std::wstring t = intro;
        return t.replace(t.find(L"%s"), 2, name);
    };
    // One case per name and option set: caption and intro name are the expected texts, and
    // overwrite is whether the overwrite check box starts checked.
    struct Case {
        const wchar_t* exeName;
        const wchar_t* options;
        std::wstring caption;
        std::wstring introName;
        bool overwrite;
    } cases[] = {
        {L"setup.exe", L"--folder .", L"Arklet Self-Extractor - setup.exe", L"setup.exe", false},
        {L"abcdefghijklmnopqrst.exe", L"--folder . --overwrite",
         L"Arklet Self-Extractor - abcdefghijklmnopqrst.exe", L"abcdefghijklmnopqrst.exe", true},
        {L"abcdefghijklmnopqrstu.exe", L"--folder .", L"Arklet Self-Extractor - abcdefghijklmnopqrstu.exe",
         L"dit zelfuitpakkende bestand", false},
        {L"setup.exe", L"--folder . --setup-title", L"Setup", L"setup.exe", false},
        {L"setup.exe", L"--folder . --setup-title --caption \"Mijn installatie\"", L"Mijn installatie",
         L"setup.exe", false},
    };
    // The two long names bracket a limit. A 24-character name (20 letters plus ".exe") still
    // appears in the intro, while a 25-character one is replaced by the fixed phrase. The caption
    // keeps the full name either way, and --setup-title swaps it for "Setup" unless --caption
    // gives another text.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.exeName) + " " + narrow(c.options));
        // The counter gives each case its own scratch folder, so no case starts an executable left
        // by an earlier one.
        std::wstring exe = makeSfx(L"ui-title" + std::to_wstring(n++), c.exeName, c.options);
        if (HasFatalFailure())
            return;
        // "--folder ." must show the executable's own folder, written without a trailing
        // backslash.
        std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
        bool checked = false;
        RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
            if (isMainDialog(w)) {
                checked = true;
                EXPECT_EQ(w.caption, c.caption);
                EXPECT_EQ(w.controlText(ID_INTRO), introWith(c.introName));
                EXPECT_EQ(w.controlText(ID_FOLDER), folder) << "\".\" is the started file's folder, not the copy's";
                EXPECT_EQ(SendMessageW(GetDlgItem(h, ID_OVERWRITE), BM_GETCHECK, 0, 0) == BST_CHECKED, c.overwrite);
                EXPECT_FALSE(shown(h, ID_HIDDEN_CHECK));
                EXPECT_FALSE(shown(h, ID_METER));
                EXPECT_TRUE(shown(h, ID_STATUS));
                EXPECT_EQ(w.controlText(ID_STATUS), L"");
            }
            return defaultAnswer(w, h);
        });
        EXPECT_TRUE(checked) << narrow(run.describe());
        // A single window means the main dialog opened alone and defaultAnswer closed it without
        // any box.
        EXPECT_EQ(run.seen.size(), 1u) << narrow(run.describe());
    }
}

TEST(MainDialog, HelpAboutBrowseAndClose)
{
    // A fixed folder that the cancelled browser must leave unchanged in the field.
    std::wstring exe = makeSfx(L"ui-commands", L"setup.exe", L"--folder C:\\Doel");
    if (HasFatalFailure())
        return;
    HWND main = nullptr;
    // step counts the boxes seen: 0 is Help, 1 is About. Each box's handler posts the next command
    // before pressing OK, so the order is Help, About, then Browse.
    int step = 0;
    bool browserChecked = false;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            return ID_HELP;
        }
        if (w.isMessageBox()) {
            EXPECT_EQ(w.caption, kCaption);
            EXPECT_EQ(w.buttons(), std::vector<int>{IDOK}) << narrow(w.text);
            // Owned by the main dialog, a box keeps the dialog disabled while it is open and
            // returns input to it when closed.
            EXPECT_EQ(GetWindow(h, GW_OWNER), main) << "boxes are owned by the main dialog";
            if (step == 0)
                EXPECT_EQ(w.text.find(L"Klik op de knop 'Uitpakken' om alle bestanden in setup.exe uit te pakken."),
                          0u) << narrow(w.text);
            // The About box must contain this string, wherever it stands in the text.
            if (step == 1)
                EXPECT_NE(w.text.find(L"16142"), std::wstring::npos) << narrow(w.text);
            // Posted before the box is answered, so the command waits in the main dialog's queue
            // and runs once the box has closed.
            post(main, step == 0 ? ID_ABOUT : ID_BROWSE);
            step++;
            return IDOK;
        }
        // The shell's folder browser: our title, no help button; Cancel changes nothing.
        browserChecked = true;
        bool titled = false;
        for (const auto& c : w.controls)
            titled = titled || c.text == L"Uitpakken in map:";
        EXPECT_TRUE(titled);
        EXPECT_EQ(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CONTEXTHELP, 0);
        EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & DS_CONTEXTHELP, 0);
        // Sleep gives the browser time to close and the stub time to write the field if it were
        // going to.
        PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
        Sleep(200);
        EXPECT_EQ(textOf(main, ID_FOLDER), L"C:\\Doel");
        post(main, IDCANCEL);
        // 0 because the handler has already posted Cancel itself.
        return 0;
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(step, 2) << narrow(run.describe());
    EXPECT_TRUE(browserChecked) << narrow(run.describe());
    // Exit code 0 after a cancelled dialog.
    EXPECT_EQ(run.exitCode, 0u);
}

TEST(MainDialog, UnzipReportsTheCountThenEnterMeansClose)
{
    std::wstring exe = makeSfx(L"ui-unzip", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    std::wstring target = scratchFolder(L"ui-unzip-target");
    HWND main = nullptr;
    int boxes = 0;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            // No --folder option was given, so the target is typed in before Unzip is pressed.
            setText(h, ID_FOLDER, target);
            return IDOK;
        }
        // Only the first box is handled here. Any later box falls to defaultAnswer but is still
        // counted, so an unwanted second extraction makes boxes 2.
        if (w.isMessageBox() && boxes++ == 0) {
            EXPECT_EQ(w.text, L"Uitpakken van 2 bestand(en) geslaagd");
            // After the box: the status line keeps the text, Close is the default, Unzip is enabled again.
            PostMessageW(h, WM_COMMAND, IDOK, 0);
            Sleep(300);
            EXPECT_EQ(textOf(main, ID_STATUS), L"Uitpakken van 2 bestand(en) geslaagd");
            // The low word of DM_GETDEFID is the default button's identifier. IDCANCEL means Enter
            // now means Close.
            EXPECT_EQ(LOWORD(SendMessageW(main, DM_GETDEFID, 0, 0)), IDCANCEL);
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, IDOK)));
            HWND field = GetDlgItem(main, ID_FOLDER);
            // Enter is sent to the folder field as a key press and release. 0xC0000000 sets the
            // previous-state and transition bits that a key-up carries, and the dialog manager
            // turns Enter into the default button's command.
            PostMessageW(field, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000000);
            return 0;
        }
        return defaultAnswer(w, h);
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(boxes, 1) << "Enter closed the dialog instead of extracting again\n" << narrow(run.describe());
    // The subfolder file proves the extraction created folders as well as files.
    EXPECT_TRUE(exists(target + L"sub\\data.bin"));
}

TEST(MainDialog, EmptyFolderIsRefused)
{
    std::wstring exe = makeSfx(L"ui-empty-folder", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    HWND main = nullptr;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            // Clearing the field makes Unzip find no target, so the stub refuses with a box.
            setText(h, ID_FOLDER, L"");
            return IDOK;
        }
        // Any window other than the main dialog is taken to be the refusal box.
        EXPECT_EQ(w.text, L"Geen map opgegeven.");
        PostMessageW(h, WM_COMMAND, IDOK, 0);
        // The box closes and gives the dialog back its input: waited for, however slow the machine.
        for (int waited = 0; waited < 60000 && !(IsWindowEnabled(GetDlgItem(main, IDOK)) && !IsWindow(h));
             waited += 20)
            Sleep(20);
        EXPECT_TRUE(IsWindowVisible(main)) << "the dialog stays";
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, IDOK)));
        post(main, IDCANCEL);
        return 0;
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    // Exactly one box: the refusal, with no extraction attempted afterwards.
    EXPECT_EQ(countBoxes(run), 1) << narrow(run.describe());
}

// ---- Automatic mode ----

TEST(AutomaticMode, SuccessClosesWithoutABox)
{
    std::wstring target = scratchFolder(L"ui-auto-target");
    // Automatic mode starts extraction without a button press. The folder is passed quoted and
    // without its trailing backslash.
    std::wstring exe = makeSfx(L"ui-auto", L"setup.exe", L"--auto --folder " + quote(withoutBackslash(target)));
    if (HasFatalFailure())
        return;
    // The handler presses nothing, so the run must end by itself.
    RunResult run = runProgram(exe, L"", [](const SeenWindow&, HWND) { return 0; });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_EQ(countBoxes(run), 0) << narrow(run.describe());
    // readme.txt in the target shows extraction happened.
    EXPECT_TRUE(exists(target + L"readme.txt"));
}

TEST(AutomaticMode, CancelledPasswordLeavesTheDialogOpen)
{
    std::wstring target = scratchFolder(L"ui-auto-password-target");
    // An encrypted payload in automatic mode, so the password dialog opens without a click.
    std::wstring exe = makeSfx(L"ui-auto-password", L"setup.exe",
                               L"--auto --encrypt geheim --folder " + quote(withoutBackslash(target)));
    if (HasFatalFailure())
        return;
    HWND main = nullptr, password = nullptr;
    bool stayed = false;
    // The two dialogs may be found in either order; whichever comes second waits for the password dialog
    // to close and then looks at the main dialog.
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        // Each dialog's handle is kept when it is found. The check below runs once both are known,
        // whichever was found second.
        if (isMainDialog(w))
            main = h;
        if (isPasswordDialog(w)) {
            password = h;
            PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
        }
        if (main && password) {
            // Each wait is capped at 10 s. GetTickCount differences are unsigned, so they stay
            // correct across a counter wrap.
            for (DWORD start = GetTickCount(); IsWindow(password) && GetTickCount() - start < 10000;)
                Sleep(10);
            for (DWORD start = GetTickCount();
                 !IsWindowEnabled(GetDlgItem(main, IDOK)) && GetTickCount() - start < 10000;)
                Sleep(10);
            // The main dialog must still be visible with Unzip enabled once the password dialog
            // has gone.
            stayed = IsWindowVisible(main) && IsWindowEnabled(GetDlgItem(main, IDOK));
            post(main, IDCANCEL);
        }
        return 0;
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_TRUE(stayed) << narrow(run.describe());
    EXPECT_FALSE(exists(target + L"readme.txt"));
    // Exit code 2 distinguishes the stopped unattended run from 0, a plain Cancel.
    EXPECT_EQ(run.exitCode, 2u) << "unattended, a cancelled password stops the work";
}

// ---- Meter ----

// a1.txt and a2.txt come first and already exist in the target, so their overwrite prompts open before the
// first timer tick; b comes next and c.txt, which exists too, is asked about last. For the meter shown at
// once b is b.bin, incompressible (stored, it puts the end record past 512 KiB). For the timer it is the
// folder b of 10,000 small files, so that the first tick after the prompts close comes while they are
// written: under Wine each file costs a tenth of a millisecond or more however fast the data flows, more
// than a second for them all, twice the timer's period (a large file is no good here: it is written at
// hundreds of MB/s).
std::wstring meterPayload(bool forTimer)
{
    std::wstring folder = scratchFolder(forTimer ? L"ui-meter-payload-timer" : L"ui-meter-payload");
    writeText(folder + L"a1.txt", "eerste");
    writeText(folder + L"a2.txt", "tweede");
    if (forTimer) {
        CreateDirectoryW((folder + L"b").c_str(), nullptr);
        // 40 subfolders named 10 to 49, each holding 250 one-byte files named 100 to 349: 40 × 250
        // = 10,000 files. Fixed-width names keep alphabetical and numeric order the same.
        for (int d = 0; d < 40; d++) {
            std::wstring sub = folder + L"b\\" + std::to_wstring(10 + d) + L"\\";
            CreateDirectoryW(sub.c_str(), nullptr);
            for (int f = 0; f < 250; f++)
                writeText(sub + std::to_wstring(100 + f), "x");
        }
    } else {
        // 700 KiB of bytes from a linear congruential sequence, taking the top byte of each state.
        // The fixed seed makes every build the same, and with --store the data stays 700 KiB in
        // the executable.
        std::string big(700 * 1024, '\0');
        uint32_t x = 12345; // fixed seed
        for (char& c : big) {
            x = x * 1103515245u + 12345u;
            c = (char)(x >> 24);
        }
        writeText(folder + L"b.bin", big);
    }
    // c.txt is written in every variant, so the target's copy always brings the last prompt.
    writeText(folder + L"c.txt", "laatste");
    return folder;
}

// One observation at a prompt or at the success box. file holds the window's text, not a file
// name, and meter and status say whether each control was visible at that moment.
struct MeterSighting {
    std::wstring file;
    bool meter;
    bool status;
};

// Runs exe into a target holding the three small files, answers Yes to every prompt after holding the
// first two open for waitMs, and records whether the meter was shown at each prompt and, last, at the
// success box.
std::vector<MeterSighting> watchMeter(const std::wstring& exe, const std::wstring& targetName, DWORD waitMs)
{
    // Each of the three files already exists with "oud", so extracting each one brings an
    // overwrite question.
    std::wstring target = scratchFolder(targetName);
    std::vector<MeterSighting> seen;
    for (const wchar_t* name : {L"a1.txt", L"a2.txt", L"c.txt"})
        writeText(target + name, "oud");
    // A failed writeText leaves a fatal failure; the empty result makes the caller stop.
    if (::testing::Test::HasFatalFailure())
        return seen; // the caller ends its test
    HWND main = nullptr;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            setText(h, ID_FOLDER, target);
            return IDOK;
        }
        if (isOverwritePrompt(w)) {
            // waitMs is 0 for the meter shown at once and 1300 for the timer test, so timer ticks
            // fall while each of the first two prompts is open.
            if (seen.size() < 2)
                Sleep(waitMs); // timer ticks arrive while the prompt is open
            seen.push_back({w.text, shown(main, ID_METER), shown(main, ID_STATUS)});
            return IDYES;
        }
        // The success box is the only other box. Recording it and then posting Cancel ends the
        // dialog after defaultAnswer has closed the box.
        if (w.isMessageBox()) { // the success box
            seen.push_back({w.text, shown(main, ID_METER), shown(main, ID_STATUS)});
            post(main, IDCANCEL);
        }
        return defaultAnswer(w, h);
    }, 180000); // a safety net only: writing 10,000 files on a loaded machine takes its time
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    // "laatste" in c.txt shows the last Yes answer was acted on.
    EXPECT_EQ(readText(target + L"c.txt"), "laatste");
    return seen;
}

TEST(Meter, ShownAtOnceForAFarEndRecord)
{
    std::wstring exe = makeSfx(L"ui-meter-at-once", L"setup.exe", L"--store", meterPayload(false));
    if (HasFatalFailure())
        return;
    std::vector<uint8_t> file = readWhole(exe);
    // The field 20 bytes into the parameter block is read as the end record's offset, and 0x80000
    // is 524,288 bytes, 512 KiB.
    ASSERT_GE(le32(file, blockOffset(file) + 20), 0x80000u) << "the fixture's end record lies far enough in";
    std::vector<MeterSighting> seen = watchMeter(exe, L"ui-meter-at-once-target", 0);
    if (HasFatalFailure())
        return;
    // Three overwrite prompts plus the success box.
    ASSERT_EQ(seen.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(seen[i].meter) << narrow(seen[i].file);
        EXPECT_FALSE(seen[i].status) << narrow(seen[i].file);
    }
    // Four entries extracted: a1.txt, a2.txt, b.bin and c.txt.
    EXPECT_EQ(seen[3].file, L"Uitpakken van 4 bestand(en) geslaagd");
    EXPECT_FALSE(seen[3].meter) << "the meter is hidden after the run";
    EXPECT_TRUE(seen[3].status) << "the status line, which shares its place, shows the result";
}

TEST(Meter, ShownByTheTimerOnceNoPromptIsOpen)
{
    std::wstring exe = makeSfx(L"ui-meter-timer", L"setup.exe", L"--crc none", meterPayload(true));
    if (HasFatalFailure())
        return;
    std::vector<uint8_t> file = readWhole(exe);
    // So many entries put the end record past 512 KiB; with its offset at 0 the meter waits for the timer
    // (and nothing looks for the end record at start-up).
    putLe32(file, blockOffset(file) + 20, 0);
    // A total far beyond what is written keeps every tick under the one-third mark, however late the
    // first tick after the prompts comes on a busy machine: the test is about the timer, not the mark.
    putLe32(file, blockOffset(file) + 24, 0xF0000000u);
    // The changed parameter block is written back before the executable is run.
    ASSERT_NO_FATAL_FAILURE(writeWhole(exe, file));
    std::vector<MeterSighting> seen = watchMeter(exe, L"ui-meter-timer-target", 1300);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(seen.size(), 4u);
    // a1.txt is the first prompt, the one held open while ticks arrived.
    EXPECT_NE(seen[0].file.find(L"a1.txt"), std::wstring::npos) << narrow(seen[0].file);
    EXPECT_FALSE(seen[0].meter) << "ticks during an open prompt do nothing";
    EXPECT_TRUE(seen[0].status);
    EXPECT_FALSE(seen[1].meter) << "ticks during an open prompt do nothing";
    // c.txt is asked about after the 10,000 files, by which time a tick has come with no prompt
    // open.
    EXPECT_NE(seen[2].file.find(L"c.txt"), std::wstring::npos) << narrow(seen[2].file);
    EXPECT_TRUE(seen[2].meter) << "the timer kept running and a later tick showed the meter";
    EXPECT_FALSE(seen[2].status);
    scratchFolder(L"ui-meter-payload-timer");
    scratchFolder(L"ui-meter-timer-target");
}

// ---- Status line ----

// Forty small entries go by faster than the status line may change; the two that bring the overwrite
// question are named there all the same before their question appears. The total in the parameter block
// is set to 0 so that no timer tick puts the meter in the status line's place.
TEST(StatusLine, NamesTheEntryOfEachOverwriteQuestion)
{
    std::wstring payload = scratchFolder(L"ui-status-payload");
    // Forty entries a100 to a139, then b, c and d, so the questions come after a run of quick
    // writes.
    for (int i = 100; i < 140; i++) {
        ASSERT_NO_FATAL_FAILURE(writeText(payload + L"a" + std::to_wstring(i) + L".txt", "klein"));
    }
    for (const wchar_t* name : {L"b.txt", L"c.txt", L"d.txt"}) {
        ASSERT_NO_FATAL_FAILURE(writeText(payload + name, "nieuw"));
    }
    std::wstring exe = makeSfx(L"ui-status", L"setup.exe", L"--crc none", payload);
    if (HasFatalFailure())
        return;
    std::vector<uint8_t> file = readWhole(exe);
    putLe32(file, blockOffset(file) + 24, 0);
    ASSERT_NO_FATAL_FAILURE(writeWhole(exe, file));
    std::wstring target = scratchFolder(L"ui-status-target");
    // Only b.txt and c.txt exist in the target, so d.txt is written without a question.
    for (const wchar_t* name : {L"b.txt", L"c.txt"}) {
        ASSERT_NO_FATAL_FAILURE(writeText(target + name, "oud"));
    }

    struct Sighting {
        std::wstring question, status;
        bool meter;
    };
    std::vector<Sighting> seen;
    HWND main = nullptr;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            setText(h, ID_FOLDER, target);
            return IDOK;
        }
        if (isOverwritePrompt(w)) {
            seen.push_back({w.text, textOf(main, ID_STATUS), shown(main, ID_METER)});
            // Yes for b.txt and No for c.txt. The file contents checked below show that each
            // answer was acted on.
            return seen.size() == 1 ? IDYES : IDNO;
        }
        if (w.isMessageBox()) // the success box
            post(main, IDCANCEL);
        return defaultAnswer(w, h);
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    ASSERT_EQ(seen.size(), 2u) << narrow(run.describe());
    const wchar_t* names[] = {L"b.txt", L"c.txt"};
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(seen[i].question.find(names[i]), std::wstring::npos) << narrow(seen[i].question);
        // The status must read exactly the prefix followed by the entry's name, with nothing after
        // it.
        EXPECT_EQ(seen[i].status, std::wstring(L"Bezig met uitpakken van ") + names[i]);
        EXPECT_FALSE(seen[i].meter);
    }
    EXPECT_EQ(readText(target + L"b.txt"), "nieuw");
    EXPECT_EQ(readText(target + L"c.txt"), "oud");
    EXPECT_EQ(readText(target + L"d.txt"), "nieuw");
}

// ---- Password dialog ----

TEST(PasswordDialog, LongPasswordEmptyOkAndASecondStart)
{
    // 254 characters with distinct first and last characters, so a cut at either end would change
    // the password. It has no spaces, so it passes unquoted on the command line.
    std::string password(254, 'p');
    password[0] = 'Q';
    password[253] = 'Z';
    std::wstring target = scratchFolder(L"ui-password-target");
    std::wstring exe = makeSfx(L"ui-password", L"setup.exe",
                               L"--encrypt " + std::wstring(password.begin(), password.end()) + L" --folder "
                                   + quote(withoutBackslash(target)));
    if (HasFatalFailure())
        return;
    HWND main = nullptr;
    int dialogs = 0, successes = 0;
    bool emptyOkKeptItOpen = false;
    std::wstring secondField = L"(not seen)";
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            return IDOK;
        }
        if (isPasswordDialog(w)) {
            EXPECT_EQ(w.caption, L"Arklet Self-Extractor - Wachtwoord");
            // On the first dialog, OK with an empty field must keep the dialog open. Then the
            // typed text is the password plus "extra": extraction can only succeed if the stub
            // keeps exactly the first 254 characters.
            if (++dialogs == 1) {
                PostMessageW(h, WM_COMMAND, IDOK, 0);
                Sleep(300);
                emptyOkKeptItOpen = IsWindowVisible(h) != 0;
                // Typing beyond 254 characters: the fetch keeps the first 254.
                setText(h, ID_PASSWORD, std::wstring(password.begin(), password.end()) + L"extra");
                return IDOK;
            }
            // The second dialog comes from the second start, and its field must be empty before
            // anything is typed.
            secondField = textOf(h, ID_PASSWORD);
            PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
            Sleep(300);
            EXPECT_TRUE(IsWindowVisible(main)) << "a cancelled start leaves the dialog open";
            post(main, IDCANCEL);
            return 0;
        }
        // The success box is closed, then Unzip is posted again to test a second start.
        if (w.isMessageBox() && w.text.find(L"geslaagd") != std::wstring::npos) {
            successes++;
            PostMessageW(h, WM_COMMAND, IDOK, 0);
            Sleep(200);
            post(main, IDOK); // a second start
            return 0;
        }
        // Any other box is answered OK so the run can go on.
        if (w.isMessageBox())
            return IDOK;
        return 0;
    }, 30000);
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_TRUE(emptyOkKeptItOpen);
    EXPECT_EQ(successes, 1) << narrow(run.describe());
    EXPECT_EQ(dialogs, 2) << narrow(run.describe());
    EXPECT_EQ(secondField, L"") << "each start shows an empty field";
    EXPECT_EQ(readText(target + L"readme.txt"), "Hallo wereld\r\n");
}

TEST(PasswordDialog, CancelKeepsTheEarlierPassword)
{
    // This test program itself, started as a child. The report path matches the one runChild
    // writes beside its own module.
    std::wstring self = buildProgram(L"ui_test.exe");
    std::wstring report = self + L".password.txt";
    struct Case {
        const char* what;
        std::wstring typed; // empty: nothing typed
        int button;
        std::string stored;
    } cases[] = {
        {"cancel", L"", IDCANCEL, "eerder"},
        {"cancel after typing", L"nieuw", IDCANCEL, "eerder"},
        {"ok", L"nieuw", IDOK, "nieuw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleted first, so a case never reads the report of the case before it.
        DeleteFileW(report.c_str());
        bool emptyField = false;
        RunResult run = runProgram(self, L" --child=password", [&](const SeenWindow& w, HWND h) -> int {
            if (!isPasswordDialog(w))
                return defaultAnswer(w, h);
            emptyField = textOf(h, ID_PASSWORD).empty();
            if (!c.typed.empty())
                setText(h, ID_PASSWORD, c.typed);
            return c.button;
        });
        EXPECT_TRUE(emptyField);
        // The child exits with the prompt's result: 1 after OK, 0 after Cancel.
        EXPECT_EQ(run.exitCode, c.button == IDOK ? 1u : 0u) << narrow(run.describe());
        // The password kept afterwards: Cancel leaves "eerder" even if text was typed, and OK
        // replaces it.
        EXPECT_EQ(readText(report), c.stored);
    }
}

// ---- Target folder ----

std::wstring shownFolder(const std::wstring& exe, const std::wstring& environment, std::wstring* box = nullptr)
{
    std::wstring folder = L"(no dialog)";
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w))
            folder = w.controlText(ID_FOLDER);
        if (w.isMessageBox() && box)
            *box = w.text;
        return defaultAnswer(w, h);
    }, 30000, L"", environment);
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    return folder;
}

// TMP is used before TEMP, and an empty or unset TMP falls back to TEMP. The trailing backslash is
// dropped, except at a drive root, where "C:\" stays as it is.
TEST(TargetFolder, TmpTempAndTheWindowsTempFolder)
{
    std::wstring exe = makeSfx(L"ui-folder", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    std::wstring tmp = scratchFolder(L"ui-folder-tmp");
    std::wstring temp = scratchFolder(L"ui-folder-temp");
    struct Case {
        const char* what;
        std::vector<EnvironmentChange> changes;
        std::wstring folder;
    } cases[] = {
        {"TMP with a trailing backslash", {{L"TMP", tmp.c_str()}, {L"TEMP", temp.c_str()}}, withoutBackslash(tmp)},
        {"TMP empty", {{L"TMP", L""}, {L"TEMP", temp.c_str()}}, withoutBackslash(temp)},
        {"TMP unset", {{L"TMP", nullptr}, {L"TEMP", temp.c_str()}}, withoutBackslash(temp)},
        {"drive root", {{L"TMP", L"C:\\"}, {L"TEMP", nullptr}}, L"C:\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownFolder(exe, environmentWith(c.changes)), c.folder) << c.what;
}

// Moves C:\windows\temp aside for one test and puts it back afterwards.
struct WindowsTempAside {
    std::wstring path, saved;
    WindowsTempAside()
    {
        wchar_t windows[MAX_PATH];
        // GetWindowsDirectoryW gives the folder without a trailing backslash, hence the separator
        // added before TEMP.
        GetWindowsDirectoryW(windows, MAX_PATH);
        path = std::wstring(windows) + L"\\TEMP";
        saved = path + L"-aksfx-saved";
        // The destructor only moves the folder back if this move succeeded, and the test asserts
        // that it did.
        moved = MoveFileW(path.c_str(), saved.c_str()) != 0;
    }
    ~WindowsTempAside()
    {
        // Removes whatever the test left at the path, a file or an empty folder; the call that
        // does not match the kind simply fails. Only then is the saved folder moved back.
        DeleteFileW(path.c_str());
        RemoveDirectoryW(path.c_str());
        if (moved)
            MoveFileW(saved.c_str(), path.c_str());
    }
    bool moved;
};

TEST(TargetFolder, WithoutTmpAndTempTheWindowsTempFolderIsUsed)
{
    std::wstring exe = makeSfx(L"ui-folder-windows", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    // Both variables are removed from the environment, so the stub has to fall back to the Windows
    // temp folder.
    std::wstring environment = environmentWith({{L"TMP", nullptr}, {L"TEMP", nullptr}});
    WindowsTempAside aside;
    ASSERT_TRUE(aside.moved);
    // Missing: created.
    EXPECT_EQ(shownFolder(exe, environment), aside.path);
    DWORD attributes = GetFileAttributesW(aside.path.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    // Removed so that a file of the same name can take its place.
    RemoveDirectoryW(aside.path.c_str());
    // A file of that name: the field stays empty, and in automatic mode Unzip refuses and the dialog stays.
    ASSERT_NO_FATAL_FAILURE(writeText(aside.path, "kein ordner"));
    EXPECT_EQ(shownFolder(exe, environment), L"");
    // Automatic mode presses Unzip by itself, so the refusal box appears without any handler
    // action.
    std::wstring autoExe = makeSfx(L"ui-folder-windows-auto", L"setup.exe", L"--auto");
    if (HasFatalFailure())
        return;
    std::wstring box;
    EXPECT_EQ(shownFolder(autoExe, environment, &box), L"");
    EXPECT_EQ(box, L"Geen map opgegeven.");
}

// ---- Archiver ----

// Registry values written for one test and removed afterwards.
struct RegistryEntries {
    std::vector<std::pair<HKEY, std::wstring>> created;
    // owned: the key that goes again afterwards, with everything below it.
    void set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
             const std::wstring& owned = L"")
    {
        HKEY h;
        // A failed create returns from set before anything is recorded, so the destructor has
        // nothing to delete for that key.
        ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0L)
            << narrow(key);
        // The size is in bytes and includes the terminator: (characters + 1) × 2.
        RegSetValueExW(h, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)(value.size() + 1) * 2);
        RegCloseKey(h);
        // Without owned, the first component of the path is deleted: for
        // "arklet\shell\open\command" that is "arklet". Later deletions of a tree already removed
        // simply fail.
        created.push_back({root, owned.empty() ? key.substr(0, key.find(L'\\')) : owned});
    }
    ~RegistryEntries()
    {
        for (auto& [root, key] : created)
            RegDeleteTreeW(root, key.c_str());
    }
};

// Passed as its own owned key, so only this entry is deleted, not the whole tree above it.
const wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ArkletUWPHelper.exe";

// The stand-in archiver and helper, copied into a folder of their own.
std::wstring standIns()
{
    // Two copies of one recorder under the names the stub starts. Each writes "<its path>.txt"
    // with its command line on the first line and its working folder on the second, so the
    // record's existence shows which one ran.
    std::wstring tools = scratchFolder(L"ui-archiver-tools");
    CopyFileW(buildProgram(L"record_command_line.exe").c_str(), (tools + L"arklet.exe").c_str(), FALSE);
    CopyFileW(buildProgram(L"record_command_line.exe").c_str(), (tools + L"ArkletUWPHelper.exe").c_str(), FALSE);
    return tools;
}

TEST(Archiver, ClassicAndPackagedReceiveTheStartedFile)
{
    std::wstring tools = standIns();
    // A name with a space checks that the started file's path is quoted.
    std::wstring exe = makeSfx(L"ui-archiver", L"Mijn archief.exe", L"");
    if (HasFatalFailure())
        return;
    std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
    // In the packaged case, the helper receives RunExe, the package-relative executable and the
    // quoted file, joined by this delimiter.
    const std::string delimiter = "{6A41C9E2-57B3-4D08-9F1E-2C8B0D7A3E55}";
    struct Case {
        const char* what;
        bool classic, packaged;
        std::wstring recorder;
        std::string parameters;
    } cases[] = {
        {"classic", true, false, L"arklet.exe", "\"" + narrow(exe) + "\""},
        {"packaged", false, true, L"ArkletUWPHelper.exe",
         "RunExe" + delimiter + "Arklet\\arklet.exe" + delimiter + "\"" + narrow(exe) + "\""},
        {"both: the classic one wins", true, true, L"arklet.exe", "\"" + narrow(exe) + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((tools + L"arklet.exe.txt").c_str());
        DeleteFileW((tools + L"ArkletUWPHelper.exe.txt").c_str());
        RegistryEntries registry;
        // The classic archiver is registered as an open command taking the file as "%1".
        if (c.classic)
            registry.set(HKEY_CLASSES_ROOT, L"arklet\\shell\\open\\command", nullptr,
                         L"\"" + tools + L"arklet.exe\" \"%1\"");
        if (c.packaged) {
            // Skipped: a name of just "AppX", a ProgID of another maker; taken: the third, in any case.
            for (const wchar_t* name : {L"AppX", L"AppXother1", L"appxArklet7"})
                registry.set(HKEY_CLASSES_ROOT, L".akcloud\\OpenWithProgids", name, L"");
            registry.set(HKEY_CLASSES_ROOT, L"AppX\\Application", L"AppUserModelID", L"ArkletComputing.Wrong!App");
            registry.set(HKEY_CLASSES_ROOT, L"AppX\\Shell\\open", L"PackageRelativeExecutable", L"wrong.exe");
            registry.set(HKEY_CLASSES_ROOT, L"AppXother1\\Application", L"AppUserModelID", L"Other.Maker!App");
            registry.set(HKEY_CLASSES_ROOT, L"AppXother1\\Shell\\open", L"PackageRelativeExecutable", L"o.exe");
            registry.set(HKEY_CLASSES_ROOT, L"appxArklet7\\Application", L"AppUserModelID",
                         L"arkletcomputing.Arklet_abc!App");
            registry.set(HKEY_CLASSES_ROOT, L"appxArklet7\\Shell\\open", L"PackageRelativeExecutable",
                         L"Arklet\\arklet.exe");
            // The helper is found through its App Paths entry, registered for the machine.
            registry.set(HKEY_LOCAL_MACHINE, kAppPaths, nullptr, tools + L"ArkletUWPHelper.exe", kAppPaths);
        }
        // Each run presses the archiver button as soon as the main dialog appears.
        RunResult run = runProgram(exe, L"", [](const SeenWindow& w, HWND h) -> int {
            return isMainDialog(w) ? ID_ARCHIVER : defaultAnswer(w, h);
        });
        EXPECT_FALSE(run.timedOut) << narrow(run.describe());
        EXPECT_EQ(run.seen.size(), 1u) << "the dialog ends without a box\n" << narrow(run.describe());
        std::string recorded = waitForText(tools + c.recorder + L".txt");
        ASSERT_FALSE(recorded.empty()) << narrow(run.describe());
        // The record is split at its first newline; the folder part keeps its own trailing
        // newline, hence the "\n" in the expectation.
        std::string commandLine = recorded.substr(0, recorded.find('\n'));
        std::string directory = recorded.substr(recorded.find('\n') + 1);
        size_t at = commandLine.find(c.parameters);
        EXPECT_NE(at, std::string::npos) << commandLine;
        // The parameters must end the command line, whatever precedes them.
        if (at != std::string::npos)
            EXPECT_EQ(commandLine.substr(at), c.parameters) << "the parameters end the command line";
        EXPECT_EQ(directory, narrow(folder) + "\n") << "started in the archive's folder";
    }
}

// The helper runs in the started file's folder; a file of its name put there must never run. Only the full
// path registered under App Paths (machine-wide, else for the user) is started.
TEST(Archiver, HelperOnlyByItsRegisteredFullPath)
{
    std::wstring tools = standIns();
    std::wstring exe = makeSfx(L"ui-archiver-planted", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    // A recorder copy under the helper's name, beside the executable, where the stub runs.
    std::wstring planted = exe.substr(0, exe.rfind(L'\\') + 1) + L"ArkletUWPHelper.exe";
    ASSERT_TRUE(CopyFileW(buildProgram(L"record_command_line.exe").c_str(), planted.c_str(), FALSE));
    const std::wstring helper = tools + L"ArkletUWPHelper.exe";
    struct Case {
        const char* what;
        HKEY root; // where the helper's path is registered; null: nowhere
        std::wstring value;
        bool runs; // the registered helper runs; otherwise message 1038
    } cases[] = {
        {"nothing registered", nullptr, L"", false},
        {"registered for the machine", HKEY_LOCAL_MACHINE, helper, true},
        {"registered for the user, quoted", HKEY_CURRENT_USER, L"\"" + helper + L"\"", true},
        {"a bare name", HKEY_LOCAL_MACHINE, L"ArkletUWPHelper.exe", false},
        {"a file that is not there", HKEY_LOCAL_MACHINE, tools + L"missing.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((helper + L".txt").c_str());
        DeleteFileW((planted + L".txt").c_str());
        RegistryEntries registry;
        // The packaged registration is the same in every case; only the App Paths entry varies.
        registry.set(HKEY_CLASSES_ROOT, L".akcloud\\OpenWithProgids", L"AppXArklet1", L"");
        registry.set(HKEY_CLASSES_ROOT, L"AppXArklet1\\Application", L"AppUserModelID",
                     L"ArkletComputing.Arklet_abc!App");
        registry.set(HKEY_CLASSES_ROOT, L"AppXArklet1\\Shell\\open", L"PackageRelativeExecutable",
                     L"Arklet\\arklet.exe");
        if (c.root)
            registry.set(c.root, kAppPaths, nullptr, c.value, kAppPaths);
        HWND main = nullptr;
        RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
            if (isMainDialog(w)) {
                main = h;
                return ID_ARCHIVER;
            }
            // Message 1038 is closed, then the dialog, which stays: both requests wait in its queue in turn.
            EXPECT_EQ(w.text, kArchiverMissing);
            PostMessageW(h, WM_COMMAND, IDOK, 0);
            post(main, IDCANCEL);
            return 0;
        });
        EXPECT_FALSE(run.timedOut) << narrow(run.describe());
        // No box when the registered helper ran; otherwise exactly the not-installed box.
        EXPECT_EQ(countBoxes(run), c.runs ? 0 : 1) << narrow(run.describe());
        if (c.runs)
            EXPECT_NE(waitForText(helper + L".txt").find("RunExe"), std::string::npos) << narrow(run.describe());
        EXPECT_FALSE(exists(planted + L".txt")) << "the file beside the started one ran";
    }
}

TEST(Archiver, NotInstalledShowsTheMessageAndTheDialogStays)
{
    // No registry entries are written, so the button finds no archiver to start.
    std::wstring exe = makeSfx(L"ui-archiver-missing", L"setup.exe", L"");
    if (HasFatalFailure())
        return;
    HWND main = nullptr;
    RunResult run = runProgram(exe, L"", [&](const SeenWindow& w, HWND h) -> int {
        if (isMainDialog(w)) {
            main = h;
            return ID_ARCHIVER;
        }
        EXPECT_EQ(w.text, kArchiverMissing);
        EXPECT_EQ(w.buttons(), std::vector<int>{IDOK});
        PostMessageW(h, WM_COMMAND, IDOK, 0);
        // The short wait lets the box close before the dialog is checked.
        Sleep(200);
        EXPECT_TRUE(IsWindowVisible(main));
        post(main, IDCANCEL);
        return 0;
    });
    EXPECT_FALSE(run.timedOut) << narrow(run.describe());
    // Exactly one box: the message, with the dialog staying open.
    EXPECT_EQ(countBoxes(run), 1) << narrow(run.describe());
}

TEST(Archiver, ShiftHeldAndSpannedSets)
{
    // runArchiver inside this program (no private copy: the path is programPath as it stands).
    std::wstring tools = standIns();
    RegistryEntries registry;
    // The classic archiver is registered for every case, so a missing record in the shift case
    // comes from the shift key alone.
    registry.set(HKEY_CLASSES_ROOT, L"arklet\\shell\\open\\command", nullptr, L"\"" + tools + L"arklet.exe\" \"%1\"");
    std::wstring self = buildProgram(L"ui_test.exe");
    struct Case {
        const char* what;
        const wchar_t* arguments; // shift flags path
        DWORD result;
        const char* parameters;  // null: no archiver started
    } cases[] = {
        {"shift held", L" --child=archiver 1 0 C:\\Set\\Backup.exe", 0, nullptr},
        {"spanned with .ZIP volumes", L" --child=archiver 0 4096 C:\\Set\\Backup.exe", 1, "\"C:\\Set\\Backup.zip\""},
        {"spanned with .EXE volumes", L" --child=archiver 0 36864 C:\\Set\\Backup.exe", 1, "\"C:\\Set\\Backup.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((tools + L"arklet.exe.txt").c_str());
        // No handler is given, so runProgram answers any window its own way.
        RunResult run = runProgram(self, c.arguments);
        EXPECT_EQ(run.exitCode, c.result) << narrow(run.describe());
        // When an archiver is expected, its record is waited for. Otherwise the file was deleted
        // above and is read at once, expecting nothing.
        std::string recorded = c.parameters ? waitForText(tools + L"arklet.exe.txt") : readText(tools + L"arklet.exe.txt");
        if (!c.parameters) {
            // With shift held, runArchiver returns false without starting anything and the
            // not-installed message is shown.
            ASSERT_EQ(run.seen.size(), 1u) << narrow(run.describe());
            EXPECT_EQ(run.seen[0].text, kArchiverMissing);
            EXPECT_TRUE(recorded.empty()) << recorded;
        } else {
            EXPECT_EQ(run.seen.size(), 0u) << narrow(run.describe());
            EXPECT_NE(recorded.find(std::string(c.parameters) + "\n"), std::string::npos) << recorded;
        }
    }
}

} // namespace

// Child roles.
static int runChild(const std::string& role, int argc, char** argv)
{
    if (role == "password") {
        // The stored password before: "eerder". Exit code: the dialog's result.
        entryEncrypted = 1;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
        storedPassword = (char*)GlobalLock(block);
        strcpy(storedPassword, "eerder");
        INT_PTR result = promptForPassword();
        // Report the stored password through a file beside this program for the printing role.
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // After the prompt, storedPassword may be null; the report then reads "(null)".
        writeText(std::wstring(self) + L".password.txt", storedPassword ? storedPassword : "(null)");
        return (int)result;
    }
    // argv[2] is the shift state, argv[3] the flags, argv[4] the program path, so at least five
    // arguments are needed.
    if (role == "archiver" && argc > 4) {
        BYTE keys[256];
        GetKeyboardState(keys);
        // The high bit 0x80 marks a key as down. SetKeyboardState changes this thread's state,
        // which the stub then reads.
        keys[VK_SHIFT] = atoi(argv[2]) ? 0x80 : 0;
        SetKeyboardState(keys);
        parameterBlock.flags = (uint32_t)atoi(argv[3]);
        // The ANSI path becomes the wide programPath, limited to PATH_UNITS characters.
        MultiByteToWideChar(CP_ACP, 0, argv[4], -1, programPath, PATH_UNITS);
        return runArchiver() ? 1 : 0;
    }
    // 3 marks an unknown role or too few arguments.
    return 3;
}

int main(int argc, char** argv)
{
    // The stub's resources are linked into this program, so its own module handle is what the
    // stub's code uses to load them.
    instanceHandle = GetModuleHandleW(nullptr);
    // The child prefix is 8 characters. It is checked before InitGoogleTest, so gtest never parses
    // a child's arguments.
    if (argc > 1 && strncmp(argv[1], "--child=", 8) == 0)
        return runChild(argv[1] + 8, argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
