// The language of the stub's texts (--language): the stub holds Dutch texts (string table and dialogs
// 100 and 400, language 1043); the tool carries English, German and French ones (resources/translations)
// and writes them into the stub's resource section in place of the Dutch ones, or beside them for
// --language auto, where the running file picks the user's interface language and falls back to Dutch.
//
// Format notes:
// - RT_STRING resource n (1 to 4096) holds the texts of ids (n - 1) * 16 to (n - 1) * 16 + 15, one after
//   another, each a u16 count of UTF-16 units and the units (no terminator); a missing id counts 0.
// - A language id is the primary language in the low 10 bits and the sublanguage above them: 0x0413
//   Dutch (Netherlands), 0x0409 English (United States), 0x0407 German (Germany), 0x040C French (France).
#ifndef AKSFX_TEXT_LANGUAGES_H
#define AKSFX_TEXT_LANGUAGES_H

#include <stdint.h>
#include <map>
#include <string>
#include <vector>

#include "builder/pe/pe_resources.h"

enum class TextLanguage { Dutch, English, German, French, Automatic };

enum : uint16_t {
    LANGUAGE_NEUTRAL = 0x0000,
    LANGUAGE_DUTCH = 0x0413,
    LANGUAGE_ENGLISH = 0x0409,
    LANGUAGE_GERMAN = 0x0407,
    LANGUAGE_FRENCH = 0x040C,
    RES_TYPE_DIALOG = 5,
};

// "nl", "en", "de", "fr" or "auto"; false for anything else.
bool parseTextLanguage(const std::string& code, TextLanguage* language);
const char* textLanguageCode(TextLanguage language);

// The language id of a file's version resource: the texts' language, and for Automatic, whose file speaks
// the user's language, language neutral.
uint16_t versionLanguage(TextLanguage language);

// The translations the tool carries: string tables and dialogs 100 and 400 in English, German and French.
const std::vector<Resource>& carriedTranslations();

// The texts of the string table of one language in resources: id and text, for every id with a text.
// Throws BuildError for a block whose texts run past its end.
std::map<uint16_t, std::u16string> stringTable(const std::vector<Resource>& resources, uint16_t language);

// The stub's own version resource (one of language 1043) in the texts' language: its language id, string
// table and translation (language neutral for Automatic), and its FileDescription in that language where
// the tool knows the Dutch one (Automatic takes the English). A resource it cannot read stays as it is.
// Dutch changes nothing.
void translateStubVersion(std::vector<Resource>& resources, TextLanguage language);

// Puts the language's texts into the stub's resources: for one language its string table and dialogs
// replace those of every language; for Automatic the three translations join the Dutch texts (replacing
// any the stub had in those languages). Dutch changes nothing. Throws BuildError when the stub has no Dutch
// string table or holds a text that the translations lack (a stub newer than the tool).
void applyTextLanguage(std::vector<Resource>& resources, TextLanguage language);

#endif
