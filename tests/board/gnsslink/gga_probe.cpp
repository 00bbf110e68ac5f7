// System-test probe, run as a peer in the receiver's sandbox: waits for the
// GGA record of the GNSS-information segment to fill and writes, to
// $VINTO_SANDBOX_RUN/gga.txt, "gga MONOTONIC_MS SATELLITES FIX".
// With "--switch MODE" it then acts as the web side switching the work mode:
// 3 s later it stores MODE as the configured work mode (for a base with its
// configured position marked given, and the station state cleared) and posts
// the work-mode operation (12) by the posting protocol, and writes "switched STATE" to
// $VINTO_SANDBOX_RUN/switch.txt once the operation has run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stddef.h>
#include <sys/sem.h>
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

static int sem_step(int sem, short op)
{
    struct sembuf b = {0, op, SEM_UNDO};
    return semop(sem, &b, 1);
}

// Stores the work mode in the configuration segment and posts operation 12;
// the state the operation left, or -100.
static int switch_work_mode(uint8_t mode)
{
    int cfg_id = shmget(CONFIG_SHM_KEY, 0, 0), cfg_sem = semget(CONFIG_SEM_KEY, 1, 0);
    int mon_id = shmget(MONITOR_SHM_KEY, 0, 0), mon_sem = semget(MONITOR_SEM_KEY, 1, 0);
    if (cfg_id < 0 || cfg_sem < 0 || mon_id < 0 || mon_sem < 0)
        return -100;
    uint8_t *cfg = (uint8_t *)shmat(cfg_id, NULL, 0);
    uint8_t *mon = (uint8_t *)shmat(mon_id, NULL, 0);
    if (cfg == (void *)-1 || mon == (void *)-1)
        return -100;
    // As the web side applies a base: the configured position is marked given
    // and the station is started afresh.
    sem_step(cfg_sem, -1);
    cfg[offsetof(ReceiverConfig, WorkMode)] = mode;
    if (mode == 1)
        cfg[offsetof(ReceiverConfig, StationPos) + offsetof(Coordinates, Available)] = 1;
    sem_step(cfg_sem, 1);
    sem_step(mon_sem, -1);
    mon[offsetof(ReceiverMonitor, StationState)] = 0;
    sem_step(mon_sem, 1);
    volatile Operate *op = (volatile Operate *)(mon + offsetof(ReceiverMonitor, op));
    for (bool posted = false; !posted; usleep(10 * 1000)) {
        sem_step(mon_sem, -1);
        if (op->OperateState != 2) {
            op->OperateState = 2;
            op->OperateEntry = 12;
            posted = true;
        }
        sem_step(mon_sem, 1);
    }
    for (int i = 0; i < 3000; i++, usleep(10 * 1000)) {
        sem_step(mon_sem, -1);
        int state = op->OperateState;
        sem_step(mon_sem, 1);
        if (state != 2)
            return state;
    }
    return -100;
}

int main(int argc, char **argv)
{
    const char *run = getenv("VINTO_SANDBOX_RUN");
    std::string out = std::string(run ? run : ".") + "/gga.txt";
    int mode = argc == 3 && strcmp(argv[1], "--switch") == 0 ? atoi(argv[2]) : -1;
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
                if (mode < 0)
                    return 0;
                sleep(3);
                int state = switch_work_mode((uint8_t)mode);
                f = fopen((std::string(run ? run : ".") + "/switch.txt").c_str(), "w");
                if (f) {
                    fprintf(f, "switched %d\n", state);
                    fclose(f);
                }
                return state == 0 ? 0 : 1;
            }
        }
    }
    return 1;
}
