// The stub's texts in other languages (--language):
//   - the translations the tool carries hold every text of the Dutch string table, with the same
//     placeholders in the same order, keywords and switch names unchanged, and within the buffers the stub
//     formats them into; their dialogs have the Dutch controls (ids, classes, styles), access keys where
//     the Dutch ones have them and none twice, and every control inside its dialog;
//   - a file built without --language or with --language nl keeps the stub byte for byte; one language
//     replaces the Dutch texts and dialogs, auto adds the three beside them; the version resource follows;
//     bad values and a stub with a text the tool cannot translate are refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "builder/cli/build_options.h"
#include "builder/pe/compiled_resources.h"
#include "builder/pe/resource_report.h"
#include "builder/pe/text_languages.h"
#include "builder/unicode_text.h"
#include "installer_fixture.h"
#include "startup/message_ids.h"

extern const uint8_t dutchResources[];
extern const size_t dutchResourcesSize;

using namespace installer_fixture;

namespace {

const std::vector<Resource>& dutch()
{
    static const std::vector<Resource> resources = parseCompiledResources(dutchResources, dutchResourcesSize);
    return resources;
}

std::string utf8(const std::u16string& text)
{
    return utf16ToUtf8(text);
}

// The conversions of the stub's formatter, "%%" among them, in order.
std::vector<std::string> placeholders(const std::string& text)
{
    static const std::regex conversion("%(%|[-+ #0]*[0-9]*(\\.[0-9]+)?[lh]?[a-zA-Z])");
    std::vector<std::string> found;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), conversion); m != std::sregex_iterator(); ++m)
        found.push_back(m->str());
    return found;
}

size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

// A dialog template (DLGTEMPLATEEX) as far as the tests look: its size and its controls.
struct Control {
    uint32_t id, style;
    int x, y, cx, cy;
    std::u16string className, title;
};
struct Dialog {
    int cx = 0, cy = 0;
    std::u16string caption;
    std::vector<Control> controls;
};

// Format notes: u16 version 1, u16 0xFFFF, u32 help id, u32 extended style, u32 style, u16 control count,
// i16 x, y, cx, cy, then menu, class (each 0, or 0xFFFF and a u16, or a string) and the caption (a
// string); with DS_SETFONT u16 point size, u16 weight, u8 italic, u8 character set and the face name.
// Each control starts on a 4-byte boundary: u32 help id, u32 extended style, u32 style, i16 x, y, cx, cy,
// u32 id, class and title (as above; class 0x0080 is a button, 0x0082 a static, 0x0081 an edit field),
// u16 byte count of creation data and the data.
Dialog parseDialog(const std::vector<uint8_t>& d)
{
    size_t at = 0;
    auto u16 = [&]() {
        if (at + 2 > d.size())
            throw std::runtime_error("dialog cut short");
        uint16_t v = readLe16(&d[at]);
        at += 2;
        return v;
    };
    auto u32 = [&]() { return (uint32_t)u16() | (uint32_t)u16() << 16; };
    auto nameOrNumber = [&]() {
        std::u16string s;
        uint16_t first = u16();
        if (first == 0xFFFF) {
            static const std::map<uint16_t, std::u16string> classes = {
                {0x80, u"BUTTON"}, {0x81, u"EDIT"}, {0x82, u"STATIC"}};
            uint16_t n = u16();
            return classes.count(n) ? classes.at(n) : u"#" + std::u16string(1, (char16_t)n);
        }
        for (uint16_t c = first; c != 0; c = u16())
            s.push_back((char16_t)c);
        return s;
    };
    Dialog dialog;
    EXPECT_EQ(u16(), 1);
    EXPECT_EQ(u16(), 0xFFFF);
    u32();
    u32();
    uint32_t style = u32();
    uint16_t items = u16();
    u16();
    u16();
    dialog.cx = (int16_t)u16();
    dialog.cy = (int16_t)u16();
    nameOrNumber();
    nameOrNumber();
    dialog.caption = nameOrNumber();
    if (style & 0x40) { // DS_SETFONT
        u16();
        u16();
        u16();
        nameOrNumber();
    }
    for (uint16_t i = 0; i < items; i++) {
        at = (at + 3) & ~(size_t)3;
        Control c;
        u32();
        u32();
        c.style = u32();
        c.x = (int16_t)u16();
        c.y = (int16_t)u16();
        c.cx = (int16_t)u16();
        c.cy = (int16_t)u16();
        c.id = u32();
        c.className = nameOrNumber();
        for (char16_t& ch : c.className)
            ch = (char16_t)towupper(ch);
        c.title = nameOrNumber();
        at += u16();
        dialog.controls.push_back(c);
    }
    return dialog;
}

