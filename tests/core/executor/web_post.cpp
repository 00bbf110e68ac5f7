// A program of the web side, run in the sandbox around the receiver: it
// starts the receiver program, then posts one operation to the receiver's
// mailbox as the web server's programs do (monitor segment key 4567, its
// semaphore key 4000). On the first start it posts a restart; on the next one
// it releases the power key and posts a shutdown. The card is mounted first
// each time, as the receiver's recorder would have it.
//   executor_web_post PROGRAM [ARG...]
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/monitor.h"

static int wait_for_ipc(int *shm, int *sem)
{
    for (int i = 0; i < 1200; i++) {
        *shm = shmget(4567, 0, 0);
        *sem = semget(4000, 1, 0);
        if (*shm >= 0 && *sem >= 0)
            return 0;
        usleep(50 * 1000);
    }
    return -1;
}

static int sem_step(int sem, short op)
{
    struct sembuf b = {0, op, SEM_UNDO};
    return semop(sem, &b, 1);
}

// The posting protocol: wait while an operation is pending, then post.
static int post(uint8_t *monitor, int sem, uint8_t code)
{
    pOperate op = (pOperate)(monitor + offsetof(ReceiverMonitor, op));
    for (int i = 0; i < 6000; i++) {
        if (sem_step(sem, -1) != 0)
            return -1;
        bool posted = false;
        if (op->OperateState != 2) {
            op->OperateState = 2;
            op->OperateEntry = code;
            posted = true;
        }
        sem_step(sem, 1);
        if (posted)
            return 0;
        usleep(10 * 1000);
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: executor_web_post PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        perror("exec");
        _exit(127);
    }
    int shm, sem;
    if (wait_for_ipc(&shm, &sem) != 0) {
        fprintf(stderr, "web side: the receiver made no monitor segment\n");
        return 3;
    }
    uint8_t *monitor = (uint8_t *)shmat(shm, NULL, 0);
    const char *boot = getenv("VINTO_SANDBOX_BOOT");
    system("mount /dev/mmcblk0 /mnt/mmc/mmcblk0");
    uint8_t code = 39; // restart
    if (boot == NULL || strcmp(boot, "1") != 0) {
        const char *sock = getenv("VINTO_SIM_SOCKET");
        char cmd[256];
        snprintf(cmd, sizeof(cmd), "/.sim/bin/simtool ctl %s gpio ext GPIO3 1 >/dev/null", sock ? sock : "");
        for (int i = 0; i < 100 && system(cmd) != 0; i++)
            usleep(100 * 1000);
        code = 40; // shutdown
    }
    printf("web side: posting operation %d\n", code);
    if (post(monitor, sem, code) != 0)
        fprintf(stderr, "web side: posting failed\n");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
