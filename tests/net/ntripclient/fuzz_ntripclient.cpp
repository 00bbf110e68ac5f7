// Fuzzes what the NTRIP client takes from a caster: the reply header (fed in
// pieces the input chooses), chunked transfer decoding, and the source table.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "net/ntripclient.h"

// Runs one fuzz input through three parsers in turn: reply header, chunk decoder and source table.
// The first byte sets the piece size and the rest is the data, which each parser gets from its
// beginning. Broken promises end in abort(), which the fuzzer reports as a crash.
static int sink(const uint8_t *p, int n, void *ctx)
{
    // Touch every byte handed on.
    uint8_t *acc = (uint8_t *)ctx;
    for (int i = 0; i < n; i++)
        *acc ^= p[i];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Gives 1 to 64, never 0, so the loops advance; a first byte of 200 gives 9.
    int piece = data[0] % 64 + 1;
    data++;
    size--;

    static NtripReplyHeader h;
    memset(&h, 0, sizeof(h));
    size_t at = 0;
    int used = 0, r = NTRIP_HEAD_MORE;
    while (at < size && r == NTRIP_HEAD_MORE) {
        int n = (int)(size - at < (size_t)piece ? size - at : (size_t)piece);
        r = NtripClient_HeaderFeed(&h, data + at, n, &used);
        // On success used must lie within the piece just fed.
        if (r == NTRIP_HEAD_OK && (used < 0 || used > n))
            abort();
        at += (size_t)n;
    }
    char first[256];
    NtripClient_FirstLine(h.head, first, sizeof(first));

    NtripChunkState s = {1, 0};
    uint8_t acc = 0;
    for (size_t k = 0; k < size; k += (size_t)piece) {
        int n = (int)(size - k < (size_t)piece ? size - k : (size_t)piece);
        if (NtripClient_ChunkDecode(&s, data + k, n, sink, &acc) != 0)
            break;
    }

    // The table parser takes a path, so the bytes go into an in-memory file reached through
    // /proc/self/fd.
    int fd = memfd_create("srctab", 0);
    if (fd >= 0) {
        if (write(fd, data, size) == (ssize_t)size) {
            char path[64];
            snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
            NtripClient_ParseSourceTable(path);
            // strnlen reaching the full size means the terminator is missing.
            if (strnlen(msg318.sourcelist, sizeof(msg318.sourcelist)) >= sizeof(msg318.sourcelist))
                abort();
            for (int i = 0; i < NTRIP_SOURCE_ROWS; i++)
                if (strnlen(SourceTable[i], NTRIP_SOURCE_ROW_L) >= NTRIP_SOURCE_ROW_L)
                    abort();
        }
        close(fd);
    }
    return 0;
}
