// What the system's cryptography costs an AES-encrypted entry, under the system at hand (Wine or Windows):
// the key derivation each entry needs (PBKDF2-HMAC-SHA1, 1,000 iterations, the keys of AES-256), and the
// key stream (AES-256 in ECB over counter blocks, 16 KiB per call, as the stub makes it) next to AES-256
// in CBC over the same bytes, which needs no counter blocks but cannot make a counter-mode stream.
//   aes_probe.exe        prints one line per measure
#include <windows.h>
#include <bcrypt.h>
#include <stdio.h>
#include <string.h>

static double seconds()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

static double streamMegabytesPerSecond(BCRYPT_ALG_HANDLE aes, const wchar_t* mode, int megabytes)
{
    static UCHAR in[16384], out[16384], iv[16];
    UCHAR key[32] = {1, 2, 3};
    BCRYPT_KEY_HANDLE handle = nullptr;
    BCryptSetProperty(aes, BCRYPT_CHAINING_MODE, (PUCHAR)mode, (ULONG)(wcslen(mode) + 1) * 2, 0);
    BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, key, 32, 0);
    double start = seconds();
    for (int i = 0; i < megabytes * 64; i++) {
        ULONG made = 0;
        memset(iv, 0, sizeof iv);
        if (BCryptEncrypt(handle, in, sizeof in, nullptr, wcscmp(mode, BCRYPT_CHAIN_MODE_CBC) == 0 ? iv : nullptr,
                          wcscmp(mode, BCRYPT_CHAIN_MODE_CBC) == 0 ? 16 : 0, out, sizeof out, &made, 0) < 0) {
            printf("BCryptEncrypt failed\n");
            return 0;
        }
    }
    double took = seconds() - start;
    BCryptDestroyKey(handle);
    return megabytes / took;
}

int main()
{
    BCRYPT_ALG_HANDLE hmac = nullptr, aes = nullptr;
    if (BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0
        || BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) {
        printf("no AES or HMAC-SHA1 provider\n");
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
    printf("key stream, AES-256 ECB over counter blocks: %.1f MB/s\n",
           streamMegabytesPerSecond(aes, BCRYPT_CHAIN_MODE_ECB, 32));
    printf("AES-256 CBC over the same bytes: %.1f MB/s\n", streamMegabytesPerSecond(aes, BCRYPT_CHAIN_MODE_CBC, 32));
    BCryptCloseAlgorithmProvider(aes, 0);
    BCryptCloseAlgorithmProvider(hmac, 0);
    return 0;
}
