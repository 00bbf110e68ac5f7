// Fuzz target: any bytes as one controller line for the command interpreter
// (without the shared segments, whose accessors then refuse), and as text for
// the field splitter and the correction-stream flags. Lines naming a host are
// left to the unit tests: resolving fuzzed names would ask the network. The
// shell runner and the program fetch are fakes; the recording and identity
// commands still touch /app and the card, so run it inside the sandbox
// (sim/sandbox/vinto-sandbox --power log -- fuzz_btcmd ...).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "controller/autotest.h"
#include "controller/btcmd.h"
#include "controller/btsystem.h"
#include "controller/command.h"
#include "plat_clock.h"

namespace {
int board(const char *, unsigned) { return 0; }
int ctrl(uint8_t *, int) { return 0; }
int event(uint8_t, int8_t, uint8_t) { return 0; }
void radio(unsigned char) {}
void smartbase(void) {}
void relay(uint8_t) {}
uint8_t feature(void) { return 1; }
int handler(const char *) { return 0; }
int handler2(const char *) { return -1; }
uint8_t shell(const char *) { return 2; }
int run(char *const *) { return 1; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        btcmd_calls = BtCmdCalls{board, ctrl, event, radio, smartbase, relay,
                                 feature, handler, handler2, handler2, handler};
        btsys_calls = BtSysCalls{shell, run};
        ready = true;
    }
    if (size > 2040)
        return 0;
    char line[2048];
    memcpy(line, data, size);
    line[size] = '\0';
    if (memmem(line, size, "TCP ", 4) != NULL || memmem(line, size, "brevacloud", 10) != NULL)
        return 0;
    HandleBtMessagePara(line, (int)size);

    memcpy(line, data, size);
    line[size] = '\0';
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(line, " .-", f, &n);
    for (int i = 0; i < n; i++)
        if (f[i] < line || f[i] > line + size)
            __builtin_trap();

    DiffDSPara p;
    memset(&p, 0, sizeof(p));
    memcpy(line, data, size);
    line[size] = '\0';
    config_rtcm_flag(line, &p);
    return 0;
}
