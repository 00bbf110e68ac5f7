// Data-card space figures.
#include <stdio.h>
#include <sys/statfs.h>

#include "util/mmc_space.h"

// In 64 bits: block sizes below 1 KiB count too.
float MMCBlocksToMB(uint64_t blocks, uint64_t bsize)
{
    return (float)((double)(blocks * bsize) / 1048576.0);
}

float GetMMCCapacity(const char *mountpoint)
{
    struct statfs fs;
    if (mountpoint == NULL)
        return 0;
    if (statfs(mountpoint, &fs) < 0) {
        perror("statfs failed\n");
        return 0;
    }
    return MMCBlocksToMB(fs.f_blocks, fs.f_bsize);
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
    return MMCBlocksToMB(fs.f_bavail, fs.f_bsize);
}
