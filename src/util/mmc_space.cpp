// Data-card space figures.
#include <stdio.h>
#include <sys/statfs.h>

#include "util/mmc_space.h"

float GetMMCCapacity(const char *mountpoint)
{
    struct statfs fs;
    if (mountpoint == NULL)
        return 0;
    if (statfs(mountpoint, &fs) < 0) {
        perror("statfs failed\n");
        return 0;
    }
    return (float)(unsigned long long)(fs.f_blocks / 1024) * (float)(unsigned long long)(fs.f_bsize / 1024);
}

float GetMMCFreeSpace(const char *mountpoint)
{
    struct statfs fs;
    if (mountpoint == NULL)
        return 0;
    if (statfs(mountpoint, &fs) < 0) {
        perror("statfs failed\n");
        return 0;
    }
    return (float)(unsigned long long)(fs.f_bavail / 1024) * (float)(unsigned long long)(fs.f_bsize / 1024);
}
