// Controller lines offered to the board's SBAS and PPP mirrors, and board lines
// offered to the module-type detection, on boards of every feature level. Runs
// in a scratch root of its own, since the mirrors rewrite the configuration file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "board/boardset.h"
#include "board/decode.h"
#include "board/gnss.h"
#include "scratch_root.h"
#include "core/sharememory.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    std::string why;
    if (!ScratchRoot_Enter(&why)) {
        fprintf(stderr, "scratch root: %s\n", why.c_str());
        abort();
    }
    InitShareMemory();
    Init_UartInfo(&GNSSUartInfo);
    GNSSUartInfo.fd = -1;
    if (freopen("/dev/null", "w", stdout) == NULL)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    for (int gen : {0, 6, 8}) {
        OEM_Version_Flag_g = gen;
        BoardPPPOrderHandle(line.c_str());
        BoardSBASOrderHandle(line.c_str());
    }
    checkGnssModuleType(line.c_str());
    return 0;
}
