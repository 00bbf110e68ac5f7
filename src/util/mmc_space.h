#ifndef VINTO_MMC_SPACE_H
#define VINTO_MMC_SPACE_H

#include <stdint.h>

#define MMC_MOUNT_POINT "/mnt/mmc/mmcblk0"

// 1 when a file system is mounted on mountpoint itself (its device differs
// from its parent folder's, or the mount table lists it there); a bare folder,
// or one that does not exist, gives 0. *writable (when given): 1 when that
// file system is mounted read-write.
int MMCMounted(const char *mountpoint, int *writable);

// Capacity and free space (available to ordinary users) of the file system
// mounted at mountpoint, in MB; 0 when nothing is mounted there (the folder
// alone would give the figures of the file system beneath, the unit's own
// flash) or it cannot be examined.
float GetMMCCapacity(const char *mountpoint);
float GetMMCFreeSpace(const char *mountpoint);
// The free space of GetMMCFreeSpace in bytes.
uint64_t MMCFreeBytes(const char *mountpoint);
// blocks x block size in MB.
float MMCBlocksToMB(uint64_t blocks, uint64_t bsize);

// Bytes available to ordinary users in the file system holding path, whatever
// it is; 0 when it cannot be examined.
uint64_t FsFreeBytes(const char *path);

#endif
