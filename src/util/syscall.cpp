// Shell-command runner and the beeper shortcut.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <errno.h>

#include "util/common.h"
#include "core/ledbeep.h"

extern char **environ;

int SpawnWait(const char *const argv[], int *status)
{
    if (argv == NULL || argv[0] == NULL)
        return -1;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def, none;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGCHLD);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGQUIT);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &files, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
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
