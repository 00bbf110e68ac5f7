// Record users and their threads: the recording manager, the recorder thread
// of record user 1, the data card's mount check, the user folders on the card,
// the record directory name, the record-activity and range-log flags, the
// watchdog of the board's record logs and the one-time interval fix-up.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/boardcmd.h"
#include "board/gnss.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/monitor.h"
#include "core/powerdown.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "record/record.h"
#include "util/common.h"
#include "util/mmc_space.h"

RecordConfig RecUsr[RECORD_THREAD_NUM];
char dir_file[50];
pthread_mutex_t dir_file_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> flag_open_static{0};

void Record_DirFile(char out[50])
{
    pthread_mutex_lock(&dir_file_mutex);
    memcpy(out, dir_file, sizeof(dir_file));
    pthread_mutex_unlock(&dir_file_mutex);
    out[sizeof(dir_file) - 1] = 0;
}

static void dir_name(char out[50], int year, int month, int day, int take)
{
    pthread_mutex_lock(&dir_file_mutex);
    if (dir_file[0] != 0) {
        memcpy(out, dir_file, sizeof(dir_file));
    } else {
        memset(out, 0, sizeof(dir_file));
        snprintf(out, sizeof(dir_file), "%4d%03d", year, GetDayofYear(year, month, day));
        if (take)
            memcpy(dir_file, out, sizeof(dir_file));
    }
    pthread_mutex_unlock(&dir_file_mutex);
    out[sizeof(dir_file) - 1] = 0;
}

void Record_DirName(char out[50], int year, int month, int day)
{
    dir_name(out, year, month, day, 0);
}

void Record_TakeDirName(char out[50], int year, int month, int day)
{
    dir_name(out, year, month, day, 1);
}

RecordCalls record_calls = {SendLogRecordCommandToOEMBoard, GNSS_WriteCMDToOEM, SystemCallExe, SendMsg2BT};

static pthread_t RecThread[RECORD_THREAD_NUM];
static std::atomic<uint8_t> MountFlag{0};
static std::atomic<uint8_t> record_pthread_running{0};
static std::atomic<uint8_t> G_RecvRangecmpbFlag{0};
static uint32_t RangecmpbTimeoutCnt;
static std::atomic<int> record_thread_created{0};

#define STATION_NAME_FILE "/app/station_name.ini"
#define RECORD_MARKER_FILE "/app/Record.ini"

/* ---------------- flags ---------------- */

void set_record_pthread_is_running(uint8_t run) { record_pthread_running = run; }
int record_pthread_is_running(void) { return record_pthread_running; }
void setRecvRangecmpbFlag(uint8_t in) { G_RecvRangecmpbFlag = in; }
uint8_t getRecvRangecmpbFlag(void) { return G_RecvRangecmpbFlag; }
void SetMountFlag(uint8_t FlagIn) { MountFlag = FlagIn; }
uint8_t GetMountFlag(void) { return MountFlag; }
int record_init_over(void) { return record_thread_created; }

int Record_SafeName(const char *name, size_t size)
{
    if (name == NULL)
        return 0;
    size_t n = strnlen(name, size);
    if (n == 0 || n >= size || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok)
            return 0;
    }
    return 1;
}

/* ---------------- the data card ---------------- */

// A card already mounted on its point is left as it is: mounting it again
// only fails (the kernel refuses a second mount of one file system on one
// point) and would report an error on every start. 2, as for a command that
// succeeded.
int Record_MountMMC(void)
{
    if (Record_CardMounted(NULL))
        return 2;
    return record_calls.shell("mount /dev/mmcblk0 /mnt/mmc/mmcblk0");
}

int Record_CardMounted(int *writable)
{
    return MMCMounted(MMC_MOUNT_PATH, writable);
}

// The card counts as mounted when a file system is mounted exactly on its
// mount point.
void CheckMMCExist(void)
{
    plat_sleep_ms(10);
    if (Record_CardMounted(NULL))
        SetMountFlag(1);
    printf("GetMountFlag = %d\r\n", GetMountFlag());
}

