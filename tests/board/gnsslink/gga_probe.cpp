// System-test probe, run as a peer in the receiver's sandbox: waits for the
// GGA record of the GNSS-information segment to fill and writes, to
// $VINTO_SANDBOX_RUN/gga.txt, "gga MONOTONIC_MS SATELLITES FIX".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/monitor.h"
#include "core/sharememory.h"

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main()
{
    const char *run = getenv("VINTO_SANDBOX_RUN");
    std::string out = std::string(run ? run : ".") + "/gga.txt";
    for (long long end = now_ms() + 120000; now_ms() < end; usleep(5000)) {
        int id = shmget(GNSS_SHM_KEY, 0, 0);
        if (id < 0)
            continue;
        void *p = shmat(id, NULL, SHM_RDONLY);
        if (p == (void *)-1)
            continue;
        GNSSInfo *info = (GNSSInfo *)p;
        for (; now_ms() < end; usleep(5000)) {
            GGAInfo gga;
            memcpy(&gga, &info->GGA, sizeof(gga));
            if (gga.fix_satellite != 0) {
                FILE *f = fopen(out.c_str(), "w");
                if (f) {
                    fprintf(f, "gga %lld %d %d\n", now_ms(), gga.fix_satellite, gga.fix_status);
                    fclose(f);
                }
                return 0;
            }
        }
    }
    return 1;
}
