/*
 * Parses aksfx-build's arguments into BuildOptions and runs one of its modes: help or version
 * text, testing or inspecting an existing file, or a build. A build checks that folder-only
 * options fit the input and resolves the password. It refuses any output path that would land on
 * something the build reads, then reads and customises the stub. Next it packs the folder or reads
 * the ZIP archive, and only then writes one file or a spanned set of disk folders. Problems travel
 * as UsageError or BuildError, which runTool turns into a single error line with exit status 2 or
 * 1.
 */
#include "builder/cli/build_options.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "aksfx_version.h"
#include "startup/payload_format.h"
#include "builder/zip/archive_check.h"
#include "builder/build_error.h"
#include "builder/zip/folder_packer.h"
#include "builder/host_files.h"
#include "builder/cli/path_guards.h"
#include "builder/cli/run_program.h"
#include "builder/pe/sfx_check.h"
#include "builder/unicode_text.h"
#include "builder/zip/zip_reader.h"

namespace fs = std::filesystem;

// Spans must stay below this value, 2 GiB; --span refuses anything at or above it.
enum : unsigned long long { OUTPUT_SPAN_LIMIT = 0x80000000ull };

#ifdef _WIN32
// Tells pathWarnings whether this is the Windows build of the tool.
static const bool WINDOWS_TOOL = true;
#else
static const bool WINDOWS_TOOL = false;
#endif

const char* helpText()
{
    return "usage: aksfx-build [options] -o OUTPUT.exe INPUT   INPUT: a .zip file or a folder\n"
           "       aksfx-build --inspect FILE.exe [PASSWORD OPTION]\n"
           "       aksfx-build --test FILE [PASSWORD OPTION]         FILE: a self-extracting file or a .zip\n"
           "       PASSWORD OPTION: --password TEXT, --password-file FILE or --password-env NAME\n"
           "\n"
           "  --stub FILE          stub to use (default: aksfx32.exe beside this tool, else in\n"
           "                       ../share/aksfx/ from this tool's folder, where a package puts it)\n"
           "  --folder TEXT        default target folder (header text 1)\n"
           "  --message TEXT       start-up message (header text 3)\n"
           "  --caption TEXT       caption (header text 4; sets SFXF_HAS_CAPTION)\n"
           "  --info TEXT          build option string shown by -info (header text 5); default: the\n"
           "                       options given, without texts, paths and the password\n"
           "  --auto               SFXF_AUTO: extract without waiting for the user\n"
           "  --overwrite          SFXF_OVERWRITE_DEFAULT: overwrite without asking starts checked\n"
           "  --setup-title        SFXF_SETUP_TITLE\n"
           "  --ask yes-no|ok-cancel   SFXF_STARTUP_ASK (+ SFXF_STARTUP_OKCANCEL) for the start-up message\n"
           "  --password-prompt    SFXF_ASK_PASSWORD (also set when the archive holds an encrypted entry)\n"
           "  --crc after-headers|full|none   range of the header CRC (default after-headers)\n"
           "  --encrypt PASSWORD   folder input: encrypt every file, with AES-256 (AE-2) unless\n"
           "                       --encrypt-method says otherwise; the password is printable ASCII of at\n"
           "                       most 254 characters (the stub reads it in the ANSI code page)\n"
           "  --password-file FILE the password is the first line of FILE (UTF-8; a byte order mark and\n"
           "                       the line end are dropped), so that it shows in no process list: in a\n"
           "                       build it stands for --encrypt PASSWORD, with --test or --inspect for\n"
           "                       --password TEXT\n"
           "  --password-env NAME  the same with the value of the environment variable NAME\n"
           "  --encrypt-method aes256|aes192|aes128|zipcrypto   the encryption of a build with a password\n"
           "                       (default aes256); zipcrypto is the traditional ZIP encryption, which is\n"
           "                       weak: its keys can be recovered from a few known bytes of a file\n"
           "  --method deflate|lzma|store   folder input: how files are compressed (default deflate,\n"
           "                       which every ZIP tool reads; lzma packs smaller but extracts slower, see\n"
           "                       the README); a file that does not shrink is stored\n"
           "  --store              the same as --method store\n"
           "  --exclude PATTERN    folder input: leave out what PATTERN matches, in the style of .gitignore\n"
           "                       ('*' and '?' within a name, '**' across folders, a trailing '/' for\n"
           "                       folders only, a leading or inner '/' anchors at INPUT); repeatable\n"
           "  --follow-links       folder input: pack what symbolic links to places outside INPUT point\n"
           "                       to (without it such links are refused)\n"
           "  --level N            folder input: compression level, 1 (fastest) to 12 (smallest); deflate:\n"
           "                       default 10, a tool built with zlib instead of libdeflate treats 10-12\n"
           "                       as 9; lzma: liblzma's presets 1-9 (default 9), 10-12 its preset 9\n"
           "                       extreme\n"
           "  --span BYTES         write a spanned set for removable disks of BYTES each: one folder per\n"
           "                       disk beside OUTPUT, named by the label the disk must carry\n"
           "                       (\"PKBACK# 001\", ...); OUTPUT must end in .exe\n"
           "  --zip-volumes        with --span: the archive goes into OUTPUT.ZIP files (disk 1 holds the\n"
           "                       program and the first piece); default: OUTPUT.EXE on every disk\n"
           "  --run \"PROGRAM [ARGUMENTS]\"   SFXF_RUN_AFTER: start PROGRAM, a file entry of the archive\n"
           "                       (quoted when its name holds blanks), from the target folder after a run\n"
           "                       that wrote every entry (header text 2): a program (.exe), or an installer\n"
           "                       package (.msi) that the system's msiexec.exe /i installs\n"
           "  --run-wait           with --run: SFXF_RUN_WAIT: wait for the program; its exit code becomes\n"
           "                       the self-extracting file's\n"
           "  --icon FILE.ico      the file's own icon instead of the stub's (1 to 64 images, at most\n"
           "                       16 MiB, each image with bytes of its own)\n"
           "  --version-info \"Key=Text;...\"   a version resource: FileVersion=a.b.c.d (required; also the\n"
           "                       fixed version numbers), ProductVersion (default: FileVersion),\n"
           "                       ProductName, CompanyName, FileDescription, LegalCopyright, Comments, ...\n"
           "  --admin              the manifest asks for administrator rights (requireAdministrator)\n"
           "  --language nl|en|de|fr|auto   the language of the file's dialogs and messages (default nl,\n"
           "                       Dutch); auto: all four, the user's interface language picks one, Dutch\n"
           "                       where none fits\n"
           "  --silent             SFXF_SILENT: run silently by default: no window and no message box\n"
           "  --inspect FILE.exe   print the parameter block, flags, header texts, the start-up checks, the\n"
           "                       entries with their data checked, icon, version resource, execution\n"
           "                       level and signature; exit status 1 when a check fails\n"
           "  --test FILE          decode every entry of FILE and check its size and CRC-32; one line\n"
           "                       per entry and a summary; exit status 1 on any damage\n"
           "  --password TEXT      with --test or --inspect: check encrypted entries with this password\n"
           "                       (without it their data is not checked; AES entries fail on a wrong\n"
           "                       password and on data or an authentication code that was changed)\n"
           "  --version            print the version of this tool\n"
           "\n"
           "Header CRC ranges: after-headers runs from the section table to the archive, so the file can\n"
           "still be signed (signing changes only the checksum and the certificate entry before that range,\n"
           "and appends after the archive). full runs from offset 0 and so covers the PE checksum, which in\n"
           "turn covers the CRC: the tool stores the final checksum before computing the CRC and adds a\n"
           "balancing word after the ZIP end record that keeps the checksum right; such a file cannot be\n"
           "signed afterwards. none stores 0 and the stub checks nothing.\n"
           "\n"
           "SOURCE_DATE_EPOCH (seconds since 1970), when set: files and folders of folder input changed\n"
           "after it are stored with its time, so that the same sources give the same file.\n"
           "\n"
           "Exit status: 0 success, 2 usage error, 1 any other failure.\n";
}

