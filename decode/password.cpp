// The password prompt and the encryption header check.
#include "password.h"

#include "../archive/path_rules.h"
#include "../archive/volumes.h"
#include "../archive/walk.h"
#include "../launch/relaunch.h"
#include "../startup/messages.h"
#include "../startup/sfxhead.h"
#include "../startup/text_format.h"
#include "../ui/screen_place.h"
#include "aes_cipher.h"
#include "cipher.h"
#include "lzma_format.h"

#include <string.h>

char* storedPassword;

enum : int { PASSWORD_DIALOG = 400, PASSWORD_FIELD = 402, PASSWORD_BYTES = 255 };

// Keeps text (length bytes in the ANSI code page) as the stored password; false without memory.
static bool storePassword(const char* text, UINT length)
{
    forgetPassword();
    // GMEM_ZEROINIT with length + 1 bytes leaves the last byte zero, so the copied text is
    // terminated and strlen in checkAesHeader stops at its end.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 1);
    storedPassword = block ? (char*)GlobalLock(block) : nullptr;
    // A block that could not be locked is freed here, because storedPassword stays null and
    // forgetPassword could not reach it.
    if (block && !storedPassword)
        GlobalFree(block);
    if (!storedPassword)
        return false;
    CopyMemory(storedPassword, text, length);
    return true;
}

// The first line of a UTF-8 file (a byte-order mark dropped), taken as a typed password is: in the ANSI
// code page. False when the file cannot be read, its first line is empty, too long or no UTF-8.
static bool readPasswordFile(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Room for four UTF-8 bytes per password unit.
    static char bytes[PASSWORD_BYTES * 4];
    DWORD got = 0;
    bool read = ReadFile(file, bytes, sizeof bytes, &got, nullptr) != 0;
    CloseHandle(file);
    const char* line = bytes;
    if (got >= 3 && (uint8_t)bytes[0] == 0xEF && (uint8_t)bytes[1] == 0xBB && (uint8_t)bytes[2] == 0xBF)
        line += 3;
    int length = 0;
    while (line + length < bytes + got && line[length] != '\r' && line[length] != '\n')
        length++;
    // The line counts as whole when a line break follows it within what was read, or the file
    // ended before the buffer filled; a first line that fills all of bytes is refused rather than
    // cut.
    bool ended = line + length < bytes + got || got < sizeof bytes;
    wchar_t wide[PASSWORD_BYTES];
    char ansi[PASSWORD_BYTES];
    // MB_ERR_INVALID_CHARS makes bad UTF-8 give 0, and so does a line needing more than
    // PASSWORD_BYTES - 1 wide units, so neither is stored.
    int units = (read && ended && length > 0)
                    ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, length, wide, PASSWORD_BYTES - 1)
                    : 0;
    // The conversion puts the bytes in the ANSI code page, the same one the dialog's
    // GetDlgItemTextA hands a typed password in.
    int n = units > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, units, ansi, PASSWORD_BYTES - 1, nullptr, nullptr) : 0;
    bool stored = n > 0 && storePassword(ansi, (UINT)n);
    // Every copy of the line is wiped whether or not it was stored.
    SecureZeroMemory(bytes, sizeof bytes);
    SecureZeroMemory(wide, sizeof wide);
    SecureZeroMemory(ansi, sizeof ansi);
    return stored;
}

// Marks the run as failed and tells the user before promptForPassword returns PASSWORD_FAILED.
static INT_PTR passwordFailed(int id, const wchar_t* text)
{
    runOutcome = OUTCOME_FAILED;
    showMessage(id, text, MB_ICONERROR);
    return PASSWORD_FAILED;
}

