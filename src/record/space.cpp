// The data card's space and maintenance: card figures in the monitor, each
// record user's free recording space within its budget, the space policy
// (delete the oldest record directory, or stop), the file-delete semaphore,
// erasing and formatting the card, and deleting one record file.
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "controller/btreply.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "record/record.h"
#include "util/common.h"
#include "util/mmc_space.h"

int sem_delete_id = -1;

#define FILE_DELETE_SEM_KEY 5000
#define FILE_DELETE_SEM_WAIT_S 5

/* ---------------- card figures ---------------- */

void MMCSpaceToMonitor(void)
{
    float all = GetMMCCapacity(MMC_MOUNT_PATH);
    float free_mb = GetMMCFreeSpace(MMC_MOUNT_PATH);
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &all);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &free_mb);
    printf("mmc_capacity:%f; mmc_freespace:%f\r\n", all, free_mb);
}

/* ---------------- folder size and free recording space ---------------- */

// Adds the sizes of the entries of the open folder d (path folder) to *sum:
// files, and folders with everything below them; names beginning with '.' and
// the entry named skip are left out.
static void add_entries(DIR *d, const char *folder, const char *skip, uint64_t *sum)
{
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || (skip != NULL && strcmp(e->d_name, skip) == 0))
            continue;
        char path[100];
        if (snprintf(path, sizeof(path), "%s/%s", folder, e->d_name) >= (int)sizeof(path))
            continue;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CountFolderSize(path, sum);
        else if (S_ISREG(st.st_mode))
            *sum += (uint64_t)st.st_size;
    }
}

unsigned CountFolderSize(const char *foldername, uint64_t *sum)
{
    if (foldername == NULL || sum == NULL) {
        printf("FOldername is illegal\r\n");
        return 0;
    }
    DIR *d = opendir(foldername);
    if (d == NULL) {
        // Created only on the card, never in the bare mount point. A folder
        // not there yet on a mounted card is a fresh card's state, made
        // quietly; anything else is reported.
        int missing = errno == ENOENT;
        if (Record_CardMounted(NULL) && mkdir(foldername, 0700) == 0 && missing)
            return 0;
        printf("Opendir error!\r\n");
        return 0;
    }
    add_entries(d, foldername, NULL, sum);
    closedir(d);
    return 0;
}

static int user_folder(uint8_t num, char *path, size_t size)
{
    char folder[FOLDER_NAME_LEN + 2] = {0};
    GetReceiverRecConfFolderName(folder, num);
    folder[FOLDER_NAME_LEN] = 0;
    if (folder[0] == 0) {
        printf("Folder name never set\r\n");
        return -1;
    }
    if (!Record_SafeName(folder, FOLDER_NAME_LEN + 1))
        return -1;
    snprintf(path, size, MMC_MOUNT_PATH "/%s", folder);
    return 0;
}

unsigned Record_GetRecUsrFolderSize(uint8_t num)
{
    char path[48];
    if (user_folder(num, path, sizeof(path)) != 0)
        return 0;
    uint64_t sum = 0;
    CountFolderSize(path, &sum);
    return (unsigned)(sum >> 20);
}

unsigned Record_GetRecUsrOldRecordsSize(uint8_t num, const char *keep)
{
    char path[48];
    if (user_folder(num, path, sizeof(path)) != 0)
        return 0;
    DIR *d = opendir(path);
    if (d == NULL)
        return 0;
    uint64_t sum = 0;
    add_entries(d, path, keep, &sum);
    closedir(d);
    return (unsigned)(sum >> 20);
}

unsigned Record_SetRecUsrFreeSpaceSize(uint8_t num)
{
    unsigned used = Record_GetRecUsrFolderSize(num);
    uint32_t budget = GetReceiverRecConfMaxSpace(num);
    SetReceiverRecConfFreeSpace(num, used < budget ? (float)(budget - used) : 0.0f);
    return 0;
}

/* ---------------- file-delete semaphore ---------------- */

