// Test fixture: gives the test process private mount and IPC namespaces and a
// root directory of its own in which /app, /usrdata, /backup and /mnt are empty
// scratch directories (every other top-level directory is the host's, bound in).
// Nothing the test writes under those four paths reaches the machine.
#ifndef VINTO_TEST_SCRATCH_ROOT_H
#define VINTO_TEST_SCRATCH_ROOT_H

#include <string>

// Enters the scratch root once per process; later calls return the first result.
// Call it before the test starts any thread. Returns false with a reason when
// the namespaces or mounts cannot be set up (not root).
bool ScratchRoot_Enter(std::string *why);

// Removes everything under /app, /usrdata, /backup and /mnt of the scratch root.
void ScratchRoot_Clear(void);

#endif