std::string versionLine()
{
    return "aksfx-build " AKSFX_VERSION;
}

// Header texts are kept as UTF-16. Input that is not valid UTF-8 is a usage error that names the
// option.
static std::u16string textArgument(const std::string& option, const std::string& value)
{
    std::u16string text;
    if (!utf8ToUtf16(value, &text))
        throw UsageError(option + " text is not valid UTF-8");
    return text;
}

// Compares byte by byte with ASCII case folding; strings of different lengths never match. Used
// for the .exe ending of a spanned output, so SETUP.EXE and setup.exe both pass.
static bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

// Walks the arguments once, setting options as they come, then checks how they combine. given
// collects each build option used, by name and with keyword values only, so the default info
// string never holds a text, a path or the password. Help and version return before any
// combination check, and --inspect and --test return before the build checks.
BuildOptions parseCommandLine(const std::vector<std::string>& args)
{
    BuildOptions o;
    std::vector<std::string> given; // for the default info string
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Advances i past the value, so a value is never read as an option or as INPUT. An option
        // given last throws instead, for example -o with nothing after it.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            return args[++i];
        };
        // One source of the password, whichever option gives it.
        auto password = [&](PasswordSource source) {
            // Any second source is refused, even the same option twice. passwordFrom keeps the raw
            // argument (the text itself, a file name or a variable name), which resolvePassword
            // later turns into the password.
            if (o.passwordSource != PasswordSource::None)
                throw UsageError("the password is given twice (" + o.passwordOption + " and " + a
                                 + "): use one of --encrypt PASSWORD, --password TEXT, --password-file FILE and "
                                   "--password-env NAME");
            o.passwordOption = a;
            o.passwordFrom = value();
            o.passwordSource = source;
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--inspect") {
            o.inspectPath = value();
        } else if (a == "--test") {
            o.testPath = value();
        } else if (a == "--password") {
            password(PasswordSource::Text);
        } else if (a == "--password-file") {
            password(PasswordSource::File);
            if (o.passwordFrom.empty())
                throw UsageError("--password-file needs a file name");
            // Only the option's name goes into given, never the file name.
            given.push_back(a);
        } else if (a == "--password-env") {
            password(PasswordSource::Environment);
            // An empty name, or one holding '=', is refused as a usage error.
            if (o.passwordFrom.empty() || o.passwordFrom.find('=') != std::string::npos)
                throw UsageError("--password-env takes the name of an environment variable, not \"" + o.passwordFrom
                                 + "\"");
            given.push_back(a);
        } else if (a == "-o") {
            o.output = value();
        } else if (a == "--stub") {
            o.stub = value();
        } else if (a == "--folder") {
            o.folderText = value();
            o.settings.folder = textArgument(a, o.folderText);
            given.push_back(a);
        } else if (a == "--message") {
            o.settings.message = textArgument(a, value());
            given.push_back(a);
        } else if (a == "--caption") {
            o.settings.caption = textArgument(a, value());
            o.settings.flags |= SFXF_HAS_CAPTION;
            given.push_back(a);
        } else if (a == "--info") {
            o.settings.info = textArgument(a, value());
            o.infoGiven = true;
        } else if (a == "--auto") {
            o.settings.flags |= SFXF_AUTO;
            given.push_back(a);
        } else if (a == "--overwrite") {
            o.settings.flags |= SFXF_OVERWRITE_DEFAULT;
            given.push_back(a);
        } else if (a == "--setup-title") {
            o.settings.flags |= SFXF_SETUP_TITLE;
            given.push_back(a);
        } else if (a == "--password-prompt") {
            o.settings.flags |= SFXF_ASK_PASSWORD;
            given.push_back(a);
        } else if (a == "--ask") {
            const std::string& v = value();
            // Both bits are cleared first, so when --ask appears several times the last one wins.
            o.settings.flags &= ~(uint32_t)(SFXF_STARTUP_ASK | SFXF_STARTUP_OKCANCEL);
            if (v == "yes-no")
                o.settings.flags |= SFXF_STARTUP_ASK;
            else if (v == "ok-cancel")
                o.settings.flags |= SFXF_STARTUP_ASK | SFXF_STARTUP_OKCANCEL;
            else
                throw UsageError("--ask takes yes-no or ok-cancel, not \"" + v + "\"");
            given.push_back(a + " " + v);
        } else if (a == "--crc") {
            const std::string& v = value();
            if (v == "after-headers")
                o.settings.crc = CrcRange::AfterHeaders;
            else if (v == "full")
                o.settings.crc = CrcRange::Full;
            else if (v == "none")
                o.settings.crc = CrcRange::None;
            else
                throw UsageError("--crc takes after-headers, full or none, not \"" + v + "\"");
            given.push_back(a + " " + v);
        } else if (a == "--encrypt") {
            password(PasswordSource::Text);
            // An --encrypt text is checked at once; passwords from a file or a variable are
            // checked by resolvePassword after they are read.
            std::string problem = encryptionPasswordProblem(o.passwordFrom);
            if (!problem.empty())
                throw UsageError("--encrypt: " + problem);
            given.push_back(a);
        } else if (a == "--encrypt-method") {
            const std::string& v = value();
            // aesStrength is 3 for AES-256, 2 for AES-192, 1 for AES-128 and 0 for the traditional
            // encryption, which is the value encryptionWarning looks for.
            if (v == "aes256")
                o.aesStrength = 3;
            else if (v == "aes192")
                o.aesStrength = 2;
            else if (v == "aes128")
                o.aesStrength = 1;
            else if (v == "zipcrypto")
                o.aesStrength = 0;
            else
                throw UsageError("--encrypt-method takes aes256, aes192, aes128 or zipcrypto, not \"" + v + "\"");
            o.encryptMethodGiven = true;
            given.push_back(a + " " + v);
        } else if (a == "--store" || a == "--method") {
            // --store stands for --method store. Naming the same method twice is accepted; two
            // different methods are refused in either order.
            const std::string v = a == "--store" ? "store" : value();
            PackMethod method;
            if (!packMethodFromName(v, &method))
                throw UsageError("--method takes deflate, lzma or store, not \"" + v + "\"");
            if (o.methodGiven && method != o.method)
                throw UsageError("--method (or --store) is given twice, for " + std::string(packMethodName(o.method))
                                 + " and for " + v);
            o.method = method;
            o.methodGiven = true;
            given.push_back(a == "--store" ? a : a + " " + v);
        } else if (a == "--level") {
            const std::string& v = value();
            char* end = nullptr;
            // A leading digit is required, so strtol never sees a sign or blanks; without one, end
            // stays null and the value is refused. Trailing characters leave *end non-zero. So "7"
            // gives 7, while "+7", " 7" and "7x" are refused, as is any number outside
            // MIN_DEFLATE_LEVEL..MAX_DEFLATE_LEVEL.
            long n = v.empty() || !isdigit((unsigned char)v[0]) ? 0 : strtol(v.c_str(), &end, 10);
            if (!end || *end || n < MIN_DEFLATE_LEVEL || n > MAX_DEFLATE_LEVEL)
                throw UsageError("--level takes a number from 1 to 12, not \"" + v + "\"");
            o.level = (int)n;
            given.push_back(a + " " + v);
        } else if (a == "--span") {
            const std::string& v = value();
            char* end = nullptr;
            // The same parsing for a byte count. A number too large for strtoull comes back as its
            // maximum, which the limit refuses. So "1457664" passes, while "0", "2147483648" and
            // "99999999999999999999" fail.
            unsigned long long n = v.empty() || v[0] < '0' || v[0] > '9' ? 0 : strtoull(v.c_str(), &end, 10);
            if (!end || *end || n == 0 || n >= OUTPUT_SPAN_LIMIT)
                throw UsageError("--span takes a number of bytes below 2 GiB, not \"" + v + "\"");
            o.span = (uint32_t)n;
            given.push_back(a + " " + v);
        } else if (a == "--zip-volumes") {
            o.zipVolumes = true;
            given.push_back(a);
        } else if (a == "--run") {
            o.settings.runCommand = textArgument(a, value());
            // Called only for its check; the name it returns is not kept.
            runProgramName(o.settings.runCommand); // refuses a text the stub cannot split
            o.settings.flags |= SFXF_RUN_AFTER;
            given.push_back(a);
        } else if (a == "--run-wait") {
            o.settings.flags |= SFXF_RUN_WAIT;
            given.push_back(a);
        } else if (a == "--icon") {
            o.icon = value();
            given.push_back(a);
        } else if (a == "--version-info") {
            o.custom.version = parseVersionInfo(value());
            o.custom.hasVersion = true;
            given.push_back(a);
        } else if (a == "--admin") {
            o.custom.administrator = true;
            given.push_back(a);
        } else if (a == "--language") {
            const std::string& v = value();
            if (!parseTextLanguage(v, &o.custom.language))
                throw UsageError("--language takes nl, en, de, fr or auto, not \"" + v + "\"");
            // nl is what a file has without the option: such a file stays byte for byte the same.
            if (o.custom.language != TextLanguage::Dutch)
                given.push_back(a);
        } else if (a == "--silent") {
            o.settings.flags |= SFXF_SILENT;
            given.push_back(a);
        } else if (a == "--exclude") {
            o.excludes.push_back(parseExcludePattern(value(), hostExcludeStyle()));
            // Every pattern is kept, but given names --exclude only once however often it appears.
            if (o.excludes.size() == 1)
                given.push_back(a);
        } else if (a == "--follow-links") {
            o.followLinks = true;
            given.push_back(a);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (o.help || o.version)
        return o;
    // --inspect FILE and --test FILE take no other option but a password to check with.
    const bool checkingPassword = o.passwordSource != PasswordSource::None && o.passwordOption != "--encrypt";
    const size_t readingArgs = 2 + (checkingPassword ? 2 : 0);
    if (!o.inspectPath.empty() && !o.testPath.empty())
        throw UsageError("--inspect and --test go one at a time");
    if (!o.inspectPath.empty()) {
        if (args.size() != readingArgs)
            throw UsageError("--inspect takes only the file to inspect (and --password, --password-file or --password-env)");
        return o;
    }
    if (!o.testPath.empty()) {
        if (args.size() != readingArgs)
            throw UsageError("--test takes only the file to test (and --password, --password-file or --password-env)");
        return o;
    }
    // --password only serves checking, so a build refuses it.
    if (o.passwordOption == "--password")
        throw UsageError("--password goes with --test or --inspect (--encrypt sets the password of a new file)");
    // Any password source left here is --encrypt, --password-file or --password-env, and each of
    // them makes the build encrypt.
    o.encrypt = o.passwordSource != PasswordSource::None;
    if (o.encryptMethodGiven && !o.encrypt)
        throw UsageError("--encrypt-method needs a password to encrypt with: --encrypt PASSWORD, --password-file FILE "
                         "or --password-env NAME");
    if (positional.size() != 1)
        throw UsageError(positional.empty() ? "no INPUT given" : "more than one INPUT given: " + positional[1]);
    o.input = positional[0];
    if (o.output.empty())
        throw UsageError("no output file given (-o OUTPUT.exe)");
    if (o.zipVolumes && o.span == 0)
        throw UsageError("--zip-volumes needs --span");
    if ((o.settings.flags & SFXF_RUN_WAIT) && !(o.settings.flags & SFXF_RUN_AFTER))
        throw UsageError("--run-wait needs --run");
    if (o.span != 0) {
        // Only the file name is checked: it needs at least one character before an .exe ending in
        // any case, so a.exe passes and .exe does not.
        std::string name = pathToUtf8(pathFromUtf8(o.output).filename());
        if (name.size() < 5 || !equalsIgnoringCase(name.substr(name.size() - 4), ".exe"))
            throw UsageError("with --span the output must be a program ending in .exe, not \"" + name + "\"");
    }
    // The default info string joins given with single blanks: --auto followed by --crc full gives
    // "--auto --crc full".
    if (!o.infoGiven) {
        std::string info;
        for (const std::string& g : given)
            info += (info.empty() ? "" : " ") + g;
        o.settings.info = textArgument("--info", info);
    }
    // The header is built only to check the texts; it is not kept.
    buildSfxHeader(o.settings); // refuses over-long texts as usage errors
    return o;
}