void Record_StopForFault(uint8_t RecUsrNum, const char *why)
{
    printf("recording %d stopped: %s\r\n", RecUsrNum, why);
    send_event_msg(EVENT_ID_STATIC, -1, 0);
    SetReceiverRecConfRecMode(RecUsrNum, MANUAL_REC);
    SetReceiverRecUsrState(RecUsrNum, REC_STOP);
}

/* ---------------- initialisation ---------------- */

static void alloc_half(uint8_t **p)
{
    if (*p == NULL)
        *p = (uint8_t *)calloc(1, RINEX_BUF_LENGTH);
    else
        memset(*p, 0, RINEX_BUF_LENGTH);
}

void Storage_InitRecordConfigPara(pRecordConfig pRecUsr)
{
    if (pRecUsr == NULL)
        return;
    uint8_t n = pRecUsr->RecUsrNum;
    // The halves are allocated once and kept across later initialisations.
    uint8_t *halves[14] = {pRecUsr->vmb.Buf1.Buffer, pRecUsr->vmb.Buf2.Buffer};
    pRinexRecInfo outs[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                             &pRecUsr->gal, &pRecUsr->obs, &pRecUsr->met};
    for (int i = 0; i < 6; i++) {
        halves[2 + 2 * i] = outs[i]->Buf1.Buffer;
        halves[3 + 2 * i] = outs[i]->Buf2.Buffer;
    }
    memset((void *)pRecUsr, 0, sizeof(*pRecUsr));
    pRecUsr->RecUsrNum = n;
    pRecUsr->vmb.Buf1.Buffer = halves[0];
    pRecUsr->vmb.Buf2.Buffer = halves[1];
    alloc_half(&pRecUsr->vmb.Buf1.Buffer);
    alloc_half(&pRecUsr->vmb.Buf2.Buffer);
    pthread_mutex_init(&pRecUsr->vmb.mut_Buf1, NULL);
    pthread_mutex_init(&pRecUsr->vmb.mut_Buf2, NULL);
    pRecUsr->vmb.w_flag = 1;
    for (int i = 0; i < 6; i++) {
        outs[i]->Buf1.Buffer = halves[2 + 2 * i];
        outs[i]->Buf2.Buffer = halves[3 + 2 * i];
        alloc_half(&outs[i]->Buf1.Buffer);
        alloc_half(&outs[i]->Buf2.Buffer);
        pthread_mutex_init(&outs[i]->mut_Buf1, NULL);
        pthread_mutex_init(&outs[i]->mut_Buf2, NULL);
        outs[i]->w_flag = 1;
    }
    pthread_mutex_init(&pRecUsr->RinexFileHead.mut_RinexFilePara, NULL);
    pthread_mutex_init(&pRecUsr->RinexFileHead.mut_RinexFileHeader, NULL);
}

void Storage_InitRinexStorageBuf(pRecordConfig pRecUsr)
{
    if (pRecUsr == NULL)
        return;
    pRinexRecInfo outs[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                             &pRecUsr->gal, &pRecUsr->obs, &pRecUsr->met};
    for (int i = 0; i < 6; i++) {
        memset(&outs[i]->TmpBuf, 0, sizeof(outs[i]->TmpBuf));
        if (outs[i]->Buf1.Buffer != NULL)
            memset(outs[i]->Buf1.Buffer, 0, RINEX_BUF_LENGTH);
        if (outs[i]->Buf2.Buffer != NULL)
            memset(outs[i]->Buf2.Buffer, 0, RINEX_BUF_LENGTH);
        outs[i]->Buf1.WriteIndex = outs[i]->Buf2.WriteIndex = 0;
        outs[i]->Buf1.IsRenew = outs[i]->Buf2.IsRenew = 0;
    }
    CObsFile_Init(&pRecUsr->ObsFile);
    COrbit_Init(&pRecUsr->Orbit);
}

