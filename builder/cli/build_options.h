// The building tool's command line (a fixed contract with outside scripts) and the run that follows it.
#ifndef AKSFX_BUILD_OPTIONS_H
#define AKSFX_BUILD_OPTIONS_H

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "builder/zip/exclude_rules.h"
#include "builder/zip/folder_packer.h"
#include "builder/pe/installer_resources.h"
#include "builder/pe/sfx_writer.h"

// Where the password comes from: the command line (--encrypt PASSWORD for a build, --password TEXT for
// --test and --inspect), the first line of a file (--password-file) or an environment variable
// (--password-env), the last two for either use.
enum class PasswordSource { None, Text, File, Environment };

struct BuildOptions {
    bool help = false;
    bool version = false;     // --version
    std::string inspectPath;  // --inspect FILE.exe
    std::string testPath;     // --test FILE
    PasswordSource passwordSource = PasswordSource::None;
    std::string passwordOption; // the option that gave it: --encrypt, --password, --password-file or --password-env
    std::string passwordFrom;   // its value: the password, the file or the variable's name
    std::string password;       // the password itself, once resolvePassword has read it
    std::string output;       // -o
    std::string input;        // the .zip file or folder
    std::string stub;         // --stub; empty = the first of defaultStubPlaces that exists
    SfxSettings settings;     // texts, flags, CRC range
    bool infoGiven = false;
    bool encrypt = false;     // a build with a password: every file is encrypted
    uint8_t aesStrength = 3;  // --encrypt-method: 1-3 for AES-128, AES-192, AES-256; 0 for zipcrypto
    bool encryptMethodGiven = false;
    PackMethod method = PackMethod::Deflate; // --method, --store
    bool methodGiven = false;
    int level = 0;            // --level; 0 = the method's default level
    uint32_t span = 0;        // --span: room on each disk; 0 = one self-extracting file
    bool zipVolumes = false;  // --zip-volumes
    std::string icon;         // --icon FILE.ico
    StubCustomisation custom; // --version-info and --admin (the icon's images are read when building)
    std::vector<ExcludePattern> excludes; // --exclude
    bool followLinks = false;             // --follow-links
    std::string folderText;               // --folder as given, for the warning about Unix paths
};

// Parses the arguments (without the program name). Throws UsageError with one line.
BuildOptions parseCommandLine(const std::vector<std::string>& args);

const char* helpText();

// What --version prints, and --inspect last: "aksfx-build VERSION", the version of CMakeLists.txt.
std::string versionLine();

// Longest password a new file may get: the stub's password field takes no more.
enum : size_t { MAX_PASSWORD_CHARS = 254 };

// Why password cannot encrypt a new file (empty, longer than MAX_PASSWORD_CHARS, or not printable ASCII:
// the stub reads a typed password in the ANSI code page, and only ASCII is the same bytes in every one);
// empty when it can.
std::string encryptionPasswordProblem(const std::string& password);

// The password of a file's first line: up to the first line feed, without a UTF-8 byte order mark
// before it and without carriage returns at its end.
std::string passwordFromFileStart(const std::vector<uint8_t>& start);

// Fills options->password from its source: the command line, the file or the environment variable.
// Throws BuildError (exit status 1) for a file that cannot be read, a variable that is not set, an empty
// password, and for encryption a password that encryptionPasswordProblem refuses.
void resolvePassword(BuildOptions* options);

// The warning (without "warning: ") that the chosen encryption is weak; empty for AES.
std::string encryptionWarning(const BuildOptions& options);

// The label a disk of a spanned set must carry, also the name of its folder: "PKBACK# 001".
std::string diskLabel(uint32_t disk);

// Volume file names of a spanned set made as output (a name ending in .exe): the program's own name and
// the name of the .ZIP volumes (extension in the program's letter case).
std::string zipVolumeName(const std::string& programName);

// The value of SOURCE_DATE_EPOCH (seconds since 1970 UTC, decimal digits only), which folder input's
// times may not pass; -1 for an empty value (no limit). Throws BuildError for any other text, as
// reproducible builds ask of a malformed value.
int64_t parseSourceDateEpoch(const std::string& value);

// Where the tool looks for the stub without --stub, in this order: beside itself (a build's out/bin, the
// Windows zip), then where a package installs it, ../share/aksfx/ from the tool's folder (/usr/bin gives
// /usr/share/aksfx), so that any prefix works. Only the first when the tool's folder is unknown (empty).
std::vector<std::filesystem::path> defaultStubPlaces(const std::string& toolFolder);

// The warnings (without "warning: ") about paths that look written for the other system: -o for the
// Linux or the Windows tool (windowsTool), and --folder.
std::vector<std::string> pathWarnings(const BuildOptions& options, bool windowsTool);

// Runs the tool on UTF-8 arguments; writes the help, the inspect or the test report to out, and each
// warning as one line "warning: ..." to *warnings when given. Returns the exit status and leaves the
// one-line failure in *errorLine (empty on success).
int runTool(const std::vector<std::string>& args, const std::string& toolFolder, std::ostream& out,
            std::string* errorLine, std::ostream* warnings = nullptr);

#endif
