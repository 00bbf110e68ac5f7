// Shared set-up of the board-link tests: the shared segments in the sandbox,
// a configuration to start from, and the board port as a pipe whose other end
// the test reads, so every command the program sends can be compared whole.
#ifndef VINTO_TEST_LINK_FIXTURE_H
#define VINTO_TEST_LINK_FIXTURE_H

#include <stdint.h>

#include <string>

#include "core/orvane.h"

// Creates the segments (once per process), only inside the sandbox, whose
// private IPC namespace, /app and /dev they need. False with the reason outside.
bool link_shared_memory(std::string *why);

// A plain configuration: rover, serial number "SIM000123", the system stream,
// serial-port setting 2 at 115200 with GGA and RMC once a second.
void link_default_config(ReceiverConfig *cfg);

// The board port as a pipe: everything written since the last call.
class PipePort {
public:
    PipePort();
    ~PipePort();
    std::string take();

private:
    int rd_ = -1, wr_ = -1, saved_ = -1;
};

#endif
