// Test-only: the three synthetic pole runs that the speed benchmark and the
// unchanged-results check drive through SINSMain, record by record.
//   RodRun   whole rod-mode run: held still, swung about the tip, shaken and
//         turned until the working stage, then worked in (66 s).
//   LaserRun laser-mode working stage from an aligned state at the truth, the
//         pole swinging, the GNSS velocity lagging 0.05 s (30 s).
//   FreeRun  free alignment from a user walking with the receiver, through
//         the working stage (40 s).
#ifndef NAVFUSE_SPEED_RUNS_H
#define NAVFUSE_SPEED_RUNS_H

#include <functional>

#include "DR_IF.h"

namespace speedruns {

enum Run { RodRun, LaserRun, FreeRun, RunCount };
const char *runName(Run r);

// One record about to be handed to SINSMain: its type, and the process
// state before the call (0 waiting, 1 coarse, 2 dynamic alignment, 3 working).
struct Record {
    char type;
    int stage;
    long index;
};

// Configures the library for the run and feeds every record of it through
// call(), which must hand it to SINSMain (or SINSMain_NoLock) itself, so a
// caller can time or count exactly that call; after() sees the library's
// state after each record. The run starts with a restart of the library.
void drive(Run run, const std::function<void(const Record &, IMU_MEASUREMENT &, GNSS_MEASUREMENT &)> &call,
           const std::function<void(const Record &)> &after);

}  // namespace speedruns

#endif
