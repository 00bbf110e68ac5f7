// Shared set-up of the fuzz targets that need the three shared segments in
// place. These targets run inside the sandbox (tests/run_all.sh starts every
// fuzz target through sim/sandbox/vinto-sandbox), which gives them private IPC
// keys, a scratch /app and stand-ins for the system tools.
#ifndef VINTO_FUZZ_SEGMENTS_H
#define VINTO_FUZZ_SEGMENTS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/sharememory.h"
#include "plat_clock.h"

// The segments, created once; false when they cannot be (outside the sandbox
// the target then stops at once rather than use the machine's own keys).
inline bool fuzz_segments_ready(void)
{
    static int ready = -1;
    if (ready < 0) {
        plat_clock_set_virtual(1);
        ready = getenv("VINTO_SANDBOX_RUN") != nullptr;
        if (ready)
            InitShareMemory();
        ready = ready && OrvaneConfig.para != nullptr && OrvaneMonitor.para != nullptr &&
                OrvaneGNSS.para != nullptr;
        if (!ready)
            fprintf(stderr, "fuzz target: run it in the sandbox (sim/sandbox/vinto-sandbox)\n");
    }
    return ready == 1;
}

// Fills the records from the input (cyclically), leaving the mailbox idle.
inline void fuzz_fill_segments(const uint8_t *data, size_t size)
{
    uint8_t *parts[3] = {(uint8_t *)OrvaneConfig.para, (uint8_t *)OrvaneMonitor.para, (uint8_t *)OrvaneGNSS.para};
    size_t sizes[3] = {sizeof(ReceiverConfig), sizeof(ReceiverMonitor), sizeof(GNSSInfo)};
    for (int k = 0; k < 3; k++)
        for (size_t i = 0; i < sizes[k]; i++)
            parts[k][i] = size ? data[(i * 7 + (size_t)k) % size] : 0;
    OrvaneMonitor.para->op.OperateState = 0;
    OrvaneMonitor.para->op.OperateEntry = 0;
}

#endif