int FileDeleteSemaphoreCreat(void)
{
    // The key is shared with other programs of the unit; only its owner may use it.
    sem_delete_id = semget(FILE_DELETE_SEM_KEY, 1, IPC_CREAT | 0600);
    if (sem_delete_id < 0) {
        fprintf(stderr, "semget failed.\n");
        return -1;
    }
    return 0;
}

int FileDeleteSemaphoreInit(void)
{
    if (semctl(sem_delete_id, 0, SETVAL, 1) < 0) {
        perror("Initialize semaphore");
        return -1;
    }
    return 0;
}

int FileDeleteSemaphoreDelete(void)
{
    if (semctl(sem_delete_id, 0, IPC_RMID) < 0) {
        perror("Delete smaphore");
        return -1;
    }
    sem_delete_id = -1;
    return 0;
}

int FileDeleteSemaphore_P(void)
{
    struct sembuf op = {0, -1, SEM_UNDO};
    struct timespec wait = {FILE_DELETE_SEM_WAIT_S, 0};
    if (semtimedop(sem_delete_id, &op, 1, &wait) < 0) {
        printf("697 err %d %ld\r\n", errno, (long)syscall(SYS_gettid));
        perror("P operation");
        return -1;
    }
    return 0;
}

int FileDeleteSemaphore_V(void)
{
    struct sembuf op = {0, 1, SEM_UNDO};
    if (semop(sem_delete_id, &op, 1) < 0) {
        perror("V operation");
        return -1;
    }
    return 0;
}

/* ---------------- deleting the oldest record directory ---------------- */

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

// Deletes a file or a directory with everything below it, following no links.
static int delete_tree(const char *path)
{
    return nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The oldest entry of record user 1's folder other than the record directory
// in use is deleted; 1 when one was.
int DeleteOriDir(pRecordConfig pRecUsr)
{
    char folder[48];
    if (user_folder(RECUSR1, folder, sizeof(folder)) != 0)
        return 0;
    DIR *d = opendir(folder);
    if (d == NULL) {
        printf("Open %s failed!\r\n", folder);
        return 0;
    }
    // The directory of the files last opened stays too: the record directory
    // name is already cleared when a stopped recording writes its last half.
    const char *slash = pRecUsr != NULL ? strrchr(pRecUsr->OriFileDir, '/') : NULL;
    const char *last_dir = slash != NULL ? slash + 1 : "";
    char oldest[256] = {0};
    time_t oldest_t = 0;
    char name[sizeof(dir_file)];
    Record_DirFile(name);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || strcmp(e->d_name, name) == 0 || strcmp(e->d_name, last_dir) == 0)
            continue;
        char path[320];
        snprintf(path, sizeof(path), "%s/%s", folder, e->d_name);
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        printf("%s : %ld\r\n", e->d_name, (long)st.st_mtime);
        if (oldest[0] == 0 || st.st_mtime < oldest_t) {
            snprintf(oldest, sizeof(oldest), "%s", e->d_name);
            oldest_t = st.st_mtime;
        }
    }
    closedir(d);
    if (oldest[0] == 0) {
        printf("olddir:%s %s \r\n", oldest, name);
        return 0;
    }
    char path[320];
    snprintf(path, sizeof(path), "%s/%s", folder, oldest);
    if (delete_tree(path) != 0) {
        printf("Delete error!\r\n");
        return 0;
    }
    sync();
    printf("Delete oriFileDir: %s\r\n", path);
    return 1;
}

/* ---------------- the space policy ---------------- */

void Storage_Oversize_CloseFile(pRecordConfig pRecUsr, uint8_t RecUsrNum)
{
    if (Record_GetDebug())
        printf("RecUsrNum CloseStorageFile:%d\r\n", RecUsrNum);
    pRinexRecInfo order[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                              &pRecUsr->gal, &pRecUsr->met, &pRecUsr->obs};
    if (pRecUsr->vmb.fp != NULL) {
        fflush(pRecUsr->vmb.fp);
        fsync(fileno(pRecUsr->vmb.fp));
        fclose(pRecUsr->vmb.fp);
        pRecUsr->vmb.fp = NULL;
    }
    for (int i = 0; i < 6; i++)
        Storage_RinexFilePointerCloseHandle(order[i]);
    // What the halves still hold belongs to files now closed.
    Storage_DropBuffers(pRecUsr);
    if (ProtectFile() != 0)
        SetMountFlag(0);
}

