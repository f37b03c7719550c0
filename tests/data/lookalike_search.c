/* The search of make_lookalike_key.py: the odd public exponent e, of a fixed
 * number of bytes, that gives a version 4 key packet a fingerprint ending in
 * the 32 bits asked for (a short key id of somebody else's).
 *
 *   lookalike_search PREFIX_HEX E_BYTES FIRST_E_HEX TARGET_HEX THREADS
 *
 * PREFIX_HEX is everything the fingerprint hashes before the bytes of e
 * (0x99, the packet's length, the key packet up to and with e's MPI header),
 * FIRST_E_HEX the first exponent tried, stepped by 2. Prints the smallest
 * exponent found, as hex, and exits 0; exits 1 when none is found below
 * 2^(8 * E_BYTES).
 *
 * The whole blocks of the prefix are hashed once; each candidate costs one or
 * two SHA-1 compressions of the last block(s). The threads take the
 * candidates in turn and stop once they are past the smallest one found, so
 * that the answer does not depend on how the threads ran. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void compress(uint32_t h[5], const unsigned char block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

static unsigned char prefix[4096];
static size_t prefixLength, eBytes, tailStart, tailLength;
static uint32_t midstate[5];
static unsigned char tailTemplate[128]; /* the last block(s), padded, e's bytes zero */
static uint64_t firstE, limitE;
static uint32_t target;
static int threads;
static volatile uint64_t best = UINT64_MAX; /* the step of the smallest hit */
static pthread_mutex_t bestLock = PTHREAD_MUTEX_INITIALIZER;

static void *search(void *arg) {
    const uint64_t first = (uint64_t)(uintptr_t)arg;
    unsigned char tail[128];
    memcpy(tail, tailTemplate, sizeof tail);
    const size_t at = prefixLength - tailStart;
    for (uint64_t step = first;; step += (uint64_t)threads) {
        if (step > best)
            return NULL;
        const uint64_t e = firstE + 2 * step;
        if (e < firstE || e >= limitE)
            return NULL;
        for (size_t i = 0; i < eBytes; ++i)
            tail[at + i] = (unsigned char)(e >> (8 * (eBytes - 1 - i)));
        uint32_t h[5];
        memcpy(h, midstate, sizeof h);
        compress(h, tail);
        if (tailLength > 64)
            compress(h, tail + 64);
        if (h[4] == target) {
            pthread_mutex_lock(&bestLock);
            if (step < best)
                best = step;
            pthread_mutex_unlock(&bestLock);
            return NULL;
        }
    }
}

static int fromHex(const char *hex, unsigned char *out, size_t capacity, size_t *length) {
    const size_t n = strlen(hex);
    if (n % 2 || n / 2 > capacity)
        return 0;
    for (size_t i = 0; i < n / 2; ++i) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1)
            return 0;
        out[i] = (unsigned char)v;
    }
    *length = n / 2;
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 6 || !fromHex(argv[1], prefix, sizeof prefix, &prefixLength)) {
        fprintf(stderr, "usage: lookalike_search PREFIX_HEX E_BYTES FIRST_E_HEX TARGET_HEX "
                        "THREADS\n");
        return 2;
    }
    eBytes = strtoul(argv[2], NULL, 10);
    firstE = strtoull(argv[3], NULL, 16);
    target = (uint32_t)strtoul(argv[4], NULL, 16);
    threads = atoi(argv[5]);
    if (eBytes < 1 || eBytes > 8 || threads < 1 || threads > 256 || !(firstE & 1)) {
        fprintf(stderr, "lookalike_search: bad arguments\n");
        return 2;
    }
    limitE = eBytes == 8 ? UINT64_MAX : (uint64_t)1 << (8 * eBytes);

    const size_t total = prefixLength + eBytes;
    memcpy(midstate, (uint32_t[5]){0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0},
           sizeof midstate);
    tailStart = prefixLength / 64 * 64;
    for (size_t at = 0; at < tailStart; at += 64)
        compress(midstate, prefix + at);
    tailLength = (total - tailStart + 9 + 63) / 64 * 64;
    memset(tailTemplate, 0, sizeof tailTemplate);
    memcpy(tailTemplate, prefix + tailStart, prefixLength - tailStart);
    tailTemplate[total - tailStart] = 0x80;
    const uint64_t bits = (uint64_t)total * 8;
    for (int i = 0; i < 8; ++i)
        tailTemplate[tailLength - 1 - i] = (unsigned char)(bits >> (8 * i));

    pthread_t workers[256];
    for (int t = 0; t < threads; ++t)
        pthread_create(&workers[t], NULL, search, (void *)(uintptr_t)t);
    for (int t = 0; t < threads; ++t)
        pthread_join(workers[t], NULL);
    if (best == UINT64_MAX)
        return 1;
    printf("%llx\n", (unsigned long long)(firstE + 2 * best));
    return 0;
}