const Resource* find(const std::vector<Resource>& resources, uint16_t type, uint16_t name, uint16_t language)
{
    for (const Resource& r : resources)
        if (r.type.isNumber(type) && r.name.isNumber(name) && r.language == language)
            return &r;
    return nullptr;
}

std::set<uint16_t> languagesOf(const std::vector<Resource>& resources, uint16_t type)
{
    std::set<uint16_t> found;
    for (const Resource& r : resources)
        if (r.type.isNumber(type))
            found.insert(r.language);
    return found;
}

const struct {
    const char* code;
    uint16_t id;
} translated[] = {{"en", LANGUAGE_ENGLISH}, {"de", LANGUAGE_GERMAN}, {"fr", LANGUAGE_FRENCH}};

} // namespace

TEST(Translations, HoldEveryDutchTextWithItsPlaceholdersAndKeywords)
{
    const std::map<uint16_t, std::u16string> nl = stringTable(dutch(), LANGUAGE_DUTCH);
    ASSERT_GT(nl.size(), 70u);
    // Texts the program compares with or uses as names, and the product's names: the same in every language.
    const std::set<uint16_t> unchanged = {IDS_NOAUTO, IDS_AUTO, IDS_BACKSLASH_TEMP, IDS_TEMP_ASSIGN, IDS_PRODUCT,
                                          IDS_TMP_ASSIGN, IDS_TEMP, IDS_CAPTION, IDS_REPORT_NT, IDS_REPORT_WIN32S,
                                          IDS_REPORT_WIN9X};
    // Switches that command_line.cpp reads, and the names of variables and formats that the texts name.
    const char* const keywords[] = {"/AUTO", "/NOAUTO", "\n/S ", "/SILENT", "/OVERWRITE", "/NOOVERWRITE", "/LOG=",
                                    "/PASSWORD-FILE=", "-info", "/?", "TMP", "TEMP", "UTF-8", "Arklet", "\t"};
    // Texts formatted into fixed buffers, with the longest argument each may get: the status line (290
    // units) takes a file name of up to 259, the report's formats are copied into 120 units, and the
    // messages of 500 units take a path of up to 259 (and two numbers of up to 10 digits).
    const struct {
        uint16_t id;
        size_t capacity, arguments;
    } bounded[] = {
        {IDS_EXTRACTING, 290, 259}, {IDS_REPORT_DATE, 120, 0}, {IDS_REPORT_MODULE, 120, 0},
        {IDS_REPORT_VERSION, 120, 0}, {IDS_REPORT_NT, 120, 0}, {IDS_REPORT_WIN9X, 120, 0},
        {IDS_REPORT_MEMORY_LOAD, 120, 0}, {IDS_REPORT_TOTAL_PHYS, 120, 0}, {IDS_REPORT_AVAIL_PHYS, 120, 0},
        {IDS_REPORT_TOTAL_VIRTUAL, 120, 0}, {IDS_REPORT_AVAIL_VIRTUAL, 120, 0}, {IDS_BAD_CRC, 500, 259 + 20},
        {IDS_BAD_AUTHENTICATION, 500, 259}, {IDS_DICTIONARY_TOO_LARGE, 500, 259 + 10}, {IDS_WRITE_ERROR, 500, 259}, {IDS_OVERWRITE, 500, 259},
        {IDS_CANNOT_CREATE_OUTPUT, 500, 259}, {IDS_CANNOT_CREATE_FOLDER, 500, 259},
        {IDS_UNKNOWN_VARIABLE, 500, 63 + 259}, {IDS_INTRO, 500, 27}, {IDS_ABOUT, 500, 5},
        {IDS_SUCCESS, 500, 10}, {IDS_INTERNAL_ERROR, 500, 20},
    };
    for (const auto& language : translated) {
        const std::map<uint16_t, std::u16string> table = stringTable(carriedTranslations(), language.id);
        for (const auto& text : table)
            EXPECT_TRUE(nl.count(text.first)) << language.code << ": text " << text.first << " has no Dutch one";
        for (const auto& text : nl) {
            const std::string where = std::string(language.code) + " text " + std::to_string(text.first);
            auto it = table.find(text.first);
            if (it == table.end()) {
                ADD_FAILURE() << where << " is missing; Dutch: " << utf8(text.second);
                continue;
            }
            const std::string original = utf8(text.second), translation = utf8(it->second);
            EXPECT_EQ(placeholders(translation), placeholders(original)) << where << ": " << translation;
            for (const char* word : keywords)
                EXPECT_EQ(count(translation, word), count(original, word))
                    << where << " \"" << word << "\": " << translation;
            if (unchanged.count(text.first)) {
                EXPECT_EQ(translation, original) << where;
            } else if (original.size() > 12) {
                EXPECT_NE(translation, original) << where << " is not translated";
            }
            EXPECT_EQ(it->second[0] == u'!', text.second[0] == u'!') << where << ": a continuation mark";
        }
        for (const auto& b : bounded) {
            const std::u16string& text = table.at(b.id);
            EXPECT_LT(text.size() + b.arguments, b.capacity) << language.code << " text " << b.id << ": " << utf8(text);
        }
    }
}

