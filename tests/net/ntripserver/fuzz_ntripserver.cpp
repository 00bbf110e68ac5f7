// Fuzzes what the NTRIP server takes from a caster: its reply, fed in pieces
// the input chooses, as the server collects it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net/ntripserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t piece = data[0] % 32 + 1;
    data++;
    size--;
    static char reply[NTRIPSERVER_SENDBUFFER_SIZE + 1];
    size_t len = 0;
    for (size_t at = 0; at < size && len < sizeof(reply) - 1; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (n > sizeof(reply) - 1 - len)
            n = sizeof(reply) - 1 - len;
        memcpy(reply + len, data + at, n);
        len += n;
        reply[len] = 0;
        int r = NtripServer_ReplyAccepted(reply, (int)len);
        if (r < -1 || r > 1)
            abort();
        if (r >= 0)
            break;
    }
    return 0;
}
