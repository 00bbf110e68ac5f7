// A private root for tests that use the receiver's fixed paths (/app, /usrdata,
// /dev/ttyHSL*). Only inside the sandbox launcher (private mount and PID
// namespaces): the host's root becomes the lower layer of an overlay whose upper
// layer is a scratch tmpfs, with a private /dev holding its own pseudo-terminals.
#ifndef VINTO_TEST_SANDBOX_ROOT_H
#define VINTO_TEST_SANDBOX_ROOT_H

#include <string>

// Enters the private root once per process. Returns false with the reason when
// the process does not run under the sandbox launcher; nothing is touched then.
bool sandbox_enter(std::string *why);

// Creates a pseudo-terminal pair and binds its slave over path in the private
// /dev (the file is created first). Returns the master descriptor, or -1.
int sandbox_pty_at(const char *path);

// Writes an executable shell script.
bool sandbox_write_script(const char *path, const std::string &text);

#endif