TEST(Translations, DialogsHaveTheDutchControlsAndDistinctAccessKeys)
{
    for (uint16_t id : {100, 400}) {
        const Resource* nlResource = find(dutch(), RES_TYPE_DIALOG, id, LANGUAGE_DUTCH);
        ASSERT_NE(nlResource, nullptr) << id;
        const Dialog nl = parseDialog(nlResource->data);
        for (const auto& language : translated) {
            const std::string where = std::string(language.code) + " dialog " + std::to_string(id);
            const Resource* r = find(carriedTranslations(), RES_TYPE_DIALOG, id, language.id);
            ASSERT_NE(r, nullptr) << where;
            const Dialog d = parseDialog(r->data);
            EXPECT_EQ(d.caption.empty(), nl.caption.empty()) << where;
            ASSERT_EQ(d.controls.size(), nl.controls.size()) << where;
            std::set<char16_t> keys;
            for (size_t i = 0; i < d.controls.size(); i++) {
                const Control& c = d.controls[i];
                const Control& n = nl.controls[i];
                const std::string control = where + " control " + std::to_string(c.id) + " " + utf8(c.title);
                EXPECT_EQ(c.id, n.id) << control;
                EXPECT_EQ(c.className, n.className) << control;
                EXPECT_EQ(c.style, n.style) << control;
                EXPECT_EQ(c.title.empty(), n.title.empty()) << control;
                EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.x + c.cx <= d.cx && c.y + c.cy <= d.cy) << control;
                size_t amp = c.title.find(u'&');
                EXPECT_EQ(amp != std::u16string::npos, n.title.find(u'&') != std::u16string::npos) << control;
                if (amp != std::u16string::npos && amp + 1 < c.title.size()) {
                    EXPECT_EQ(c.title.find(u'&', amp + 1), std::u16string::npos) << control;
                    EXPECT_TRUE(keys.insert((char16_t)towlower(c.title[amp + 1])).second)
                        << control << ": its access key is taken";
                }
            }
        }
    }
}

namespace {

// A folder to pack and a stub with the real Dutch texts and dialogs, an icon and a manifest.
struct LanguageInput {
    TempDir dir;
    std::string stub = (dir / "stub.exe").string();
    std::string input = (dir / "in").string();

    LanguageInput(const std::vector<Resource>& extra = {})
    {
        fs::create_directories(dir / "in");
        writeFile(dir / "in" / "leesmij.txt", std::string("lees mij"));
        std::vector<Resource> resources = dutch();
        for (const Resource& r : stubResources())
            if (!r.type.isNumber(RES_TYPE_STRING))
                resources.push_back(r);
        resources.insert(resources.end(), extra.begin(), extra.end());
        writeFile(dir / "stub.exe", withResourceSection(roomyStub(), resources));
    }

    // Builds name from the input with the options; the exit status, the error line in *error.
    int build(const std::string& name, std::vector<std::string> options, std::string* error)
    {
        std::vector<std::string> args = {"--stub", stub, "-o", (dir / name).string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input);
        std::ostringstream out;
        return runTool(args, "", out, error);
    }

    std::vector<uint8_t> output(const std::string& name) { return readFile(dir / name); }
};

} // namespace