// Stops a record user for lack of space: its record stream off, its files
// closed, manual mode, state off, and the controller told.
static int space_stop(pRecordConfig pRecUsr, uint8_t num)
{
    RecFileConfig conf;
    uint8_t entry = num == RECUSR1 ? ENTRY_REC1_CONFIG : ENTRY_REC2_CONFIG;
    if (GetReceiverConfigParaFromShareMemory(entry, &conf) == 0) {
        conf.RecDSPara.Switch.Enable = 0;
        SetReceiverConfigParaToShareMemory(entry, &conf);
    }
    plat_sleep_ms(1);
    Storage_Oversize_CloseFile(pRecUsr, num);
    Record_StopForFault(num, "no recording space left");
    printf("%d REC_STOP num:%d\r\n", __LINE__, num);
    return 1;
}

// The oldest record directory deleted under the file-delete semaphore (a
// semaphore that cannot be taken is reported and the deletion goes ahead).
static int delete_oldest_record(pRecordConfig pRecUsr)
{
    int locked = FileDeleteSemaphore_P() == 0;
    int deleted = DeleteOriDir(pRecUsr);
    if (locked)
        FileDeleteSemaphore_V();
    return deleted;
}

int RecUsrFreeSpaceOversizeHandle(pRecordConfig pRecUsr, float *free_space, float all_free_space, uint8_t num)
{
    (void)all_free_space;
    if (pRecUsr == NULL || free_space == NULL || *free_space > STORAGE_ALARM_SIZE)
        return 0;
    if (GetReceiverRecConfRecCircularFlag(num) != 1)
        return space_stop(pRecUsr, num);
    if (Record_GetDebug())
        printf("recording space used up: the oldest data files are deleted\r\n");
    // Oldest directories go until enough is free; when nothing more can go,
    // recording stops as it does without circular deletion.
    do {
        if (!delete_oldest_record(pRecUsr)) {
            printf("DeleteOriDir failed!\r\n");
            return space_stop(pRecUsr, num);
        }
        Record_SetRecUsrFreeSpaceSize(num);
        *free_space = GetReceiverRecConfFreeSpace(num);
        RefreshReceiverMonitorFreeSpace();
    } while (*free_space < STORAGE_ALARM_SIZE);
    return 0;
}

int Record_MakeCardRoom(pRecordConfig pRecUsr, uint8_t num)
{
    if (GetReceiverRecConfRecCircularFlag(num) != 1)
        return 0;
    const uint64_t want = (uint64_t)STORAGE_ALARM_SIZE << 20;
    int deleted = 0;
    while (Record_CardMounted(NULL) && MMCFreeBytes(MMC_MOUNT_PATH) < want && delete_oldest_record(pRecUsr))
        deleted++;
    if (deleted > 0) {
        printf("the data card ran short: %d oldest records deleted\r\n", deleted);
        Record_SetRecUsrFreeSpaceSize(num);
        RefreshReceiverMonitorFreeSpace();
    }
    return deleted;
}

/* ---------------- empty files of a power cut ---------------- */

