/*
 * Bounded UTF-16 text helpers: length, equality, copy and append that stop at the capacity, an
 * escaping appender for run-log lines, and a small printf-like formatter. formatTextV walks the
 * format and sends every unit through put, which always keeps one unit free for the terminator.
 * putNumber lays out the digits, sign and padding. Once put overflows, the loop stops and the
 * output is emptied, so a caller gets -1 and never a cut-off result.
 */
#include "text_format.h"

uint32_t textLength(const wchar_t* text)
{
    uint32_t n = 0;
    while (text[n])
        n++;
    return n;
}

bool textEquals(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *a == *b; a++, b++) {
    }
    return *a == *b;
}

void appendLogText(wchar_t* line, uint32_t* n, uint32_t capacity, const wchar_t* text, bool asMessage)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    uint32_t at = *n;
    for (; *text; text++) {
        wchar_t c = *text;
        // Covers C0 controls, DEL and the C1 range; all of these are below 0xA0, as is '<', so two
        // hex digits always hold the escaped value.
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (asMessage && (c == L'\r' || c == L'\n' || c == L'\t')) {
            c = L' ';
            control = false;
        }
        if (control || (c == L'<' && !asMessage)) {
            // An escape needs four units plus the terminator: with capacity 10, at 5 writes units
            // 5 to 8 and the terminator at 9, while at 6 stops and leaves the escape off whole.
            if (at + 4 >= capacity)
                break;
            line[at++] = L'<';
            line[at++] = hex[(c >> 4) & 15];
            line[at++] = hex[c & 15];
            line[at++] = L'>';
        } else {
            if (at + 1 >= capacity)
                break;
            line[at++] = c;
        }
    }
    // The terminator is skipped only when the line passed in was already at or past capacity.
    if (at < capacity)
        line[at] = 0;
    *n = at;
}

bool copyText(wchar_t* dest, uint32_t capacity, const wchar_t* source)
{
    if (capacity == 0)
        return false;
    dest[0] = 0;
    return appendText(dest, capacity, source);
}

bool appendText(wchar_t* dest, uint32_t capacity, const wchar_t* source)
{
    // Appending starts at the existing terminator, so dest must already hold a terminated text.
    uint32_t n = textLength(dest);
    for (; *source; source++) {
        // Keeps the last unit for the terminator; on overflow what was copied so far stays,
        // terminated.
        if (n + 1 >= capacity) {
            dest[n] = 0;
            return false;
        }
        dest[n++] = *source;
    }
    dest[n] = 0;
    return true;
}

namespace {

struct Output {
    wchar_t* out;
    uint32_t capacity;
    uint32_t length;
    bool overflow;
};

void put(Output* o, wchar_t c)
{
    // Overflow is sticky: formatTextV checks it on each step and stops.
    if (o->length + 1 >= o->capacity) {
        o->overflow = true;
        return;
    }
    o->out[o->length++] = c;
}

void putNumber(Output* o, unsigned long value, bool negative, unsigned base, int width, bool zeroPad)
{
    wchar_t digits[24];
    int n = 0;
    // A do/while, so a value of zero still yields the digit "0"; digits come least significant
    // first and are written back in reverse.
    do {
        unsigned d = (unsigned)(value % base);
        digits[n++] = (wchar_t)(d < 10 ? L'0' + d : L'a' + d - 10);
        value /= base;
    } while (value != 0);
    int total = n + (negative ? 1 : 0);
    // For -5 with width 4: without zeroPad, spaces go before the sign ("  -5"); with zeroPad,
    // zeros go after it ("-005").
    if (!zeroPad)
        for (; total < width; total++)
            put(o, L' ');
    if (negative)
        put(o, L'-');
    if (zeroPad)
        for (; total < width; total++)
            put(o, L'0');
    while (n > 0)
        put(o, digits[--n]);
}

} // namespace

int formatTextV(wchar_t* out, uint32_t capacity, const wchar_t* format, va_list args)
{
    // A zero capacity starts out in overflow, so nothing is written and -1 is returned.
    Output o = {out, capacity, 0, capacity == 0};
    for (const wchar_t* f = format; *f && !o.overflow; f++) {
        if (*f != L'%') {
            put(&o, *f);
            continue;
        }
        f++;
        bool zeroPad = false;
        int width = 0;
        if (*f == L'0') {
            zeroPad = true;
            f++;
        }
        // The cap keeps width from overflowing int on a long run of digits.
        while (*f >= L'0' && *f <= L'9' && width < 100)
            width = width * 10 + (int)(*f++ - L'0');
        bool isLong = false;
        if (*f == L'l') {
            isLong = true;
            f++;
        }
        switch (*f) {
        case L's': {
            const wchar_t* s = va_arg(args, const wchar_t*);
            if (!s)
                s = L"(null)";
            uint32_t len = textLength(s);
            for (uint32_t i = len; (int)i < width; i++)
                put(&o, L' ');
            for (; *s; s++)
                put(&o, *s);
            break;
        }
        case L'd': {
            long v = isLong ? va_arg(args, long) : (long)va_arg(args, int);
            // Negating in unsigned arithmetic keeps the most negative long representable.
            unsigned long magnitude = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
            putNumber(&o, magnitude, v < 0, 10, width, zeroPad);
            break;
        }
        case L'u':
        case L'x': {
            unsigned long v = isLong ? va_arg(args, unsigned long) : (unsigned long)va_arg(args, unsigned);
            putNumber(&o, v, false, *f == L'x' ? 16 : 10, width, zeroPad);
            break;
        }
        case L'%':
            put(&o, L'%');
            break;
        default:
            // An unknown directive is a fault of the format text, not of the data: show it as it stands.
            put(&o, L'%');
            if (*f)
                put(&o, *f);
            else
                f--;
            break;
        }
    }
    if (o.overflow) {
        if (capacity)
            out[0] = 0;
        return -1;
    }
    out[o.length] = 0;
    return (int)o.length;
}

int formatText(wchar_t* out, uint32_t capacity, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = formatTextV(out, capacity, format, args);
    va_end(args);
    return n;
}
