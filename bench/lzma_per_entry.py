#!/usr/bin/env python3
"""The per-entry LZMA figure for a folder: every file compressed on its own with liblzma's raw LZMA1 at
a preset (default 9), the dictionary sized to the file as aksfx-build --method lzma sizes it (the
smallest power of two that holds it, 4 KiB to 64 MiB), with the end marker.

    lzma_per_entry.py FOLDER [PRESET]

Prints the files' bytes, the sum of the raw streams (data only) and the same with each file kept as it
is where the stream is not smaller (what an archive would store), in bytes and MB (10^6).
"""
import lzma
import multiprocessing
import os
import sys

DICTIONARY_LIMIT = 64 << 20


def dictionary_size(size):
    d = 4096
    while d < size and d < DICTIONARY_LIMIT:
        d <<= 1
    return d


def packed(job):
    path, preset = job
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return 0, 0
    filters = [{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": dictionary_size(len(data))}]
    return len(data), len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    preset = int(sys.argv[2]) if len(sys.argv) == 3 else 9
    paths = sorted(os.path.join(d, n) for d, _, names in os.walk(sys.argv[1]) for n in names
                   if os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n)))
    with multiprocessing.Pool() as pool:
        results = pool.map(packed, [(p, preset) for p in paths], chunksize=16)
    files = sum(size for size, _ in results)
    streams = sum(stream for _, stream in results)
    kept = sum(min(size, stream) for size, stream in results)
    print(f"{len(paths)} files, {files} bytes ({files / 1e6:.1f} MB)")
    print(f"preset {preset}, data only: {streams} bytes ({streams / 1e6:.1f} MB)")
    print(f"preset {preset}, stored where not smaller: {kept} bytes ({kept / 1e6:.1f} MB)")


if __name__ == "__main__":
    main()