TEST(LanguageOption, DutchLeavesTheStubAsItIs)
{
    LanguageInput s;
    std::string error;
    ASSERT_EQ(s.build("plain.exe", {}, &error), 0) << error;
    ASSERT_EQ(s.build("nl.exe", {"--language", "nl"}, &error), 0) << error;
    const std::vector<uint8_t> stub = readFile(s.stub), plain = s.output("plain.exe");
    EXPECT_EQ(s.output("nl.exe"), plain);
    // The stub's resource section is not rewritten: the directory stays where it was, with the same
    // resources in the same order.
    EXPECT_TRUE(std::equal(stub.begin() + RESOURCE_DIRECTORY, stub.begin() + RESOURCE_DIRECTORY + 8,
                           plain.begin() + RESOURCE_DIRECTORY));
    const std::vector<Resource> before = readResources(stub), after = readResources(plain);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_TRUE(after[i].type == before[i].type && after[i].name == before[i].name) << i;
        EXPECT_EQ(after[i].language, before[i].language) << i;
        EXPECT_EQ(after[i].data, before[i].data) << i;
    }
    // With a change of resources, nl adds none of its own.
    ASSERT_EQ(s.build("icon.exe", {"--admin"}, &error), 0) << error;
    ASSERT_EQ(s.build("icon-nl.exe", {"--language", "nl", "--admin"}, &error), 0) << error;
    EXPECT_EQ(s.output("icon-nl.exe"), s.output("icon.exe"));
    std::ostringstream report;
    EXPECT_EQ(runTool({"--inspect", (s.dir / "nl.exe").string()}, "", report, &error), 0) << error;
    EXPECT_NE(report.str().find("  texts: nl\n"), std::string::npos) << report.str();
}

