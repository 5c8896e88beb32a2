// Bounded text formatting for the fixed-size UTF-16 buffers of the program.
//
// Understands %s (a wide text), %d, %ld, %u, %lu, %x, %lx, %08lx-style zero padding and width, and %%.
// Unlike the system's formatter it never writes past the buffer: a result that does not fit is reported,
// and the caller treats that as an internal error.
#ifndef AKSFX_TEXT_FORMAT_H
#define AKSFX_TEXT_FORMAT_H

#include <stdarg.h>
#include <stdint.h>
#include <wchar.h>

// Formats into out (capacity units, terminator included). Returns the length, or -1 when the result
// needs capacity units or more; out then holds an empty text.
int formatText(wchar_t* out, uint32_t capacity, const wchar_t* format, ...);
int formatTextV(wchar_t* out, uint32_t capacity, const wchar_t* format, va_list args);

// Length of a terminated text, and bounded copy / append (false when it does not fit; the destination
// then keeps what fitted, terminated).
uint32_t textLength(const wchar_t* text);
bool copyText(wchar_t* dest, uint32_t capacity, const wchar_t* source);
bool appendText(wchar_t* dest, uint32_t capacity, const wchar_t* source);
bool textEquals(const wchar_t* a, const wchar_t* b);

// Appends text to the run log's line (length *n of capacity units, kept terminated), every character
// visible: a control character (U+0000 to U+001F, U+007F to U+009F) becomes "<1B>" (two hex digits), and
// so does '<' itself, so that the form cannot be mistaken for a name's own characters. In a message
// (asMessage) line breaks and tabs are layout and become blanks, and '<' stays as it is. What does not fit
// is left off whole, never half an escape.
void appendLogText(wchar_t* line, uint32_t* n, uint32_t capacity, const wchar_t* text, bool asMessage);

#endif
