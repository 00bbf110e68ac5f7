/*
 * Builds a private root out of mounts and moves the process into it, then offers helpers to place
 * pseudo-terminals and scripts at fixed paths there. The steps of sandbox_enter() depend on their
 * order: mounts are made private first, then a scratch tmpfs carries the overlay, the special file
 * systems are put on top, and chroot comes last. Call it before the two helpers, since they change
 * whatever root the process currently sees.
 */
#include "sandbox_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static bool fail(std::string *why, const char *what)
{
    if (why)
        *why = std::string(what) + ": " + strerror(errno);
    return false;
}

static bool bind_node(const char *host, const std::string &target)
{
    // A bind mount needs an existing target, so an empty file is created for the device node to
    // cover.
    int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return mount(host, target.c_str(), NULL, MS_BIND, NULL) == 0;
}

bool sandbox_enter(std::string *why)
{
    static bool entered = false;
    if (entered)
        return true;
    // Inside the project's sandbox launcher the root, /dev and IPC are already
    // private.
    const char *sbx = getenv("VINTO_SANDBOX");
    if (sbx != NULL && strcmp(sbx, "1") == 0) {
        entered = true;
        return true;
    }
    // The launcher starts the test as process 1 of a new PID namespace, with
    // its own mount namespace; anywhere else this would change the host.
    if (getpid() != 1) {
        if (why)
            *why = "not running under the sandbox launcher";
        return false;
    }
    // Without private propagation the mounts below could spread to the namespace this one was
    // copied from.
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        return fail(why, "private mounts");
    if (mount("sbx", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return fail(why, "scratch tmpfs");
    const std::string base = "/tmp/sbx", up = base + "/u", work = base + "/w", root = base + "/r";
    // An overlay needs its upper and work directories on the same file system; both sit on the
    // tmpfs just mounted.
    for (const std::string &d : {base, up, work, root})
        mkdir(d.c_str(), 0755);
    std::string opts = "lowerdir=/,upperdir=" + up + ",workdir=" + work;
    if (mount("overlay", root.c_str(), "overlay", 0, opts.c_str()) != 0)
        return fail(why, "overlay root");
    // The overlay shows the lower root's own files but not what is mounted on top of them, so
    // /proc, /sys, /tmp and /dev have to be provided again.
    if (mount("proc", (root + "/proc").c_str(), "proc", 0, NULL) != 0)
        return fail(why, "proc");
    if (mount("/sys", (root + "/sys").c_str(), NULL, MS_BIND | MS_REC, NULL) != 0)
        return fail(why, "sys");
    if (mount("tmp", (root + "/tmp").c_str(), "tmpfs", 0, "mode=1777") != 0)
        return fail(why, "tmp");
    const std::string dev = root + "/dev";
    if (mount("dev", dev.c_str(), "tmpfs", 0, "mode=755") != 0)
        return fail(why, "dev");
    mkdir((dev + "/pts").c_str(), 0755);
    mkdir((dev + "/shm").c_str(), 01777);
    // A new devpts instance keeps its terminals apart from the host's. The ptmx link below leads
    // into it, so openpty() allocates there after the chroot.
    if (mount("devpts", (dev + "/pts").c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=620") != 0)
        return fail(why, "devpts");
    if (symlink("pts/ptmx", (dev + "/ptmx").c_str()) != 0)
        return fail(why, "ptmx");
    mount("shm", (dev + "/shm").c_str(), "tmpfs", 0, "mode=1777");
    // These nodes must be bound before the chroot, while the host's /dev can still be reached by
    // path.
    for (const char *n : {"null", "zero", "random", "urandom"}) {
        std::string host = std::string("/dev/") + n;
        if (!bind_node(host.c_str(), dev + "/" + n))
            return fail(why, n);
    }
    // chroot() does not move the working directory, so without the chdir() relative paths would
    // still start outside the new root.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0)
        return fail(why, "chroot");
    entered = true;
    return true;
}

int sandbox_pty_at(const char *path)
{
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) != 0)
        return -1;
    // The descriptor's /proc link leads to the slave's device node and can serve as the bind
    // source without asking for the terminal's name.
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/self/fd/%d", slave);
    // Replace whatever stands at path (the launcher's own port, a link).
    umount2(path, MNT_DETACH);
    // If path is a symbolic link, the link itself goes; otherwise the open() below would follow it
    // and create or open its target.
    unlink(path);
    int fd = open(path, O_CREAT | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0)
        close(fd);
    int r = mount(proc, path, NULL, MS_BIND, NULL);
    // The mount keeps path usable after this close; programs open the slave there by name.
    close(slave);
    if (r != 0) {
        close(master);
        return -1;
    }
    return master;
}

bool sandbox_write_script(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "w");
    if (f == NULL)
        return false;
    fputs(text.c_str(), f);
    fclose(f);
    // The mode is set explicitly because fopen() creates files without execute permission.
    return chmod(path, 0755) == 0;
}
