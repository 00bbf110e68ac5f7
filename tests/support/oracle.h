// Tests that check the program against a tool no one here wrote (rtklib's
// convbin and rnx2rtkp, dosfstools, ...) skip where the tool is missing, so a
// developer's machine without it still runs the rest. tests/run_all.sh sets
// VINTO_REQUIRE_ORACLES=1: there a missing tool fails the test, since a check
// skipped and reported as passed would hide that it never ran.
#ifndef VINTO_TESTS_ORACLE_H
#define VINTO_TESTS_ORACLE_H

#include <stdlib.h>
#include <string.h>

#include <string>

inline bool vinto_oracles_required()
{
    const char *v = getenv("VINTO_REQUIRE_ORACLES");
    return v != nullptr && *v != '\0' && strcmp(v, "0") != 0;
}

// True when every command named (separated by spaces) is on the PATH.
inline bool vinto_have_tools(const std::string &tools)
{
    std::string cmd = "command -v " + tools + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// In a test body (or a function returning void): skips the test, or fails it
// under tests/run_all.sh, when one of the tools is missing.
#define VINTO_NEED_TOOLS(tools, package)                                                                  \
    do {                                                                                                  \
        if (!vinto_have_tools(tools)) {                                                                   \
            if (vinto_oracles_required())                                                                 \
                FAIL() << (tools) << " (" << (package) << ") not installed, and tests/run_all.sh needs it"; \
            else                                                                                          \
                GTEST_SKIP() << (tools) << " (" << (package) << ") not installed";                        \
        }                                                                                                 \
    } while (0)

#endif