// The record directory name of an automatic recording, as the controller left
// it in /app/station_name.ini: one line, one safe path component that fits.
void Record_LoadStationName(pRecordConfig pRecUsr)
{
    if (pRecUsr == NULL || access(STATION_NAME_FILE, F_OK) != 0 ||
        GetReceiverRecConfRecMode(pRecUsr->RecUsrNum) != AUTO_REC)
        return;
    pthread_mutex_lock(&dir_file_mutex);
    memset(dir_file, 0, sizeof(dir_file));
    pthread_mutex_unlock(&dir_file_mutex);
    FILE *fp = fopen(STATION_NAME_FILE, "r");
    if (fp == NULL)
        return;
    char text[sizeof(dir_file) + 2] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, fp);
    fclose(fp);
    text[n] = 0;
    text[strcspn(text, "\r\n")] = 0;
    if (!Record_SafeName(text, sizeof(dir_file))) {
        printf("station name refused: not one short file name\r\n");
        return;
    }
    pthread_mutex_lock(&dir_file_mutex);
    memcpy(dir_file, text, strlen(text) + 1);
    pthread_mutex_unlock(&dir_file_mutex);
}

/* ---------------- threads ---------------- */

// A record state found on at the recorder's start belongs to an earlier run of
// the program (the shared records outlive a program that was killed and
// started again). Only an automatic recording goes on after a start; a
// manual one ended with the program that ran it, and a state left on would
// answer the controller's next start as if it were still running.
void Record_ForgetStaleState(pRecordConfig pRecUsr)
{
    uint8_t n = pRecUsr->RecUsrNum;
    if (GetReceiverRecUsrState(n) != REC_START || GetReceiverRecConfRecMode(n) == AUTO_REC)
        return;
    printf("record user %d: recording of an earlier run switched off\r\n", n);
    SetReceiverRecUsrState(n, REC_STOP);
}

void Record_ThreadPass(pRecordConfig pRecUsr)
{
    static uint32_t pass;
    uint8_t n = pRecUsr->RecUsrNum;
    if (GetReceiverRecConfRecMode(n) == AUTO_REC && GetReceiverRecUsrState(n) != REC_START &&
        get_powerdown_state() == 0) {
        SetReceiverRecUsrState(n, REC_START);
        printf(">>>:SetReceiverRecUsrState-%d\r\n", n);
    }
    Storage_StaticFile(pRecUsr, n);
    if (Record_GetDebug() && ++pass % 102 == 0)
        record_calls.shell("date");
}

void *Record_Thread(void *Rec)
{
    pRecordConfig pRecUsr = (pRecordConfig)Rec;
    Storage_InitRecordConfigPara(pRecUsr);
    Storage_InitRinexStorageBuf(pRecUsr);
    Record_SetRecUsrFreeSpaceSize(pRecUsr->RecUsrNum);
    Record_ForgetStaleState(pRecUsr);
    Record_RemoveEmptyFiles(pRecUsr->RecUsrNum);
    Record_LoadStationName(pRecUsr);
    for (;;) {
        Record_ThreadPass(pRecUsr);
        plat_sleep_ms(100);
    }
    return NULL;
}

void *Record_Manage_Thread(void *arg)
{
    (void)arg;
    Record_MountMMC();
    CheckMMCExist();
    plat_sleep_ms(2000);
    if (FileDeleteSemaphoreCreat() == 0)
        FileDeleteSemaphoreInit();
    MMCSpaceToMonitor();
    memset(RecThread, 0, sizeof(RecThread));
    RecUsr[0].RecUsrNum = RECUSR1;
    RecUsr[1].RecUsrNum = RECUSR2;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    if (pthread_create(&RecThread[0], &attr, Record_Thread, &RecUsr[0]) != 0)
        printf("create RecordUser1_Thread failed!\r\n");
    else
        record_thread_created = 1;
    pthread_attr_destroy(&attr);
    for (;;)
        plat_sleep_ms(1000 * 1000);
    return NULL;
}

/* ---------------- user folders ---------------- */

