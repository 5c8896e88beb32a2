/*
 * Writes the run log: openRunLog creates the file, then logEvent, logMessage and logNumber each
 * build one line of a kind, a blank and a text in a shared static buffer, convert it to UTF-8 and
 * write it with CR LF. Without an open log every logging call does nothing.
 */
#include "run_log.h"

#include <windows.h>

#include "messages.h"
#include "text_format.h"

static HANDLE logFile = INVALID_HANDLE_VALUE;

enum : uint32_t {
    LINE_UNITS = LOADED_TEXT_UNITS + 600, // the longest text logged (a loaded text, or a path and a prefix)
    LINE_BYTES = LINE_UNITS * 3 + 4,      // UTF-8 takes at most three bytes per UTF-16 unit
};

bool openRunLog(const wchar_t* path)
{
    logFile = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return logFile != INVALID_HANDLE_VALUE;
}

bool runLogOpen()
{
    return logFile != INVALID_HANDLE_VALUE;
}

static void writeLine(const wchar_t* line)
{
    static char bytes[LINE_BYTES];
    // The output is limited to LINE_BYTES - 2 so the CR LF added below always fits; a result of 0
    // for a non-empty line means the conversion failed, and that line is dropped.
    int n = WideCharToMultiByte(CP_UTF8, 0, line, (int)textLength(line), bytes, LINE_BYTES - 2, nullptr, nullptr);
    if (n < 0 || (n == 0 && line[0]))
        return;
    bytes[n++] = '\r';
    bytes[n++] = '\n';
    DWORD written;
    WriteFile(logFile, bytes, (DWORD)n, &written, nullptr);
}

static void logLine(const wchar_t* kind, const wchar_t* text, bool asMessage)
{
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    static wchar_t line[LINE_UNITS];
    uint32_t n = 0;
    line[0] = 0;
    // The kind gets one unit less than the buffer, so the blank written after it still fits.
    appendLogText(line, &n, LINE_UNITS - 1, kind, true);
    line[n++] = L' ';
    line[n] = 0;
    appendLogText(line, &n, LINE_UNITS, text, asMessage);
    writeLine(line);
}

void logEvent(const wchar_t* kind, const wchar_t* text)
{
    logLine(kind, text, false);
}

void logMessage(int id, const wchar_t* text)
{
    // Checked here as well, so that no kind is formatted when nothing will be written.
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    wchar_t kind[24];
    formatText(kind, 24, L"message %d", id);
    logLine(kind, text, true);
}

void logNumber(const wchar_t* kind, long n)
{
    wchar_t number[16];
    formatText(number, 16, L"%ld", n);
    logEvent(kind, number);
}
