// What AES-encrypted entries cost besides the file system, under the system at hand (Wine or Windows): the
// key derivation each entry needs (BCrypt's PBKDF2-HMAC-SHA1, 1,000 iterations, the keys of AES-256), and
// the key stream of AES-256 two ways in interleaved rounds: the program's own AES over counter blocks
// (decode/aes_block.h, as the stub makes it) and BCrypt's AES in ECB over counter blocks, 16 KiB a call,
// as earlier stubs made it. It prints each one's median speed and the median of the per-round ratios.
//   aes_probe.exe [--no-bcrypt-aes]    (--no-bcrypt-aes: leave BCrypt's AES out, where it does not work)
// Built by scripts/bench-aes with the stub's optimisation (-Os) and decode/aes_block.cpp, aes_format.cpp.
#include <windows.h>
#include <bcrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decode/aes_block.h"

static double seconds()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

enum { PIECE = 16384, MEGABYTES = 16, ROUNDS = 7 };
static uint8_t data[PIECE], counters[PIECE], stream[PIECE];
static const uint8_t key[32] = {1, 2, 3};

// MB/s of the program's own key stream over MEGABYTES, in pieces as the stub gets them.
static double ownMegabytesPerSecond()
{
    AesCounterStream own;
    aesStartCounterStream(&own, key, sizeof key);
    double start = seconds();
    for (int i = 0; i < MEGABYTES * 64; i++)
        aesXorCounterStream(&own, data, PIECE);
    return MEGABYTES / (seconds() - start);
}

// MB/s of BCrypt's ECB over counter blocks, XORed over the data; 0 on a failure.
static double bcryptMegabytesPerSecond(BCRYPT_KEY_HANDLE handle)
{
    uint64_t counter = 0;
    double start = seconds();
    for (int i = 0; i < MEGABYTES * 64; i++) {
        ULONG made = 0;
        fillCounterBlocks(counters, PIECE / AES_BLOCK_BYTES, &counter);
        if (BCryptEncrypt(handle, counters, PIECE, nullptr, nullptr, 0, stream, PIECE, &made, 0) < 0) {
            printf("BCryptEncrypt failed\n");
            return 0;
        }
        for (int b = 0; b < PIECE; b++)
            data[b] ^= stream[b];
    }
    return MEGABYTES / (seconds() - start);
}

static int compareDoubles(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* values, int n)
{
    qsort(values, n, sizeof *values, compareDoubles);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char** argv)
{
    bool bcryptAes = !(argc > 1 && strcmp(argv[1], "--no-bcrypt-aes") == 0);
    BCRYPT_ALG_HANDLE hmac = nullptr, aes = nullptr;
    if (BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0) {
        printf("no HMAC-SHA1 provider\n");
        return 1;
    }
    UCHAR password[] = "geheim 123", salt[16] = {0x10}, derived[66];
    const int derivations = 200;
    double start = seconds();
    for (int i = 0; i < derivations; i++) {
        salt[1] = (UCHAR)i;
        if (BCryptDeriveKeyPBKDF2(hmac, password, 10, salt, 16, 1000, derived, sizeof derived, 0) < 0) {
            printf("BCryptDeriveKeyPBKDF2 failed\n");
            return 1;
        }
    }
    printf("key derivation per entry (PBKDF2-HMAC-SHA1, 1000 iterations): %.3f ms\n",
           (seconds() - start) * 1000 / derivations);

    BCRYPT_KEY_HANDLE handle = nullptr;
    if (bcryptAes
        && (BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0
            || BCryptSetProperty(aes, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                                 sizeof BCRYPT_CHAIN_MODE_ECB, 0) < 0
            || BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, (PUCHAR)key, sizeof key, 0) < 0)) {
        printf("no AES-256 in ECB from BCrypt\n");
        return 1;
    }
    double own[ROUNDS], system[ROUNDS], ratio[ROUNDS];
    for (int round = 0; round <= ROUNDS; round++) { // round 0 warms up
        double o = ownMegabytesPerSecond();
        double s = bcryptAes ? bcryptMegabytesPerSecond(handle) : 0;
        if (round > 0) {
            own[round - 1] = o;
            system[round - 1] = s;
            ratio[round - 1] = s > 0 ? o / s : 0;
        }
    }
    printf("key stream, AES-256, the program's own over counter blocks: %.1f MB/s\n", median(own, ROUNDS));
    if (bcryptAes) {
        printf("key stream, AES-256, BCrypt's ECB over counter blocks: %.1f MB/s\n", median(system, ROUNDS));
        printf("own / BCrypt, median of %d interleaved rounds: %.2f\n", ROUNDS, median(ratio, ROUNDS));
        BCryptDestroyKey(handle);
        BCryptCloseAlgorithmProvider(aes, 0);
    }
    BCryptCloseAlgorithmProvider(hmac, 0);
    return 0;
}
