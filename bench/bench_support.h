// What the native benchmarks share: a monotonic clock in seconds and reading a whole file.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <vector>

inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> readFile(const char* path)
{
    std::vector<uint8_t> v;
    FILE* f = fopen(path, "rb");
    if (!f)
        return v;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        v.insert(v.end(), buffer, buffer + n);
    fclose(f);
    return v;
}
