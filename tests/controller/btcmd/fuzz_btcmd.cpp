// Fuzz target: any bytes as one controller line for the command interpreter,
// with the shared segments in place (filled from the input; in the sandbox)
// and a stand-in executor that completes every posted operation, and as text
// for the field splitter and the correction-stream flags. Every host name is
// unknown (tests/fuzz/no_resolver.cpp), so the "TCP Client", "TCP Server",
// "cors srctable" and "brevacloud" paths run without asking the network.
// The shell runner and the program fetch are fakes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "controller/autotest.h"
#include "controller/btcmd.h"
#include "controller/btsystem.h"
#include "controller/command.h"
#include "plat_clock.h"
#include "../../fuzz/fuzz_segments.h"

#include <atomic>
#include <thread>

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
// The program update fetches nothing here: it fails as without a server.
int os_upgrade(void) { return 0; }
} // namespace

// The executor's part: every posted operation is taken and completed.
void executor(void)
{
    for (;;) {
        Operate op;
        if (GetMonitorOperate(&op) == 0 && op.OperateState == (int8_t)OP_EXE) {
            ClearMonitorOperate();
            SetMonitorOperateState(OP_COMPLETE);
        }
        std::this_thread::yield();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false, segments = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        btcmd_calls = BtCmdCalls{board, ctrl, event, radio, smartbase, relay,
                                 feature, handler, handler2, handler2, handler};
        segments = fuzz_segments_ready();
        if (segments)
            std::thread(executor).detach();
        btsys_calls = BtSysCalls{shell, os_upgrade};
        ready = true;
    }
    if (size > 2040)
        return 0;
    if (segments) {
        // The records from the input behind the line's end marker (or the line).
        const uint8_t *nl = (const uint8_t *)memchr(data, '\n', size);
        size_t rest = nl ? size - (size_t)(nl + 1 - data) : 0;
        fuzz_fill_segments(rest ? nl + 1 : data, rest ? rest : size);
    }
    char line[2048];
    memcpy(line, data, size);
    line[size] = '\0';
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
