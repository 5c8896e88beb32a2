#!/usr/bin/env python3
"""embed_bytes.py INPUT OUTPUT.cpp SYMBOL

Writes a C++ source that holds the bytes of INPUT as `const uint8_t SYMBOL[]` and their count as
`const size_t SYMBOLSize`, for a program to carry a file made at build time.
"""
import sys


def main():
    source, target, symbol = sys.argv[1:4]
    data = open(source, "rb").read()
    lines = [", ".join(str(b) for b in data[i:i + 24]) + "," for i in range(0, len(data), 24)]
    text = (f"// Made by cmake/embed_bytes.py from {source.rsplit('/', 1)[-1]}.\n"
            "#include <stddef.h>\n#include <stdint.h>\n\n"
            f"extern const uint8_t {symbol}[];\nextern const size_t {symbol}Size;\n"
            f"const uint8_t {symbol}[] = {{\n" + "\n".join(lines) + "\n};\n"
            f"const size_t {symbol}Size = {len(data)};\n")
    with open(target, "w") as out:
        out.write(text)


if __name__ == "__main__":
    main()