void FindWetherPreFolderExist(char *folderName, uint8_t RecUsrNum)
{
    DIR *d = opendir(MMC_MOUNT_PATH "/");
    if (d == NULL) {
        printf("Open failed!\r\n");
        return;
    }
    char prefix[8];
    snprintf(prefix, sizeof(prefix), "%d-", RecUsrNum);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || strncmp(e->d_name, prefix, strlen(prefix)) != 0)
            continue;
        // A name longer than a configured one cannot be taken over.
        if (!Record_SafeName(e->d_name, FOLDER_NAME_LEN + 1)) {
            printf("%s: folder name too long or unsafe, left alone\r\n", e->d_name);
            continue;
        }
        memcpy(folderName, e->d_name, strlen(e->d_name) + 1);
    }
    closedir(d);
}

int Record_FindRecUsrFolder(const char *folder_name, uint8_t RecUsrNum)
{
    (void)RecUsrNum;
    char path[FILENAME_LEN];
    struct stat st;
    if (snprintf(path, sizeof(path), MMC_MOUNT_PATH "/%s", folder_name) < (int)sizeof(path) &&
        stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    printf("%s:folder not found!\r\n", folder_name);
    return 0;
}

int Record_CreatRecUsrFolderName(char *Pre_FolderName, char *Set_FolderName, uint8_t RecUsrNum)
{
    if (Pre_FolderName[0] == 0 && Pre_FolderName[1] == 0)
        FindWetherPreFolderExist(Pre_FolderName, RecUsrNum);
    if (strcasecmp(Pre_FolderName, Set_FolderName) == 0) {
        printf("Pre_FolderName == Set_FolderName\r\n");
        return 0;
    }
    if (Pre_FolderName[0] == 0 || !Record_FindRecUsrFolder(Pre_FolderName, RecUsrNum)) {
        printf("find failed!\r\n");
        return 0;
    }
    char from[FILENAME_LEN], to[FILENAME_LEN];
    snprintf(from, sizeof(from), MMC_MOUNT_PATH "/%s", Pre_FolderName);
    snprintf(to, sizeof(to), MMC_MOUNT_PATH "/%s", Set_FolderName);
    // An existing target is never replaced: rename(2) would take an empty one.
    struct stat st;
    if (stat(to, &st) == 0 || rename(from, to) != 0) {
        printf("Rename:%s:to:%s:failed!\r\n", from, to);
        return 1;
    }
    return 0;
}

/* ---------------- RINEX header parameters ---------------- */

void static_file_head_init(void)
{
    // Files already open keep the header they were started with.
    if (RecUsr[0].StaticRecStatus.CreatFile_OK)
        return;
    Storage_GetRinexFileHeadPara(RECUSR1, &RecUsr[0]);
}

/* ---------------- watchdog and fix-up ---------------- */

void KeepRecordRunning(void)
{
    if (GetReceiverRecUsrState(RECUSR1) != REC_START) {
        RangecmpbTimeoutCnt = 0;
        return;
    }
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    if (getRecvRangecmpbFlag() || gga.fix_satellite <= 3) {
        setRecvRangecmpbFlag(0);
        RangecmpbTimeoutCnt = 0;
        return;
    }
    if (RangecmpbTimeoutCnt++ >= 62) {
        record_calls.log_request(LOG_CMD_TYPE);
        RangecmpbTimeoutCnt = 0;
    }
}

int HandleRecIntervalInConfigFile(void)
{
    if (access(RECORD_MARKER_FILE, F_OK) == 0)
        return 0;
    record_calls.shell("touch " RECORD_MARKER_FILE);
    record_calls.shell("sed -i '212c REC1-RecInterval:0.000000' /app/ConfigFile.txt");
    record_calls.shell("sed -i '212c REC1-RecInterval:0.000000' /app/ConfigFileBackup.txt");
    record_calls.shell("sync");
    RecFileConfig rec;
    if (GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec) == 0) {
        rec.RecInterval = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    }
    return 0;
}