// Returns an empty string for a usable password, else the reason it cannot be used. Each byte must
// lie in 0x20 to 0x7E, so a blank passes but a tab or any byte of a multibyte UTF-8 character
// fails. The length is limited to MAX_PASSWORD_CHARS.
std::string encryptionPasswordProblem(const std::string& password)
{
    if (password.empty())
        return "the password is empty";
    if (password.size() > MAX_PASSWORD_CHARS)
        return "the password is longer than 254 characters, the most the self-extracting file takes";
    for (char c : password)
        if ((uint8_t)c < 0x20 || (uint8_t)c >= 0x7F)
            return "the password must be printable ASCII (the stub reads it in the ANSI code page)";
    return "";
}

// Drops a leading UTF-8 byte order mark, cuts at the first line feed and removes carriage returns
// from the end; blanks are kept. "pw\r\nnext" gives "pw", and bytes with no line feed are kept
// whole.
std::string passwordFromFileStart(const std::vector<uint8_t>& start)
{
    std::string line(start.begin(), start.end());
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

enum : size_t { PASSWORD_FILE_READ = 4096 }; // what is read of a password file: its first line must end in it

// Fills o->password from its source. A file is read no further than PASSWORD_FILE_READ bytes; when
// that many arrive with no line feed, the first line counts as too long, which also refuses a
// 4096-byte file that has no line end. A variable that is not set and one that is empty give
// different errors. The printable-ASCII rule applies only to an encrypted build; --test and
// --inspect use any password as it is.
void resolvePassword(BuildOptions* o)
{
    // The option and its argument, put in front of messages. The Text case returns before any use,
    // so a password given as text never appears in a message; an --encrypt text was already
    // checked while parsing.
    const std::string source = o->passwordOption + " " + o->passwordFrom;
    switch (o->passwordSource) {
    case PasswordSource::None:
        return;
    case PasswordSource::Text:
        o->password = o->passwordFrom;
        return;
    case PasswordSource::File: {
        std::vector<uint8_t> start;
        try {
            start = readFileStart(pathFromUtf8(o->passwordFrom), PASSWORD_FILE_READ);
        } catch (const BuildError& e) {
            // The read error keeps its own text, with the option's name in front.
            throw BuildError("--password-file: " + std::string(e.what()));
        }
        if (start.size() == PASSWORD_FILE_READ && std::find(start.begin(), start.end(), '\n') == start.end())
            throw BuildError(source + ": the first line is longer than " + std::to_string(PASSWORD_FILE_READ - 1)
                             + " bytes");
        o->password = passwordFromFileStart(start);
        if (o->password.empty())
            throw BuildError(source + ": the first line, which holds the password, is empty");
        break;
    }
    case PasswordSource::Environment:
        if (!environmentValue(o->passwordFrom, &o->password))
            throw BuildError(source + ": the environment variable " + o->passwordFrom + " is not set");
        if (o->password.empty())
            throw BuildError(source + ": the environment variable " + o->passwordFrom + " is empty");
        break;
    }
    if (o->encrypt) {
        std::string problem = encryptionPasswordProblem(o->password);
        if (!problem.empty())
            throw BuildError(source + ": " + problem);
    }
}

// Warns only for an encrypted build that uses the traditional encryption.
std::string encryptionWarning(const BuildOptions& o)
{
    if (!o.encrypt || o.aesStrength != 0)
        return "";
    return "the traditional ZIP encryption (--encrypt-method zipcrypto) is weak: its keys can be recovered from a "
           "few known bytes of a file; aes256, the default, is not";
}

// Three digits with leading zeros: disk 7 gives "PKBACK# 007" and disk 12 gives "PKBACK# 012".
std::string diskLabel(uint32_t disk)
{
    char label[16];
    snprintf(label, sizeof label, "PKBACK# %03u", disk);
    return label;
}

// Replaces the last four characters, the .exe that parseCommandLine requires with --span. The new
// ending is lower case only when the old one was exactly "exe": Setup.exe gives Setup.zip, while
// SETUP.EXE and Setup.Exe both end in .ZIP.
std::string zipVolumeName(const std::string& programName)
{
    std::string stem = programName.substr(0, programName.size() - 4);
    bool lower = programName.compare(programName.size() - 3, 3, "exe") == 0;
    return stem + (lower ? ".zip" : ".ZIP");
}

// A file the build reads besides its input: the stub, the icon, the password file.
struct FileTheBuildReads {
    std::string what; // "the stub stub.exe" and the like, for the message
    fs::path path;
};

// What the tool reads from, resolved, so that nothing it writes lands in it.
struct InputGuard {
    std::string given; // as on the command line
    // True when INPUT is a directory, which is packed; false for a ZIP file.
    bool folder;
    fs::path real;     // empty when the input cannot be resolved (reading it fails later)
    std::vector<FileTheBuildReads> alsoRead; // filled in once the stub's place is known
};

// Whether target (which need not exist) is the file at path: by identity, not by spelling, so another
// name for it (a hard link, a symbolic link, "./" or "..") counts.
static bool isSameFile(const fs::path& target, const fs::path& path)
{
    // Either test is enough. With the error_code overload, fs::equivalent returns false instead of
    // throwing, as happens when target does not exist yet.
    std::error_code error;
    return resolvedPath(target) == resolvedPath(path) || fs::equivalent(target, path, error);
}

// Refuses to write target into the folder being packed (the next build would pack the result, and the
// file may replace one of the folder's own), over the input archive itself, or over another file the
// build reads (the stub given with --stub may be the only copy at hand). Links on either side are
// resolved, a link at target included: writing would go where it points.
static void refuseWritingIntoInput(const fs::path& target, const std::string& output, const InputGuard& input)
{
    // Messages name the output itself, or a disk file together with the output it belongs to.
    const std::string what = pathToUtf8(target) == output ? output : pathToUtf8(target) + " (a disk of " + output + ")";
    for (const FileTheBuildReads& read : input.alsoRead)
        if (isSameFile(target, read.path))
            throw BuildError("refusing to write " + what + ": it is " + read.what + " itself");
    // An input that could not be resolved is checked no further; only the other read files have
    // been compared.
    if (input.real.empty())
        return;
    const fs::path resolved = resolvedPath(target);
    if (input.folder) {
        // For folder input the folder that receives the file is compared, so writing anywhere
        // under the input folder, at any depth, is refused. The comparison follows the host's case
        // rule.
        if (pathLiesWithin(resolved.parent_path(), input.real, hostIgnoresCase()))
            throw BuildError("refusing to write " + what + " inside the folder being packed, " + input.given
                             + " (write it elsewhere)");
        return;
    }
    std::error_code error;
    // An archive input is compared by resolved path and by file identity.
    if (resolved == input.real || fs::equivalent(target, input.real, error))
        throw BuildError("refusing to write " + what + ": it is the input archive " + input.given + " itself");
}

// One folder per disk beside the output, each named by its label, holding that disk's files. Nothing is
// written before every file's place has been checked against the input.
static void writeSpannedSet(const fs::path& output, const SpannedSet& set, bool zipVolumes, const InputGuard& input)
{
    const fs::path folder = output.parent_path();
    const std::string programName = pathToUtf8(output.filename());
    const std::string volumeName = zipVolumes ? zipVolumeName(programName) : programName;
    // First pass: both file names on every disk are checked before anything is written. Without
    // --zip-volumes the two names are the same.
    for (size_t i = 0; i < set.volumes.size(); i++) {
        fs::path disk = folder / pathFromUtf8(diskLabel((uint32_t)i + 1));
        refuseWritingIntoInput(disk / pathFromUtf8(programName), pathToUtf8(output), input);
        refuseWritingIntoInput(disk / pathFromUtf8(volumeName), pathToUtf8(output), input);
    }
    // Second pass: writing. create_directories accepts a folder that already exists.
    for (size_t i = 0; i < set.volumes.size(); i++) {
        fs::path disk = folder / pathFromUtf8(diskLabel((uint32_t)i + 1));
        std::error_code error;
        fs::create_directories(disk, error);
        if (error)
            throw BuildError("cannot create " + pathToUtf8(disk) + ": " + error.message());
        // With --zip-volumes, disk 1 also gets the program; otherwise each disk's volume carries
        // the program's name.
        if (i == 0 && zipVolumes)
            writeWholeFile(disk / pathFromUtf8(programName), set.program);
        writeWholeFile(disk / pathFromUtf8(volumeName), set.volumes[i]);
    }
}

// The stub with the icon, version resource and manifest the options ask for.
static std::vector<uint8_t> customisedStub(const BuildOptions& o, const fs::path& stubPath,
                                           const std::vector<uint8_t>& stub)
{
    // A copy, so the icon can be added without changing o.
    StubCustomisation custom = o.custom;
    if (!o.icon.empty()) {
        // One byte more than the limit is read, so a file over the limit arrives longer than the
        // limit instead of cut down to an acceptable size.
        std::vector<uint8_t> iconFile = readFileStart(pathFromUtf8(o.icon), ICON_MAX_FILE_BYTES + 1);
        try {
            custom.icon = parseIconFile(iconFile);
        } catch (const BuildError& e) {
            throw BuildError(o.icon + ": " + e.what());
        }
    }
    // When no customisation is asked for, the stub goes out unchanged.
    if (!custom.any())
        return stub;
    try {
        return customiseStub(stub, custom);
    } catch (const UsageError&) {
        throw;
    } catch (const BuildError& e) {
        std::string what = e.what();
        if (what.compare(0, 4, "stub") == 0)
            throw BuildError(pathToUtf8(stubPath) + ": " + what);
        throw;
    }
}

// The tool's own folder first, then ../share/aksfx beside it, normalised: a tool in /usr/bin gives
// /usr/share/aksfx/aksfx32.exe. With an empty toolFolder only the bare name is returned, which is
// relative to the current folder.
std::vector<fs::path> defaultStubPlaces(const std::string& toolFolder)
{
    const fs::path folder = pathFromUtf8(toolFolder);
    std::vector<fs::path> places{folder / "aksfx32.exe"};
    if (!toolFolder.empty())
        places.push_back((folder / ".." / "share" / "aksfx" / "aksfx32.exe").lexically_normal());
    return places;
}

// The stub's bytes and, in *stubPath, where they came from: --stub, or the first default place that
// exists (one that exists but cannot be read is reported, not passed over).
static std::vector<uint8_t> readStub(const BuildOptions& o, const std::string& toolFolder, fs::path* stubPath)
{
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!o.stub.empty()) {
        *stubPath = pathFromUtf8(o.stub);
        if (tryReadWholeFile(*stubPath, &bytes, &reason))
            return bytes;
        throw BuildError("cannot read the stub (aksfx32.exe) given with --stub, " + pathToUtf8(*stubPath) + ": "
                         + reason + "; --stub FILE names another");
    }
    // Without --stub: the first place that exists, else the first place, so that the read below
    // reports why it fails.
    const std::vector<fs::path> places = defaultStubPlaces(toolFolder);
    *stubPath = places[0];
    for (const fs::path& place : places) {
        std::error_code error;
        if (fs::exists(place, error)) {
            *stubPath = place;
            break;
        }
    }
    if (tryReadWholeFile(*stubPath, &bytes, &reason))
        return bytes;
    // The message names both places when neither existed, or only the one that existed but could
    // not be read.
    std::string where = pathToUtf8(places[0]) + " (its default place, beside this tool)";
    if (places.size() > 1 && *stubPath == places[0])
        where += " nor at " + pathToUtf8(places[1]) + " (where a package installs it)";
    else if (*stubPath != places[0])
        where = pathToUtf8(*stubPath) + " (where a package installs it)";
    throw BuildError("cannot read the stub aksfx32.exe at " + where + ": " + reason + "; --stub FILE names another");
}