TEST(LanguageOption, OneLanguageReplacesTheDutchTextsAndAutoAddsThemAll)
{
    LanguageInput s;
    const std::vector<Resource>& carried = carriedTranslations();
    const struct {
        const char* code;
        std::set<uint16_t> languages;
        const char* versionTable;
    } cases[] = {
        {"en", {LANGUAGE_ENGLISH}, "040904B0"},
        {"de", {LANGUAGE_GERMAN}, "040704B0"},
        {"fr", {LANGUAGE_FRENCH}, "040C04B0"},
        {"auto", {LANGUAGE_DUTCH, LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH}, "000004B0"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string name = std::string(c.code) + ".exe";
        ASSERT_EQ(s.build(name, {"--language", c.code, "--version-info", "FileVersion=1.2"}, &error), 0) << error;
        const std::vector<Resource> resources = readResources(s.output(name));
        EXPECT_EQ(languagesOf(resources, RES_TYPE_STRING), c.languages) << c.code;
        EXPECT_EQ(languagesOf(resources, RES_TYPE_DIALOG), c.languages) << c.code;
        for (const Resource& r : resources) {
            if (!r.type.isNumber(RES_TYPE_STRING) && !r.type.isNumber(RES_TYPE_DIALOG))
                continue;
            const Resource* from = r.language == LANGUAGE_DUTCH ? find(dutch(), r.type.id, r.name.id, r.language)
                                                                : find(carried, r.type.id, r.name.id, r.language);
            ASSERT_NE(from, nullptr) << c.code << ": type " << r.type.id << " name " << r.name.id;
            EXPECT_EQ(r.data, from->data) << c.code << ": type " << r.type.id << " name " << r.name.id;
        }
        std::ostringstream report;
        EXPECT_EQ(runTool({"--inspect", (s.dir / name).string()}, "", report, &error), 0) << error;
        const std::string texts = c.languages.size() == 1
                                      ? std::string("  texts: ") + c.code + "\n"
                                      : "  texts: nl, en, de, fr (chosen by the user's interface language)\n";
        EXPECT_NE(report.str().find(texts), std::string::npos) << report.str();
        // The icon and the manifest stay; the version resource speaks the texts' language.
        EXPECT_FALSE(languagesOf(resources, RES_TYPE_GROUP_ICON).empty()) << c.code;
        EXPECT_FALSE(languagesOf(resources, RES_TYPE_MANIFEST).empty()) << c.code;
        const uint16_t versionId = c.languages.size() == 1 ? *c.languages.begin() : (uint16_t)LANGUAGE_NEUTRAL;
        const Resource* version = find(resources, RES_TYPE_VERSION, 1, versionId);
        ASSERT_NE(version, nullptr) << c.code;
        std::u16string table;
        for (const char* p = c.versionTable; *p; p++)
            table.push_back((char16_t)*p);
        std::vector<uint8_t> key;
        for (char16_t ch : table) {
            key.push_back((uint8_t)ch);
            key.push_back(0);
        }
        EXPECT_NE(std::search(version->data.begin(), version->data.end(), key.begin(), key.end()), version->data.end())
            << c.code << ": no string table " << c.versionTable;
        const uint8_t translation[4] = {(uint8_t)versionId, (uint8_t)(versionId >> 8), 0xB0, 0x04};
        EXPECT_TRUE(std::equal(translation, translation + 4, version->data.end() - 4)) << c.code;
    }
}

TEST(LanguageOption, TheStubsOwnVersionResourceFollowsTheLanguage)
{
    Resource own = resource(id(RES_TYPE_VERSION), id(1), LANGUAGE_DUTCH, "");
    own.data = versionResource(
        parseVersionInfo("FileVersion=0.3.1;ProductName=aksfx;FileDescription=Zelfuitpakkend ZIP-archief"),
        LANGUAGE_DUTCH);
    LanguageInput s({own});
    const struct {
        const char* code;
        uint16_t language;
        const char* description;
    } cases[] = {
        {"nl", LANGUAGE_DUTCH, "Zelfuitpakkend ZIP-archief"},
        {"en", LANGUAGE_ENGLISH, "Self-extracting ZIP archive"},
        {"de", LANGUAGE_GERMAN, "Selbstentpackendes ZIP-Archiv"},
        {"fr", LANGUAGE_FRENCH, "Archive ZIP auto-extractible"},
        {"auto", LANGUAGE_NEUTRAL, "Self-extracting ZIP archive"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string name = std::string(c.code) + "-own.exe";
        ASSERT_EQ(s.build(name, {"--language", c.code}, &error), 0) << error;
        const std::vector<Resource> resources = readResources(s.output(name));
        EXPECT_EQ(languagesOf(resources, RES_TYPE_VERSION), std::set<uint16_t>{c.language}) << c.code;
        const Resource* version = find(resources, RES_TYPE_VERSION, 1, c.language);
        ASSERT_NE(version, nullptr) << c.code;
        VersionInfo info;
        ASSERT_TRUE(readVersionResource(version->data, &info)) << c.code;
        EXPECT_EQ(info.fileVersion[1], 3) << c.code;
        EXPECT_EQ(info.fileVersion[2], 1) << c.code;
        std::map<std::string, std::string> texts;
        for (const auto& t : info.strings)
            texts[utf8(t.first)] = utf8(t.second);
        EXPECT_EQ(texts["FileDescription"], c.description) << c.code;
        EXPECT_EQ(texts["ProductName"], "aksfx") << c.code;
        EXPECT_EQ(texts["FileVersion"], "0.3.1") << c.code;
    }
}

TEST(LanguageOption, RefusesUnknownLanguagesAndTextsItCannotTranslate)
{
    // A stub newer than the tool: a Dutch text (4000, the first of block 251) that no translation holds.
    std::vector<uint8_t> block = {5, 0};
    for (char c : std::string("Nieuw")) {
        block.push_back((uint8_t)c);
        block.push_back(0);
    }
    block.resize(block.size() + 2 * 15, 0); // ids 4001 to 4015: no text
    Resource newer = resource(id(RES_TYPE_STRING), id(251), LANGUAGE_DUTCH, "");
    newer.data = block;
    LanguageInput s({newer});
    const struct {
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {{"--language", "es"}, 2, "--language takes nl, en, de, fr or auto, not \"es\""},
        {{"--language", "EN"}, 2, "not \"EN\""},
        {{"--language"}, 2, "--language needs a value"},
        {{"--language", "de"}, 1, "stub has text 4000, which this tool has no translation of"},
        {{"--language", "auto"}, 1, "stub has text 4000"},
    };
    for (const auto& c : cases) {
        std::string error;
        std::vector<std::string> options = c.options;
        if (options.size() == 1) { // the option last, without its value
            std::vector<std::string> args = {"--stub", s.stub, "-o", (s.dir / "x.exe").string(), s.input, "--language"};
            std::ostringstream out;
            EXPECT_EQ(runTool(args, "", out, &error), c.status) << error;
        } else {
            EXPECT_EQ(s.build("x.exe", options, &error), c.status) << error;
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(s.dir / "x.exe")) << error;
    }
    // Dutch needs no translation.
    std::string error;
    EXPECT_EQ(s.build("x.exe", {"--language", "nl"}, &error), 0) << error;
}
