#ifndef VINTO_MMC_SPACE_H
#define VINTO_MMC_SPACE_H

#include <stdint.h>

#define MMC_MOUNT_POINT "/mnt/mmc/mmcblk0"

// Capacity and free space (available to ordinary users) of the file system
// mounted at mountpoint, in MB; 0 when it cannot be examined.
float GetMMCCapacity(const char *mountpoint);
// blocks x block size in MB.
float MMCBlocksToMB(uint64_t blocks, uint64_t bsize);
float GetMMCFreeSpace(const char *mountpoint);

#endif
