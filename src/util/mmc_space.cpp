// Space figures of file systems, above all of the data card.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "util/mmc_space.h"

// In 64 bits: block sizes below 1 KiB count too.
float MMCBlocksToMB(uint64_t blocks, uint64_t bsize)
{
    return (float)((double)(blocks * bsize) / 1048576.0);
}

// Whether the mount table lists a file system on dir (no trailing '/').
static int in_mount_table(const std::string &dir)
{
    FILE *fp = fopen("/proc/mounts", "re");
    if (fp == NULL)
        return 0;
    int found = 0;
    char line[1024];
    while (!found && fgets(line, sizeof(line), fp) != NULL) {
        char dev[256], point[256];
        found = sscanf(line, "%255s %255s", dev, point) == 2 && dir == point;
    }
    fclose(fp);
    return found;
}

int MMCMounted(const char *mountpoint, int *writable)
{
    if (writable != NULL)
        *writable = 0;
    if (mountpoint == NULL || mountpoint[0] == '\0')
        return 0;
    std::string dir(mountpoint);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat self, parent;
    if (stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return 0;
    // A folder of the same file system bound there has its parent's device:
    // the mount table tells.
    int mounted = (stat((dir + "/..").c_str(), &parent) == 0 && parent.st_dev != self.st_dev) ||
                  in_mount_table(dir);
    if (!mounted)
        return 0;
    struct statvfs v;
    if (writable != NULL && statvfs(dir.c_str(), &v) == 0)
        *writable = (v.f_flag & ST_RDONLY) == 0;
    return 1;
}

// The figures of the card's file system: 0, or -1 (nothing examined) when no
// card is mounted there or its figures cannot be read.
static int card_figures(const char *mountpoint, struct statvfs *v)
{
    if (!MMCMounted(mountpoint, NULL))
        return -1;
    if (statvfs(mountpoint, v) != 0) {
        perror("statfs failed\n");
        return -1;
    }
    return 0;
}

float GetMMCCapacity(const char *mountpoint)
{
    struct statvfs v;
    if (card_figures(mountpoint, &v) != 0)
        return 0;
    return MMCBlocksToMB(v.f_blocks, v.f_frsize);
}

float GetMMCFreeSpace(const char *mountpoint)
{
    struct statvfs v;
    if (card_figures(mountpoint, &v) != 0)
        return 0;
    return MMCBlocksToMB(v.f_bavail, v.f_frsize);
}

uint64_t FsFreeBytes(const char *path)
{
    struct statvfs v;
    if (path == NULL || statvfs(path, &v) != 0)
        return 0;
    return (uint64_t)v.f_bavail * (uint64_t)v.f_frsize;
}

uint64_t MMCFreeBytes(const char *mountpoint)
{
    return MMCMounted(mountpoint, NULL) ? FsFreeBytes(mountpoint) : 0;
}
