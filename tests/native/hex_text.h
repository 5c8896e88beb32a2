// Bytes written as hexadecimal text and back, for the tables of known answers.
#ifndef AKSFX_TESTS_HEX_TEXT_H
#define AKSFX_TESTS_HEX_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Reads the text two characters at a time as one hexadecimal byte, so "0aff" gives {0x0a, 0xff}; a
// trailing odd character is ignored.
inline std::vector<uint8_t> unhex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0x3A becomes "3a" and n bytes
// give 2n characters.
inline std::string hex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string hex(const std::vector<uint8_t>& data) { return hex(data.data(), data.size()); }

#endif
