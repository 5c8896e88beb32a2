#include "builder/pe/text_languages.h"

#include <algorithm>

#include "startup/payload_format.h"
#include "builder/build_error.h"
#include "builder/pe/compiled_resources.h"
#include "builder/pe/installer_resources.h"
#include "builder/pe/resource_report.h"

// The .res file made from resources/translations.rc at build time.
extern const uint8_t translationResources[];
extern const size_t translationResourcesSize;

namespace {

struct LanguageEntry {
    const char* code;
    TextLanguage language;
    uint16_t id;
};

const LanguageEntry languages[] = {
    {"nl", TextLanguage::Dutch, LANGUAGE_DUTCH},
    {"en", TextLanguage::English, LANGUAGE_ENGLISH},
    {"de", TextLanguage::German, LANGUAGE_GERMAN},
    {"fr", TextLanguage::French, LANGUAGE_FRENCH},
    {"auto", TextLanguage::Automatic, LANGUAGE_NEUTRAL},
};

const LanguageEntry& entryOf(TextLanguage language)
{
    for (const LanguageEntry& e : languages)
        if (e.language == language)
            return e;
    return languages[0];
}

bool isText(const Resource& r)
{
    return r.type.isNumber(RES_TYPE_STRING) && r.name.text.empty();
}

// Whether r is a dialog that the translations hold too (100, the main dialog, and 400, the password
// prompt).
bool isTranslatedDialog(const Resource& r)
{
    if (!r.type.isNumber(RES_TYPE_DIALOG))
        return false;
    for (const Resource& t : carriedTranslations())
        if (t.type.isNumber(RES_TYPE_DIALOG) && t.name == r.name)
            return true;
    return false;
}

// What the stub's version resource says of it (resources/aksfx32.rc), in the other languages.
const struct {
    const char16_t* dutch;
    const char16_t* english;
    const char16_t* german;
    const char16_t* french;
} descriptions[] = {
    {u"Zelfuitpakkend ZIP-archief", u"Self-extracting ZIP archive", u"Selbstentpackendes ZIP-Archiv",
     u"Archive ZIP auto-extractible"},
};

std::u16string translatedDescription(const std::u16string& dutch, TextLanguage language)
{
    for (const auto& d : descriptions)
        if (dutch == d.dutch)
            return language == TextLanguage::German ? d.german : language == TextLanguage::French ? d.french : d.english;
    return dutch;
}

} // namespace

bool parseTextLanguage(const std::string& code, TextLanguage* language)
{
    for (const LanguageEntry& e : languages)
        if (code == e.code) {
            *language = e.language;
            return true;
        }
    return false;
}

const char* textLanguageCode(TextLanguage language)
{
    return entryOf(language).code;
}

uint16_t versionLanguage(TextLanguage language)
{
    return entryOf(language).id;
}

const std::vector<Resource>& carriedTranslations()
{
    static const std::vector<Resource> translations =
        parseCompiledResources(translationResources, translationResourcesSize);
    return translations;
}

std::map<uint16_t, std::u16string> stringTable(const std::vector<Resource>& resources, uint16_t language)
{
    std::map<uint16_t, std::u16string> table;
    for (const Resource& r : resources) {
        if (!isText(r) || r.language != language)
            continue;
        if (r.name.id == 0 || r.name.id > 4096)
            throw BuildError("string table block " + std::to_string(r.name.id) + " is out of range");
        size_t at = 0;
        for (uint32_t i = 0; i < 16; i++) {
            if (at + 2 > r.data.size()) {
                if (at == r.data.size())
                    break; // the ids after the last one with a text are left out
                throw BuildError("string table block " + std::to_string(r.name.id) + " is damaged");
            }
            size_t units = readLe16(&r.data[at]);
            at += 2;
            if (units > (r.data.size() - at) / 2)
                throw BuildError("string table block " + std::to_string(r.name.id) + " is damaged");
            std::u16string text;
            for (size_t u = 0; u < units; u++)
                text.push_back((char16_t)readLe16(&r.data[at + 2 * u]));
            at += 2 * units;
            if (units > 0)
                table[(uint16_t)((r.name.id - 1) * 16 + i)] = text;
        }
    }
    return table;
}

void translateStubVersion(std::vector<Resource>& resources, TextLanguage language)
{
    if (language == TextLanguage::Dutch)
        return;
    for (Resource& r : resources) {
        VersionInfo info;
        if (!r.type.isNumber(RES_TYPE_VERSION) || r.language != LANGUAGE_DUTCH || !readVersionResource(r.data, &info))
            continue;
        for (auto& s : info.strings)
            if (s.first == u"FileDescription")
                s.second = translatedDescription(s.second, language);
        r.language = versionLanguage(language);
        r.data = versionResource(info, r.language);
    }
}

void applyTextLanguage(std::vector<Resource>& resources, TextLanguage language)
{
    if (language == TextLanguage::Dutch)
        return;
    std::vector<uint16_t> added;
    if (language == TextLanguage::Automatic)
        added = {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH};
    else
        added = {versionLanguage(language)};

    const std::map<uint16_t, std::u16string> dutch = stringTable(resources, LANGUAGE_DUTCH);
    if (dutch.empty())
        throw BuildError("stub has no Dutch string table to put other texts in place of");
    const std::vector<Resource>& translations = carriedTranslations();
    for (uint16_t id : added) {
        const std::map<uint16_t, std::u16string> translated = stringTable(translations, id);
        for (const auto& text : dutch)
            if (!translated.count(text.first))
                throw BuildError("stub has text " + std::to_string(text.first) + ", which this tool has no "
                                 "translation of; use the tool that came with the stub");
    }

    auto replaced = [&](const Resource& r) {
        if (!isText(r) && !isTranslatedDialog(r))
            return false;
        return language != TextLanguage::Automatic
               || std::find(added.begin(), added.end(), r.language) != added.end();
    };
    resources.erase(std::remove_if(resources.begin(), resources.end(), replaced), resources.end());
    for (const Resource& t : translations)
        if (std::find(added.begin(), added.end(), t.language) != added.end())
            resources.push_back(t);
}
