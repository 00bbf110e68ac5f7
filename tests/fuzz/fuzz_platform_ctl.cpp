// Command lines of the platform control socket come from simulated peers.
#include "plat_sim.h"

#include <stddef.h>
#include <stdint.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    std::string reply = plat_sim::exec(line);
    if (reply.compare(0, 2, "OK") != 0 && reply.compare(0, 3, "ERR") != 0)
        __builtin_trap();
    return 0;
}
