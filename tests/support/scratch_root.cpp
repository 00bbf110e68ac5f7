/*
 * Gives the process its own root directory by rebuilding the top level of the host's root on a
 * tmpfs, with four names left as empty directories. ScratchRoot_Enter() does this on its first
 * call and remembers the outcome. ScratchRoot_Clear() goes through it before deleting, so the two
 * can be called in either order.
 */
#include "scratch_root.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Names carry no slash because they are compared with directory entries as well as appended to
// paths.
static const char *const scratch_dirs[] = {"app", "usrdata", "backup", "mnt"};

static bool is_scratch(const char *name)
{
    for (const char *s : scratch_dirs)
        if (strcmp(name, s) == 0)
            return true;
    return false;
}

static bool fail(std::string *why, const std::string &what)
{
    if (why)
        *why = what + ": " + strerror(errno);
    return false;
}

static bool enter(std::string *why)
{
    // unshare() acts on the calling thread; threads started afterwards inherit the new namespaces,
    // earlier ones stay in the old.
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return fail(why, "unshare");
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        return fail(why, "make / private");
    // The new root lives on a tmpfs over /mnt, which is private to this process.
    if (mount("scratch", "/mnt", "tmpfs", 0, "mode=0755") != 0)
        return fail(why, "tmpfs on /mnt");
    const std::string root = "/mnt/root";
    if (mkdir(root.c_str(), 0755) != 0)
        return fail(why, "mkdir root");
    DIR *d = opendir("/");
    if (d == NULL)
        return fail(why, "opendir /");
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        // Skipping the scratch names keeps the host's contents out. For mnt it also avoids binding
        // the new root's own tmpfs into itself.
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || is_scratch(e->d_name))
            continue;
        std::string src = std::string("/") + e->d_name, dst = root + src;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0)
            continue;
        // Links are recreated with the same target text, so an absolute target resolves inside the
        // new root after the chroot.
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // readlink() adds no terminator; one byte is held back for it.
            ssize_t n = readlink(src.c_str(), target, sizeof(target) - 1);
            if (n < 0)
                continue;
            target[n] = '\0';
            if (symlink(target, dst.c_str()) != 0) {
                closedir(d);
                return fail(why, "symlink " + dst);
            }
        } else if (S_ISDIR(st.st_mode)) {
            // The recursive bind brings along what is mounted below the directory. Entries that
            // are neither links nor directories get no counterpart in the new root.
            if (mkdir(dst.c_str(), 0755) != 0 || mount(src.c_str(), dst.c_str(), NULL, MS_BIND | MS_REC, NULL) != 0) {
                closedir(d);
                return fail(why, "bind " + src);
            }
        }
    }
    closedir(d);
    for (const char *s : scratch_dirs)
        if (mkdir((root + "/" + s).c_str(), 0755) != 0)
            return fail(why, std::string("mkdir ") + s);
    if (chroot(root.c_str()) != 0 || chdir("/") != 0)
        return fail(why, "chroot");
    return true;
}

bool ScratchRoot_Enter(std::string *why)
{
    static int state = 0; // 0 not tried, 1 entered, -1 failed
    static std::string reason;
    // Failure is remembered too: enter() may have stopped halfway, and a second run would stack
    // mounts on top of the first attempt.
    if (state == 0)
        state = enter(&reason) ? 1 : -1;
    if (why)
        *why = reason;
    return state == 1;
}

static void remove_tree(const std::string &path, bool keep_top)
{
    DIR *d = opendir(path.c_str());
    if (d != NULL) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            std::string p = path + "/" + e->d_name;
            struct stat st;
            // lstat() does not follow links, so a link to a directory is unlinked and its target's
            // contents are left alone.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p, false);
            else
                unlink(p.c_str());
        }
        closedir(d);
    }
    if (!keep_top)
        rmdir(path.c_str());
}

void ScratchRoot_Clear(void)
{
    std::string why;
    // This check protects the machine: without the scratch root, the paths below would be the
    // host's own /app, /usrdata, /backup and /mnt.
    if (!ScratchRoot_Enter(&why))
        return;
    // The four top directories are kept, because tests expect them to exist after clearing.
    for (const char *s : scratch_dirs)
        remove_tree(std::string("/") + s, true);
}
