// The child-process starter, the shell-command runner and the beeper shortcut.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/common.h"
#include "core/ledbeep.h"

extern char **environ;

int SpawnStart(const char *const argv[], int *out, pid_t *pid)
{
    if (argv == NULL || argv[0] == NULL || pid == NULL)
        return EINVAL;
    int pipefd[2] = {-1, -1};
    if (out != NULL && pipe2(pipefd, O_CLOEXEC) != 0)
        return errno;

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Every signal back to its default: all bits set, since sigfillset leaves
    // out the two the C library keeps for itself, which the spawn would then
    // leave ignored in the child.
    sigset_t all, none;
    memset(&all, 0xFF, sizeof(all));
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // In this order: standard input, the output pipe, then everything from 3
    // up (the pipe's own descriptors too) closed.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (out != NULL)
        posix_spawn_file_actions_adddup2(&files, pipefd[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    int rc = posix_spawnp(pid, argv[0], &files, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (out != NULL) {
        close(pipefd[1]);
        if (rc == 0)
            *out = pipefd[0];
        else
            close(pipefd[0]);
    }
    return rc;
}

int SpawnReap(pid_t pid, int *status)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (status != NULL)
        *status = st;
    return 0;
}

int SpawnWait(const char *const argv[], int *status)
{
    pid_t pid;
    int rc = SpawnStart(argv, NULL, &pid);
    if (rc != 0)
        return rc;
    return SpawnReap(pid, status);
}

FILE *SpawnOutput(const char *const argv[], pid_t *pid)
{
    int out = -1;
    int rc = SpawnStart(argv, &out, pid);
    if (rc != 0) {
        printf("%s: cannot be started (%s)\r\n", argv[0], strerror(rc));
        return NULL;
    }
    FILE *fp = fdopen(out, "r");
    if (fp == NULL) {
        close(out);
        SpawnReap(*pid, NULL);
    }
    return fp;
}

int SpawnOutputEnd(FILE *fp, pid_t pid)
{
    // Read to the end, so that the command never blocks on a full pipe.
    char buf[256];
    while (fread(buf, 1, sizeof(buf), fp) > 0) {
    }
    fclose(fp);
    int status = 0;
    if (SpawnReap(pid, &status) != 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs one line through /bin/sh and waits for it.
static int run_shell(const char *commandline, int *status)
{
    const char *argv[] = {"/bin/sh", "-c", commandline, NULL};
    return SpawnWait(argv, status) == 0 ? 0 : -1;
}

uint8_t SystemCallExe(const char *commandline)
{
    int status = 0;
    if (commandline == NULL || run_shell(commandline, &status) != 0) {
        printf("System call:%s error!\r\n", commandline ? commandline : "(null)");
        return 0;
    }
    if (WIFSIGNALED(status) || !WIFEXITED(status)) {
        printf("System call:%s command exe error;error code:%d\r\n", commandline,
               WIFSIGNALED(status) ? WTERMSIG(status) : status);
        return 0;
    }
    if (WEXITSTATUS(status) != 0) {
        printf("System call:%s error at last!\r\n", commandline);
        return 0;
    }
    return 2;
}

void SystemBeep(uint32_t Beep_flag)
{
    switch (Beep_flag) {
    case 300:
        beep_up(400, 7, 1);
        break;
    case 1000:
        beep_up(1100, 1023, 1);
        break;
    case 3000:
        beep_up(3100, 0x3FFFFFFF, 1);
        break;
    default:
        break;
    }
}