void Record_RemoveEmptyFiles(uint8_t RecUsrNum)
{
    char folder[48];
    if (!Record_CardMounted(NULL) || user_folder(RecUsrNum, folder, sizeof(folder)) != 0)
        return;
    DIR *d = opendir(folder);
    if (d == NULL)
        return;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        char dir[320];
        struct stat st;
        if (e->d_name[0] == '.' || snprintf(dir, sizeof(dir), "%s/%s", folder, e->d_name) >= (int)sizeof(dir) ||
            lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        DIR *r = opendir(dir);
        if (r == NULL)
            continue;
        struct dirent *f;
        while ((f = readdir(r)) != NULL) {
            char path[600];
            if (!Record_OwnFileName(f->d_name) ||
                snprintf(path, sizeof(path), "%s/%s", dir, f->d_name) >= (int)sizeof(path) ||
                lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
                continue;
            if (unlink(path) == 0)
                printf("empty record file %s removed\r\n", path);
            else
                printf("empty record file %s not removed: %s\r\n", path, strerror(errno));
        }
        closedir(r);
    }
    closedir(d);
}

/* ---------------- erase, format, delete ---------------- */

// Switches recording off and waits until the recorder thread has closed the
// files (it does so on its next pass); without a recorder thread the pass is
// run here.
static void stop_recording_for_maintenance(int always)
{
    for (uint8_t n = RECUSR1; n <= RECUSR2; n++) {
        if (always || GetReceiverRecUsrState(n) != REC_STOP) {
            SetReceiverRecConfRecMode(n, MANUAL_REC);
            SetReceiverRecUsrState(n, REC_STOP);
        }
    }
    if (!record_init_over()) {
        Storage_StaticFile(&RecUsr[0], RECUSR1);
        return;
    }
    for (int i = 0; i < 50 && (RecUsr[0].StaticRecStatus.CurRecState || RecUsr[0].StaticRecStatus.CreatFile_OK);
         i++)
        plat_sleep_ms(100);
}

int Storage_DeviceFormat(void)
{
    stop_recording_for_maintenance(1);
    if (!Record_CardMounted(NULL)) {
        printf("the data card is not mounted: nothing erased\r\n");
        return -1;
    }
    pthread_mutex_lock(&mut_SDUSB);
    uint8_t r = record_calls.shell("rm /mnt/mmc/mmcblk0/* -rf");
    record_calls.shell("sync");
    MMCSpaceToMonitor();
    record_calls.shell("sync");
    pthread_mutex_unlock(&mut_SDUSB);
    return r == 2 ? 0 : -1;
}

int mkfs_emmc(void)
{
    stop_recording_for_maintenance(0);
    char hw[HWV_MAX_L + 1] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_HWV, hw);
    int mounted = Record_CardMounted(NULL);
    if (mounted)
        record_calls.shell("umount /dev/mmcblk0");
    uint8_t r;
    if (check_hw_valid(hw) == 3) {
        r = record_calls.shell("mkfs.vfat -n 'U_DISK' /dev/mmcblk0");
        printf("set U_DISK\r\n");
    } else {
        r = record_calls.shell("mkfs.vfat -n 'VELMAR_DISK' /dev/mmcblk0");
        printf("set VELMAR_DISK\r\n");
    }
    if (mounted)
        Record_MountMMC();
    return r == 2 ? 0 : -1;
}

// A path below the card's mount point as the controller names it: it begins
// with '/', holds a '.', and no component is "..".
int Record_DeletePathOk(const char *p)
{
    if (p[0] != '/' || strchr(p, '.') == NULL)
        return 0;
    const char *s = p;
    while (*s != 0) {
        while (*s == '/')
            s++;
        const char *e = strchr(s, '/');
        size_t n = e ? (size_t)(e - s) : strlen(s);
        if (n == 2 && s[0] == '.' && s[1] == '.')
            return 0;
        s += n;
    }
    return 1;
}

int Record_DeleteFileHandle(void)
{
    char name[65] = {0};
    GetMonitorParaFromShareMemory(ENTRY_DELFILE, name);
    name[64] = 0;
    if (!Record_DeletePathOk(name)) {
        printf("delete refused: %s\r\n", name);
        return -1;
    }
    char path[128];
    snprintf(path, sizeof(path), MMC_MOUNT_PATH "%s", name);
    if (!Record_CardMounted(NULL))
        return -1;
    int r = remove(path);
    if (r != 0)
        printf("delete %s failed: %s\r\n", path, strerror(errno));
    return r;
}