// Returns -1 for an empty value. Only plain digits pass, at most 12 of them, so std::stoll cannot
// overflow. "1700000000" gives 1700000000, while "-1", "+5" and "1.5" are errors.
int64_t parseSourceDateEpoch(const std::string& value)
{
    if (value.empty())
        return -1;
    // 12 digits reach past the year 9999, later than any DOS time.
    if (value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
        throw BuildError("SOURCE_DATE_EPOCH is \"" + value + "\", not a number of seconds since 1970");
    return std::stoll(value);
}

// Packs the folder with the options that concern packing, or parses the ZIP file. Errors get the
// input's name in front, and an input with no entries is refused in either case.
static ZipArchive readInput(const BuildOptions& o, const InputGuard& input)
{
    const fs::path inputPath = pathFromUtf8(o.input);
    ZipArchive archive;
    if (input.folder) {
        FolderPackOptions pack;
        pack.method = o.method;
        pack.level = o.level;
        pack.encrypt = o.encrypt;
        pack.aesStrength = o.aesStrength;
        pack.password = o.password;
        pack.excludes = o.excludes;
        pack.followLinks = o.followLinks;
        std::string epoch;
        // Applied only when the variable exists; its value is checked by parseSourceDateEpoch.
        if (environmentValue("SOURCE_DATE_EPOCH", &epoch))
            pack.timesNotAfter = parseSourceDateEpoch(epoch);
        try {
            archive = packFolder(inputPath, pack);
        } catch (const UsageError&) {
            throw;
        } catch (const BuildError& e) {
            throw BuildError(o.input + ": " + e.what());
        }
        if (archive.entries.empty())
            throw BuildError(o.input + ": nothing to pack: the folder holds no files or folders"
                             + std::string(o.excludes.empty() ? "" : " that --exclude leaves in"));
        return archive;
    }
    std::vector<uint8_t> bytes = readWholeFile(inputPath);
    try {
        archive = readZipArchive(bytes);
    } catch (const BuildError& e) {
        throw BuildError(o.input + ": " + e.what());
    }
    if (archive.entries.empty())
        throw BuildError(o.input + ": nothing to pack: the archive holds no entries");
    return archive;
}

// The order matters. Folder-only options are checked before the password is read. The output is
// checked against the input before the stub is read, and again once the stub, icon and password
// file are known. The input, whose packing may take long, is read only after every check, and
// nothing is written until the result is built.
static void build(BuildOptions& o, const std::string& toolFolder)
{
    fs::path inputPath = pathFromUtf8(o.input);
    std::error_code error;
    // With the error_code overload, a path that cannot be queried counts as no directory; it is
    // taken as a ZIP file and reading it fails later.
    InputGuard input{o.input, fs::is_directory(inputPath, error), fs::path(), {}};
    if (!input.folder && (o.encrypt || o.methodGiven || o.level != 0))
        throw UsageError("--encrypt (or --password-file, --password-env), --method (--store) and --level apply to "
                         "folder input only, not to a .zip file");
    if (!input.folder && (!o.excludes.empty() || o.followLinks))
        throw UsageError("--exclude and --follow-links apply to folder input only, not to a .zip file");
    resolvePassword(&o);
    std::string reason;
    // reason is not used here. An empty real path makes refuseWritingIntoInput compare only the
    // other read files.
    input.real = realPath(inputPath, &reason);
    // A spanned set's disk folders go beside the output: inside the input when its folder is. The disks'
    // own files are checked again before they are written (writeSpannedSet).
    refuseWritingIntoInput(pathFromUtf8(o.output), o.output, input);

    fs::path stubPath;
    std::vector<uint8_t> rawStub = readStub(o, toolFolder, &stubPath);
    // Now that the stub's place is known: the output may not replace it, the icon or the password file.
    const std::string stubName = o.stub.empty() ? pathToUtf8(stubPath) : o.stub;
    input.alsoRead.push_back(FileTheBuildReads{"the stub " + stubName, stubPath});
    if (!o.icon.empty())
        input.alsoRead.push_back(FileTheBuildReads{"the icon " + o.icon, pathFromUtf8(o.icon)});
    if (o.passwordSource == PasswordSource::File)
        input.alsoRead.push_back(
            FileTheBuildReads{"the password file " + o.passwordFrom, pathFromUtf8(o.passwordFrom)});
    refuseWritingIntoInput(pathFromUtf8(o.output), o.output, input);
    std::vector<uint8_t> stub = customisedStub(o, stubPath, rawStub);

    ZipArchive archive = readInput(o, input);
    // The --run command is checked against the archive before anything is built.
    if (o.settings.flags & SFXF_RUN_AFTER)
        checkRunProgram(o.settings.runCommand, archive);
    std::vector<uint8_t> result;
    SpannedSet set;
    try {
        if (o.span != 0)
            set = buildSpannedSet(stub, archive, o.settings, o.span, o.zipVolumes);
        else
            result = buildSelfExtractor(stub, archive, o.settings);
    } catch (const UsageError&) {
        throw;
    } catch (const BuildError& e) {
        std::string what = e.what();
        if (what.compare(0, 5, "stub ") == 0)
            throw BuildError(pathToUtf8(stubPath) + ": " + what);
        throw;
    }
    // Writing happens only after building succeeded, so a failed build leaves no output behind.
    if (o.span != 0)
        writeSpannedSet(pathFromUtf8(o.output), set, o.zipVolumes, input);
    else
        writeWholeFile(pathFromUtf8(o.output), result);
}

// Collects the output path warning and the target folder warning, leaving out the empty ones.
std::vector<std::string> pathWarnings(const BuildOptions& o, bool windowsTool)
{
    std::vector<std::string> warnings;
    std::string w = outputPathWarning(o.output, windowsTool);
    if (!w.empty())
        warnings.push_back(w);
    w = folderTextWarning(o.folderText);
    if (!w.empty())
        warnings.push_back(w);
    return warnings;
}

// Runs one invocation and returns its exit status: 0 on success, 2 for a usage error, 1 for
// anything else. The error message goes to *errorLine and normal output to out. Warnings go to
// *warnings, and none are given when it is null. Test and inspect resolve their password here; a
// build does so inside build, after its input checks.
int runTool(const std::vector<std::string>& args, const std::string& toolFolder, std::ostream& out,
            std::string* errorLine, std::ostream* warnings)
{
    errorLine->clear();
    try {
        BuildOptions o = parseCommandLine(args);
        if (o.help) {
            out << helpText();
            return 0;
        }
        if (o.version) {
            out << versionLine() << "\n";
            return 0;
        }
        if (!o.testPath.empty() || !o.inspectPath.empty())
            resolvePassword(&o);
        // Null when no password option was given, so encrypted entries go unchecked.
        const std::string* password = o.passwordSource != PasswordSource::None ? &o.password : nullptr;
        if (!o.testPath.empty()) {
            std::vector<uint8_t> file = readWholeFile(pathFromUtf8(o.testPath));
            TestOutcome t;
            try {
                t = testArchiveFile(file, password);
            } catch (const UsageError& e) {
                // A usage error from testing stays a usage error, with exit status 2, but gains
                // the file's name.
                throw UsageError(o.testPath + ": " + e.what());
            } catch (const BuildError& e) {
                throw BuildError(o.testPath + ": " + e.what());
            }
            out << t.report;
            if (!t.failure.empty()) {
                *errorLine = o.testPath + ": " + t.failure;
                return 1;
            }
            return 0;
        }
        if (!o.inspectPath.empty()) {
            InspectResult r;
            std::vector<uint8_t> file = readWholeFile(pathFromUtf8(o.inspectPath));
            try {
                r = inspectSelfExtractor(file, password);
            } catch (const BuildError& e) {
                throw BuildError(o.inspectPath + ": " + e.what());
            }
            // Every inspection report ends with the tool's version line.
            out << r.report << "inspected by " << versionLine() << "\n";
            if (!r.failures.empty()) {
                *errorLine = o.inspectPath + ": does not check out: " + r.failures;
                return 1;
            }
            return 0;
        }
        if (warnings) {
            std::string weak = encryptionWarning(o);
            if (!weak.empty())
                *warnings << "warning: " << weak << "\n";
            for (const std::string& w : pathWarnings(o, WINDOWS_TOOL))
                *warnings << "warning: " << w << "\n";
        }
        build(o, toolFolder);
        return 0;
    } catch (const UsageError& e) {
        *errorLine = std::string(e.what()) + " (see aksfx-build --help)";
        // Only usage errors point to --help, and only they give status 2.
        return 2;
    } catch (const BuildError& e) {
        *errorLine = e.what();
        return 1;
    } catch (const std::bad_alloc&) {
        *errorLine = "out of memory";
        return 1;
    } catch (const std::exception& e) {
        *errorLine = e.what();
        return 1;
    }
}
