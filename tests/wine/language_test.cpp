// The language of a file's windows (aksfx-build --language), through real self-extracting files run
// with /AUTO: the main dialog, the password prompt, the overwrite question and the message for a damaged
// entry (a CRC error) in the language the file was built with; with auto, in the user's interface
// language, or Dutch where the file has none in it. ctest runs AutoFollowsTheUserLanguage again under a
// German and a Spanish user language (LC_ALL for the Wine process, which its children inherit; Wine
// takes the user's language from it at every process start) and names the language in
// AKSFX_USER_LANGUAGE, so that a run whose language did not take fails instead of passing unseen.
// A file built without --language, or with --language nl, is the one built before the option existed:
// the stub's resource section stays as it was.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "test_files.h"
#include "ui_driver.h"

namespace {

enum : int { ID_FOLDER = 106, ID_PASSWORD = 402 };

struct Language {
    const wchar_t* code;
    const wchar_t* extractButton; // the main dialog's button 1
    const wchar_t* passwordCaption;
    const wchar_t* overwrite;     // format with the path
    const wchar_t* badCrc;        // format with the path, the computed and the stored CRC-32
};

const Language dutch = {L"nl", L"U&itpakken", L"Arklet Self-Extractor - Wachtwoord",
                        L"Bestand %ls bestaat al. Bestand overschrijven?",
                        L"ZIP beschadigd: bestand %ls: ongeldige CRC %08lx (moet %08lx zijn). Mogelijke oorzaak: "
                        L"bestandsoverdrachtfout."};
const Language english = {L"en", L"&Extract", L"Arklet Self-Extractor - Password",
                          L"File %ls already exists. Overwrite the file?",
                          L"ZIP damaged: file %ls: bad CRC %08lx (should be %08lx). Possible cause: file transfer "
                          L"error."};
const Language german = {L"de", L"Ent&packen", L"Arklet Self-Extractor - Kennwort",
                         L"Die Datei %ls ist bereits vorhanden. Datei \u00fcberschreiben?",
                         L"ZIP besch\u00e4digt: Datei %ls: ung\u00fcltige CRC %08lx (richtig w\u00e4re %08lx). "
                         L"M\u00f6gliche Ursache: Fehler bei der Datei\u00fcbertragung."};
const Language french = {L"fr", L"&Extraire", L"Arklet Self-Extractor - Mot de passe",
                         L"Le fichier %ls existe d\u00e9j\u00e0. Remplacer le fichier ?",
                         L"ZIP endommag\u00e9 : fichier %ls : CRC %08lx non valide (devrait \u00eatre %08lx). Cause "
                         L"possible : erreur de transfert de fichier."};

std::wstring format(const wchar_t* pattern, const std::wstring& path, uint32_t computed = 0, uint32_t stored = 0)
{
    wchar_t text[1000];
    swprintf(text, 1000, pattern, path.c_str(), (unsigned long)computed, (unsigned long)stored);
    return text;
}

const char kOld[] = "oud";
const char kFirst[] = "eerste bestand";
const char kSecond[] = "tweede bestand, waarvan een byte verandert";

// CRC-32 (reflected polynomial 0xEDB88320, register starting at and ending complemented with ~0).
uint32_t crcOf(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A file that asks for a password (any will do: nothing is encrypted) and holds a.txt and b.txt, stored,
// with one byte of b.txt's data changed after the build.
std::wstring damagedFile(const std::wstring& dir, const std::wstring& languageOptions)
{
    CreateDirectoryW((dir + L"in").c_str(), nullptr);
    writeText(dir + L"in\\a.txt", kFirst);
    writeText(dir + L"in\\b.txt", kSecond);
    std::wstring exe = dir + L"setup.exe";
    buildSfx(L"--crc none --store --password-prompt " + languageOptions + L" -o " + quote(exe) + L" "
             + quote(dir + L"in"));
    std::vector<uint8_t> file = readWhole(exe);
    const std::string second = kSecond;
    auto at = std::search(file.begin(), file.end(), second.begin(), second.end());
    EXPECT_NE(at, file.end()) << "b.txt's data";
    if (at == file.end())
        return L"";
    at[0] ^= 0x20;
    writeWhole(exe, file);
    return exe;
}

// Runs the file into a target that holds a.txt: types a password, says yes to the overwrite question and
// checks every window against the language.
void expectLanguage(const std::wstring& exe, const std::wstring& dir, const Language& language)
{
    std::wstring target = dir + L"doel\\";
    CreateDirectoryW(target.c_str(), nullptr);
    writeText(target + L"a.txt", kOld);
    std::vector<std::wstring> seen;
    bool mainDialog = false, prompt = false;
    RunResult run = runProgram(exe, L" /AUTO " + quote(target.substr(0, target.size() - 1)),
                               [&](const SeenWindow& w, HWND h) -> int {
        if (w.hasControl(ID_FOLDER)) {
            mainDialog = true;
            EXPECT_EQ(w.controlText(IDOK), language.extractButton) << narrow(language.code);
            return 0;
        }
        if (w.hasControl(ID_PASSWORD)) {
            prompt = true;
            EXPECT_EQ(w.caption, language.passwordCaption) << narrow(language.code);
            SendMessageTimeoutW(GetDlgItem(h, ID_PASSWORD), WM_SETTEXT, 0, (LPARAM)L"geheim", SMTO_ABORTIFHUNG, 2000,
                                nullptr);
            return IDOK;
        }
        seen.push_back(w.text);
        return w.buttons().size() == 3 ? IDYES : defaultAnswer(w, h);
    });
    ASSERT_FALSE(run.timedOut) << narrow(run.describe());
    EXPECT_TRUE(mainDialog) << narrow(language.code) << "\n" << narrow(run.describe());
    EXPECT_TRUE(prompt) << narrow(language.code) << "\n" << narrow(run.describe());
    std::string damaged = kSecond;
    damaged[0] ^= 0x20;
    const std::vector<std::wstring> expected = {
        format(language.overwrite, target + L"a.txt"),
        format(language.badCrc, target + L"b.txt", crcOf(damaged), crcOf(kSecond)),
    };
    EXPECT_EQ(seen, expected) << narrow(language.code) << "\n" << narrow(run.describe());
    EXPECT_EQ(run.exitCode, 1u) << narrow(language.code);
}

TEST(Languages, EachLanguageShowsItInEveryWindow)
{
    for (const Language* language : {&dutch, &english, &german, &french}) {
        SCOPED_TRACE(narrow(language->code));
        std::wstring dir = scratchFolder(std::wstring(L"language-") + language->code);
        std::wstring exe = damagedFile(dir, std::wstring(L"--language ") + language->code);
        if (HasFatalFailure() || exe.empty())
            return;
        expectLanguage(exe, dir, *language);
    }
}

TEST(Languages, AutoFollowsTheUserLanguage)
{
    const LANGID user = GetUserDefaultUILanguage();
    wchar_t asked[16] = L"";
    GetEnvironmentVariableW(L"AKSFX_USER_LANGUAGE", asked, 16);
    const struct {
        const wchar_t* code;
        WORD primary;
        const Language* shown;
    } users[] = {
        {L"en", LANG_ENGLISH, &english}, {L"de", LANG_GERMAN, &german}, {L"fr", LANG_FRENCH, &french},
        {L"es", LANG_SPANISH, &dutch}, {L"nl", LANG_DUTCH, &dutch},
    };
    const Language* shown = &dutch;
    for (const auto& u : users) {
        if (asked[0] && std::wstring(asked) == u.code) {
            ASSERT_EQ(PRIMARYLANGID(user), u.primary) << "the user language did not take: " << std::hex << user;
        }
        if (PRIMARYLANGID(user) == u.primary)
            shown = u.shown;
    }
    std::wstring dir = scratchFolder(L"language-auto");
    std::wstring exe = damagedFile(dir, L"--language auto");
    if (HasFatalFailure() || exe.empty())
        return;
    printf("user interface language %04x: the file speaks %ls\n", user, shown->code);
    expectLanguage(exe, dir, *shown);
}

// The bytes of a file's resource directory (data directory 2), through its section table; empty when
// there is none.
std::vector<uint8_t> resourceSection(const std::vector<uint8_t>& file)
{
    const size_t directories = dataDirectoriesOffset(file);
    if (directories == 0)
        return {};
    size_t pe = le32(file, 0x3C);
    size_t sections = file[pe + 6] | file[pe + 7] << 8;
    size_t optional = pe + 24, optionalSize = file[pe + 20] | file[pe + 21] << 8;
    uint32_t rva = le32(file, directories + 2 * 8), size = le32(file, directories + 2 * 8 + 4);
    if (rva == 0 || size == 0)
        return {};
    for (size_t s = 0; s < sections; s++) {
        size_t header = optional + optionalSize + 40 * s;
        uint32_t start = le32(file, header + 12), raw = le32(file, header + 20);
        if (rva >= start && rva + size <= start + le32(file, header + 16))
            return std::vector<uint8_t>(file.begin() + raw + (rva - start), file.begin() + raw + (rva - start) + size);
    }
    return {};
}

TEST(Languages, WithoutTheOptionTheStubsResourcesStayAsTheyAre)
{
    std::wstring dir = scratchFolder(L"language-none");
    CreateDirectoryW((dir + L"in").c_str(), nullptr);
    writeText(dir + L"in\\a.txt", kFirst);
    ASSERT_NO_FATAL_FAILURE(buildSfx(L"-o " + quote(dir + L"plain.exe") + L" " + quote(dir + L"in")));
    ASSERT_NO_FATAL_FAILURE(buildSfx(L"--language nl -o " + quote(dir + L"nl.exe") + L" " + quote(dir + L"in")));
    const std::vector<uint8_t> plain = readWhole(dir + L"plain.exe"), stub = readWhole(buildProgram(L"aksfx32.exe"));
    EXPECT_EQ(readWhole(dir + L"nl.exe"), plain);
    const std::vector<uint8_t> section = resourceSection(stub);
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(resourceSection(plain), section);
    // The directory stays where the stub has it.
    const size_t directories = dataDirectoriesOffset(stub);
    ASSERT_NE(directories, 0u);
    EXPECT_EQ(dataDirectoriesOffset(plain), directories);
    EXPECT_EQ(le32(plain, directories + 2 * 8), le32(stub, directories + 2 * 8));
}

} // namespace
