// The password prompt (dialog 400), the one stored password, and the check of an entry's encryption
// header.
#ifndef AKSFX_PASSWORD_H
#define AKSFX_PASSWORD_H

#include <windows.h>

// The password in the system's ANSI code page, or null until the dialog was first confirmed.
extern char* storedPassword;

// Wipes the stored password from memory and frees it; storedPassword is null afterwards.
void forgetPassword();

enum : INT_PTR {
    PASSWORD_NO_WINDOW = -1, // the dialog could not be made
    PASSWORD_CANCELLED = 0,
    PASSWORD_GIVEN = 1,      // or none is wanted
    PASSWORD_FAILED = 2,     // the password file could not be read, or silent mode has none: the user was
                             // told and the outcome is a failure
};

// Takes the password when one is wanted (entryEncrypted): from the file /PASSWORD-FILE= names (its first
// line, UTF-8), else from dialog 400; silent mode, which shows no dialog, has none without the file.
INT_PTR promptForPassword();
INT_PTR CALLBACK passwordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

enum EncryptionCheck {
    ENCRYPTION_ACCEPTED,    // the keys for the entry's data are set up
    ENCRYPTION_REFUSED,     // wrong password, or none
    ENCRYPTION_UNSUPPORTED, // an encryption or inner method this program cannot decode
    ENCRYPTION_TOO_SHORT,   // the entry's data cannot hold what its encryption needs
};

// Reads the encryption header of the current entry and sets up the keys for its data. Traditional
// encryption: the 12-byte header, whose check byte decides. AES: the salt and the password verifier; the
// authentication code after the data is taken out of the bytes left to read (compressedSize), as is
// the header.
EncryptionCheck checkEncryptionHeader();

#endif