INT_PTR promptForPassword()
{
    if (!entryEncrypted)
        return PASSWORD_GIVEN;
    // A cut path is never opened; it is reported as unreadable, showing the path as far as it was
    // kept.
    if (runSwitches.passwordPath[0] || runSwitches.passwordPathCut) {
        static wchar_t path[WORK_PATH_UNITS];
        copyText(path, WORK_PATH_UNITS, runSwitches.passwordPath);
        if (!runSwitches.passwordPathCut && resolveTargetFolder(path, WORK_PATH_UNITS) && readPasswordFile(path))
            return PASSWORD_GIVEN;
        return passwordFailed(IDS_CANNOT_READ_PASSWORD, formatPathMessage(IDS_CANNOT_READ_PASSWORD, path));
    }
    if (silentMode)
        return passwordFailed(IDS_NO_PASSWORD, loadText(IDS_NO_PASSWORD));
    return showDialog(PASSWORD_DIALOG, nullptr, passwordDialogProc);
}

void forgetPassword()
{
    if (!storedPassword)
        return;
    // GlobalHandle recovers the block from the locked pointer, and the whole block, terminator
    // included, is wiped before it is freed.
    HGLOBAL block = GlobalHandle(storedPassword);
    SecureZeroMemory(storedPassword, GlobalSize(block));
    GlobalUnlock(block);
    GlobalFree(block);
    storedPassword = nullptr;
}

// The typed text is wiped from this frame whatever becomes of it.
static void acceptPassword(HWND window)
{
    char typed[PASSWORD_BYTES];
    UINT length = GetDlgItemTextA(window, PASSWORD_FIELD, typed, PASSWORD_BYTES);
    // Empty text or a failed store leaves the dialog open, since EndDialog is only called once a
    // password is kept.
    bool stored = length > 0 && storePassword(typed, length);
    SecureZeroMemory(typed, sizeof typed);
    if (stored)
        EndDialog(window, 1);
}

INT_PTR CALLBACK passwordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        centreOnScreen(window);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            acceptPassword(window);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // Ending with 0 gives PASSWORD_CANCELLED to the caller of showDialog.
            EndDialog(window, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

static EncryptionCheck checkAesHeader()
{
    uint8_t strength = aesRecord.strength;
    uint32_t headerBytes = aesSaltBytes(strength) + AES_VERIFIER_BYTES;
    // Entries too short for the whole AES overhead are refused before any byte is read.
    if ((uint32_t)localHeader.compressedSize < aesOverheadBytes(strength))
        return ENCRYPTION_TOO_SHORT;
    uint8_t header[AES_SALT_BYTES_MAX + AES_VERIFIER_BYTES];
    if (readArchive(header, headerBytes) != (int)headerBytes)
        readError(14);
    // From here compressedSize counts only the encrypted data.
    localHeader.compressedSize -= (int32_t)aesOverheadBytes(strength);
    switch (aesBeginEntry(storedPassword, (uint32_t)strlen(storedPassword), strength, header,
                          header + aesSaltBytes(strength))) {
    case AES_STARTED:
        return ENCRYPTION_ACCEPTED;
    case AES_WRONG_PASSWORD:
        return ENCRYPTION_REFUSED;
    default:
        return ENCRYPTION_UNSUPPORTED;
    }
}

EncryptionCheck checkEncryptionHeader()
{
    // An AES entry is only tried with its AES record present and an inner method of stored (0),
    // deflate (8) or LZMA; anything else is unsupported even with a password.
    if (localHeader.method == AES_METHOD
        && (!entryAes || (aesRecord.method != 0 && aesRecord.method != 8 && aesRecord.method != LZMA_METHOD)))
        return ENCRYPTION_UNSUPPORTED;
    // Without a password every other encrypted entry is refused before any header byte is read.
    if (!storedPassword)
        return ENCRYPTION_REFUSED;
    if (entryAes)
        return checkAesHeader();
    uint8_t header[12];
    if (readArchive(header, 12) != 12)
        readError(14);
    // compressedSize then counts only the data after the 12 header bytes.
    localHeader.compressedSize -= 12;
    initKeys(storedPassword);
    decryptBuffer(header, 12);
    // A single decrypted byte decides, compared with the check byte the flags, CRC and time give.
    return header[11] == encryptionCheckByte(localHeader.flags, localHeader.crc32, localHeader.time)
               ? ENCRYPTION_ACCEPTED
               : ENCRYPTION_REFUSED;
}
