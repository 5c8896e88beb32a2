// Bounded formatting and the internal-error report's text.
#include <gtest/gtest.h>

#include <string>

#include "startup/report.h"
#include "startup/text_format.h"

namespace {

// Checks each conversion the formatter supports, and that the return value is the count of
// characters written without the terminator: "Arklet - x.exe" is 6 + 3 + 5 = 14.
TEST(FormatText, Directives)
{
    struct Case {
        const wchar_t* expected;
        int length;
    };
    wchar_t out[64];
    EXPECT_EQ(formatText(out, 64, L"%s - %s", L"Arklet", L"x.exe"), 14);
    EXPECT_STREQ(out, L"Arklet - x.exe");
    formatText(out, 64, L"%02d/%02d/%04d %02d:%02d", 3, 7, 2026, 9, 5);
    EXPECT_STREQ(out, L"03/07/2026 09:05");
    // Hex comes out lowercase and is zero-padded to the width, so 0xABC becomes 00000abc.
    formatText(out, 64, L"%08lx %08lx", 0x1438CB76ul, 0xABCul);
    EXPECT_STREQ(out, L"1438cb76 00000abc");
    // 305419896 is 0x12345678 under %x, and 4000000000 lies above the int range, so %u must print
    // it unsigned.
    formatText(out, 64, L"%d %ld %x %u%%", -12, 2147483647L, 305419896u, 4000000000u);
    EXPECT_STREQ(out, L"-12 2147483647 12345678 4000000000%");
    formatText(out, 64, L" <%d>", 9);
    EXPECT_STREQ(out, L" <9>");
    // The most negative int has no positive counterpart in int, so its digits must come out
    // without negating it as an int.
    formatText(out, 64, L"%d", (int)0x80000000);
    EXPECT_STREQ(out, L"-2147483648");
}

// The capacity counts the terminator, so 8 units hold at most 7 characters.
TEST(FormatText, ResultMustBeShorterThanTheBuffer)
{
    wchar_t out[8];
    EXPECT_EQ(formatText(out, 8, L"%s", L"1234567"), 7);
    // Eight characters need nine units; the call fails with -1 and leaves an empty string behind.
    EXPECT_EQ(formatText(out, 8, L"%s", L"12345678"), -1);
    EXPECT_STREQ(out, L"");
    EXPECT_EQ(formatText(out, 8, L"%08lx", 1ul), -1);
    // Only 2 of the guard's 4 units are passed as capacity; "xy" needs 3, so guard[2] shows
    // whether the failing call wrote past that limit.
    wchar_t guard[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(formatText(guard, 2, L"xy"), -1);
    EXPECT_EQ(guard[2], L'c') << "nothing written past the capacity";
}

// Copy and append share one capacity of 6, which means 5 characters; an append that does not fit
// returns false and keeps the earlier text.
TEST(FormatText, BoundedCopyAndAppend)
{
    wchar_t out[6];
    EXPECT_TRUE(copyText(out, 6, L"abc"));
    EXPECT_TRUE(appendText(out, 6, L"de"));
    EXPECT_FALSE(appendText(out, 6, L"f"));
    EXPECT_STREQ(out, L"abcde");
}

// The run log writes every character of a name visibly: an escape in a refused name must not reach a
// terminal raw, and a line break must not end the line early.
TEST(LogText, ControlCharactersAreWrittenVisibly)
{
    struct Case {
        const wchar_t* text;
        // In message mode, carriage returns, line feeds and tabs each become one space and '<'
        // stays as it is; escapes are still shown as hex.
        bool asMessage;
        const wchar_t* line;
    } cases[] = {
        {L"C:\\doel\\a.txt", false, L"C:\\doel\\a.txt"},
        {L"a\x1b[31mb", false, L"a<1B>[31mb"},
        {L"r\rn\nt\tz", false, L"r<0D>n<0A>t<09>z"},
        {L"\x01\x1f\x7f\x85\x9f\xa0", false, L"<01><1F><7F><85><9F>\xa0"},
        {L"x<1B>", false, L"x<3C>1B>"},                         // the form itself stays unmistakable
        {L"Regel\r\nregel\tkolom \x1b <3>", true, L"Regel  regel kolom <1B> <3>"}, // a message's layout
    };
    // Each case appends after the 5-unit "kept " with n at 5, so the text must continue an
    // existing line.
    for (const Case& c : cases) {
        wchar_t line[64] = L"kept ";
        uint32_t n = 5;
        appendLogText(line, &n, 64, c.text, c.asMessage);
        EXPECT_EQ(std::wstring(line), std::wstring(L"kept ") + c.line) << "case " << (&c - cases);
        // n must grow by exactly the number of units written, escapes counted at their full four
        // units.
        EXPECT_EQ(n, 5 + std::wstring(c.line).size()) << "case " << (&c - cases);
    }
}

TEST(LogText, WhatDoesNotFitIsLeftOffWhole)
{
    wchar_t line[8];
    uint32_t n = 0;
    // The line must start terminated, because appending begins at n.
    line[0] = 0;
    appendLogText(line, &n, 8, L"ab\x1b\x1b" L"cd", false); // "ab<1B>" fills 6 of 7 units; no half escape
    EXPECT_STREQ(line, L"ab<1B>");
    EXPECT_EQ(n, 6u);
}

TEST(Report, PiecesInOrder)
{
    // Memory is given in bytes and shown in Kbytes with the remainder dropped: 1024*1024+1023
    // gives 1024, and version 6, 1 gives "6.01".
    ReportFacts facts = {L"Interne Arklet-fout in bestand sfxhead regel 1613", 3, 7, 2026, 9, 5,
                         L"C:\\temp\\1a2b\\setup.exe", 6, 1, true, 42, 2048ul * 1024, 1024ul * 1024 + 1023,
                         4096ul * 1024, 100ul * 1024};
    ReportFormats formats = {L"\nHuidige datum/tijd: %02d/%02d/%04d %02d:%02d\r\n",
                             L"Modulenaam = %s\r\n",
                             L"\nVersie besturingssysteem %d.%02d\r\n",
                             L"Windows NT\r\n",
                             L"Windows 95/98\r\n",
                             L"Geheugen in gebruik = %ld%%\r\n",
                             L"Totale fysieke geheugen = %ld Kbytes\r\n",
                             L"Beschikbaar fysiek geheugen = %ld Kbytes\r\n",
                             L"Totaal virtueel geheugen = %ld Kbytes\r\n",
                             L"Beschikbaar virtueel geheugen = %ld Kbytes\r\n"};
    wchar_t out[1024];
    ASSERT_TRUE(composeReport(&facts, &formats, out, 1024));
    // The message comes first with its own CRLF, then each format is filled in order.
    EXPECT_STREQ(out, L"Interne Arklet-fout in bestand sfxhead regel 1613\r\n"
                      L"\nHuidige datum/tijd: 03/07/2026 09:05\r\n"
                      L"Modulenaam = C:\\temp\\1a2b\\setup.exe\r\n"
                      L"\nVersie besturingssysteem 6.01\r\n"
                      L"Windows NT\r\n"
                      L"Geheugen in gebruik = 42%\r\n"
                      L"Totale fysieke geheugen = 2048 Kbytes\r\n"
                      L"Beschikbaar fysiek geheugen = 1024 Kbytes\r\n"
                      L"Totaal virtueel geheugen = 4096 Kbytes\r\n"
                      L"Beschikbaar virtueel geheugen = 100 Kbytes\r\n");
    // With windowsNt false, the Windows 95/98 line is used in place of the NT one.
    facts.windowsNt = false;
    ASSERT_TRUE(composeReport(&facts, &formats, out, 1024));
    EXPECT_NE(wcsstr(out, L"Windows 95/98\r\n"), nullptr);
    // 100 units cannot hold the full report, so composing fails.
    EXPECT_FALSE(composeReport(&facts, &formats, out, 100));
}

} // namespace
