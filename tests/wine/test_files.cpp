/*
 * Gives the Windows tests their file and process helpers. These cover paths to the built programs,
 * scratch folders cleared and remade below the temporary folder, whole-file reads and writes, and
 * little-endian and PE-header readers over a file's bytes. runConsole runs a console program with
 * its standard output and error joined into one pipe, and buildSfx runs the building tool through
 * it with the stub named first. A process-wide unhandled-exception filter is installed while
 * statics are initialised, before any test runs.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <winioctl.h>

#include "ui_driver.h"

// A crash ends the test program at once, with the exception's code as its exit code. Without this, an
// exception raised inside Wine's own Unix-side code (a library it calls on the program's behalf) can
// leave the process spinning after "starting debugger...", and the test would wait for its time-out.
static LONG WINAPI endAtOnce(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    fprintf(stderr, "the test program crashed: exception %08lx at %p\n", (unsigned long)record->ExceptionCode,
            record->ExceptionAddress);
    fflush(stderr);
    // TerminateProcess on the current process does not come back when it succeeds, so the return
    // below is reached only if it fails; the exit code is the exception code itself.
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
// Set as a static's initializer so the filter is in place for every test; the returned previous
// filter is kept only to make the call.
[[maybe_unused]] static const LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = SetUnhandledExceptionFilter(endAtOnce);

std::wstring buildProgram(const wchar_t* name)
{
    // Wine maps the Unix root to drive Z:, so a build folder /a/b becomes Z:\a\b; each byte is
    // widened on its own.
    std::string dir = AKSFX_BUILD_DIR;
    std::wstring path = L"Z:";
    for (char c : dir)
        path += c == '/' ? L'\\' : (wchar_t)c;
    return path + L"\\" + name;
}

static void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    // folder must end with a backslash: the pattern and every child path are made by appending
    // straight to it.
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = folder + name;
            // Attributes are cleared first so that read-only files and folders can still be
            // deleted.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child + L"\\");
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    // Runs after the contents are gone; RemoveDirectoryW fails on a folder that is not empty, and
    // any failure here is ignored.
    RemoveDirectoryW(folder.c_str());
}

std::wstring scratchFolder(const std::wstring& name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = std::wstring(temp) + L"aksfx-tests\\";
    // Fails harmlessly when the base already exists from an earlier test.
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring folder = base + name + L"\\";
    // Leftovers of an earlier run of the same test are removed, so the folder starts empty.
    removeTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::vector<uint8_t> readWhole(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing or unopenable file gives an empty vector, the same as an empty file.
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, nullptr), got = 0;
    bytes.resize(size);
    if (size)
        ReadFile(f, bytes.data(), size, &got, nullptr);
    // Trims to what ReadFile actually delivered, which is 0 if the read failed.
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

void writeWhole(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    // CREATE_ALWAYS truncates an existing file; the ASSERT below returns only from this helper.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << narrow(path);
    DWORD written = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(f);
    // A short write is a fatal failure of the test.
    ASSERT_EQ(written, bytes.size());
}

void writeText(const std::wstring& path, const std::string& text)
{
    writeWhole(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD runConsole(const std::wstring& commandLine, std::string* output)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // Only the write end is passed on, so the child gets no copy of the read end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    // CreateProcessW may write into the command-line buffer, hence the modifiable copy; a program
    // that cannot start yields 0xFFFFFFFF.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return 0xFFFFFFFF;
    }
    // After this only the child holds a write end.
    CloseHandle(writeEnd);
    // The output is read as it comes while the program runs. A program that crashed inside Wine's own
    // Unix-side code may spin instead of ending (its "starting debugger" line goes to Wine's stderr, not
    // to the pipe): it is ended after a bound far above any normal run, even in the virtual machine,
    // rather than at the test's time-out.
    std::string text;
    char buffer[4096];
    DWORD code = 0, got = 0, available = 0, start = GetTickCount();
    for (;;) {
        // Whether the program has ended is taken before draining, so output written just before
        // its end is still read in this last pass.
        bool ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
        // PeekNamedPipe comes first so that ReadFile is called only when bytes are waiting and
        // never blocks on an empty pipe.
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0
               && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        if (ended)
            break;
        // Unsigned subtraction stays right across the tick counter's wraparound; with the 300000
        // ms limit, the note reads "300 s".
        if (GetTickCount() - start > CONSOLE_RUN_LIMIT_MS) {
            TerminateProcess(process.hProcess, CONSOLE_RUN_KILLED);
            WaitForSingleObject(process.hProcess, 10000);
            text += "\n[the program had not ended after " + std::to_string(CONSOLE_RUN_LIMIT_MS / 1000)
                    + " s and was ended: a crash inside Wine, or a hang]\n";
            break;
        }
    }
    CloseHandle(readEnd);
    // A program ended above reports CONSOLE_RUN_KILLED here.
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (output)
        *output = text;
    return code;
}

std::wstring quote(const std::wstring& argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
        } else {
            // Backslashes are held back until the next character is known: before a quote they
            // become 2n+1 so the quote is escaped, otherwise they stand unchanged. For example,
            // a\"b becomes "a\\\"b".
            out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\')
            out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

void buildSfx(const std::wstring& arguments)
{
    std::string output;
    // The stub path is quoted here; arguments are appended as given after one space.
    std::wstring line = L"\"" + buildProgram(L"aksfx-build.exe") + L"\" --stub \"" + buildProgram(L"aksfx32.exe")
                        + L"\" " + arguments;
    DWORD code = runConsole(line, &output);
    ASSERT_EQ(code, 0u) << narrow(line) << "\n" << output;
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    // The top byte is cast before shifting so that int promotion cannot shift into the sign bit.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | ((uint32_t)bytes[at + 3] << 24);
}

void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (uint8_t)(value >> (8 * i));
}

size_t dataDirectoriesOffset(const std::vector<uint8_t>& file)
{
    if (file.size() < 0x40)
        return 0;
    // The PE header offset sits at 0x3C; the optional header starts 24 bytes past it.
    const size_t optional = (size_t)le32(file, 0x3C) + 24; // after "PE\0\0" and the 20-byte file header
    if (optional + 2 > file.size())
        return 0;
    const uint16_t magic = (uint16_t)(file[optional] | file[optional + 1] << 8);
    // For a PE32 file with its PE header at 0x80, optional is 0x98 and directories is 0x98 + 96 =
    // 0xF8.
    const size_t directories = optional + (magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0);
    // All 16 entries of 8 bytes, 128 bytes in all, must lie inside the file.
    if (directories == optional || directories + 16 * 8 > file.size())
        return 0;
    return directories;
}

size_t blockOffset(const std::vector<uint8_t>& file)
{
    static const uint8_t signature[8] = {'Q', 'V', 'R', 1, 's', 'f', 'x', 2};
    // Finds the first occurrence of the signature.
    auto it = std::search(file.begin(), file.end(), signature, signature + 8);
    return it == file.end() ? 0 : (size_t)(it - file.begin());
}

std::vector<std::wstring> temporaryFolderNames()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((std::wstring(temp) + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        // Every directory entry is kept, including "." and "..".
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            names.push_back(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // Names are sorted by code unit.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring imagePathOf(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h)
        return L"";
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    // size is in and out: the buffer's capacity going in, the path's length coming back.
    std::wstring result = QueryFullProcessImageNameW(h, 0, path, &size) ? path : L"";
    CloseHandle(h);
    return result;
}

// Defines letter: as a removable drive on a Linux folder through the mount manager (Wine's extension,
// as winecfg does); the manager then reads the folder's .windows-label. An empty folder removes it.
bool defineRemovableDrive(wchar_t letter, const std::string& unixFolder)
{
    // Must match the mount manager's structure byte for byte; the strings follow it in the same
    // buffer, and each offset counts from the buffer's start.
    struct UnixDrive { // include/ddk/mountmgr.h
        ULONG size;
        ULONG type;
        ULONG fsType;
        DWORD serial;
        ULONGLONG unixDevice;
        WCHAR letter;
        USHORT mountPointOffset;
        USHORT deviceOffset;
        USHORT labelOffset;
    };
    const DWORD defineUnixDrive = CTL_CODE((ULONG)'m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    // Zero-filled, so an offset left unset stays 0 and marks its string as absent.
    std::vector<char> buffer(sizeof(UnixDrive) + unixFolder.size() + 1, 0);
    UnixDrive* drive = (UnixDrive*)buffer.data();
    drive->size = (ULONG)buffer.size();
    drive->type = DRIVE_REMOVABLE;
    drive->letter = (WCHAR)towlower(letter);
    // With an empty folder no mount point is given, which the manager takes as removing the drive.
    if (!unixFolder.empty()) {
        drive->mountPointOffset = sizeof(UnixDrive);
        memcpy(buffer.data() + sizeof(UnixDrive), unixFolder.c_str(), unixFolder.size() + 1);
    }
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    // The request takes input only; no output buffer is passed.
    BOOL ok = DeviceIoControl(manager, defineUnixDrive, buffer.data(), (DWORD)buffer.size(), nullptr, 0, &returned,
                              nullptr);
    CloseHandle(manager);
    return ok != 0;
}
