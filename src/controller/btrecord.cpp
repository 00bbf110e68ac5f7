// Recording commands of the controller: the recording status and the antenna
// record, the record-file list of a date range, staging, start and stop of
// record user 1's recording, and the removal of record files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "board/boardcmd.h"
#include "controller/btsteps.h"
#include "controller/btsystem.h"
#include "controller/command.h"
#include "core/config.h"
#include "core/sharememory.h"
#include "record/record.h"
#include "util/common.h"
#include "util/mmc_space.h"

RecFileConfig bt_set_record_temp;

static const char kRecOk[] = "command datarecord\xC2\xA0ok\r\n";
static const char kRecFailed[] = "command datarecord\xC2\xA0" "failed\r\n";
static const char kAntOk[] = "command antenna ok\r\n";
static_assert(sizeof(kRecOk) - 1 == 24, "record ok reply");
static_assert(sizeof(kRecFailed) - 1 == 28, "record failed reply");
static_assert(sizeof(kAntOk) - 1 == 20, "antenna reply");

// Least free space for a recording that does not overwrite old data, MB.
#define REC_MIN_FREE_MB 50.0f
#define REC_PATH_LEN 150

static void reply(const char *text, size_t n)
{
    btcmd_calls.send_bt((uint8_t *)text, (int)n);
}

int BtRecord_NameOk(const char *name)
{
    if (name == NULL || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c >= 0x7f || c == '/')
            return 0;
    }
    return 1;
}

float BtRecord_MinutesToInterval(int minutes)
{
    if (minutes <= 0)
        return -1.0f;
    if (minutes < 60)
        return (float)minutes / 100.0f;
    return (float)minutes / 60.0f;
}

int BtRecord_RateToInterval(float f, int8_t *interval)
{
    if (!(f > 0.0f) || !isfinite(f))
        return -1;
    // The rate comes as a decimal text: 0.2 is 5 a second even though the
    // nearest single-precision value is a little above 0.2.
    double v = f < 1.0f ? floor(1.0 / (double)f + 1e-6) : -floor((double)f + 1e-6);
    if (v < -128.0 || v > 127.0 || v == 0.0)
        return -1;
    *interval = (int8_t)v;
    return 0;
}

/* ---------------- the commands ---------------- */

static void cmd_log_datarecord(void)
{
    uint8_t buf[128];
    memset(buf, 0, sizeof(buf));
    int n = EncodeStaticInfo(buf);
    if (n <= 0 || n > (int)sizeof(buf))
        return;
    for (int tries = 0; tries < 3; tries++) {
        if (btcmd_calls.send_bt(buf, n) == n)
            break;
        printf("send record log err!----\r\n");
    }
}

static void cmd_log_recordfile(const char *at)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "%s", at);
    buf[strcspn(buf, "\r\n")] = '\0';
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " .-", f, &n);
    if (n <= 7)
        return;
    long v[6];
    for (int i = 0; i < 6; i++) {
        if (field_long(f[2 + i], &v[i]) != 0) {
            printf("log recordfile: dates are numbers\r\n");
            return;
        }
    }
    struct tm a;
    memset(&a, 0, sizeof(a));
    a.tm_year = (int)v[0] - 1900;
    a.tm_mon = (int)v[1] - 1;
    a.tm_mday = (int)v[2];
    a.tm_isdst = 0;
    struct tm b;
    memset(&b, 0, sizeof(b));
    b.tm_year = (int)v[3] - 1900;
    b.tm_mon = (int)v[4] - 1;
    b.tm_mday = (int)v[5];
    b.tm_hour = 23;
    b.tm_min = 59;
    b.tm_sec = 59;
    b.tm_isdst = 0;
    log_recordfile((long)mktime(&a), (long)mktime(&b));
}

static void cmd_stop(void)
{
    RecFileConfig r;
    memset(&r, 0, sizeof(r));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &r);
    r.RecMode = MANUAL_REC;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &r);
    SetReceiverRecUsrState(1, 0);
    if (bt_static_state == 0) {
        SystemBeep(300);
        set_record_pthread_is_running(0);
        SendLogRecordCommandToOEMBoard(1);
        uint8_t one = 1;
        SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &one);
    }
    // Recording is stopped either way; the controller is told when the stop
    // was not stored (an automatic recording would start again with the unit).
    os_save_config_file();
    if (ConfigSaveFailureTake(NULL, 0))
        reply(kRecFailed, sizeof(kRecFailed) - 1);
    else
        reply(kRecOk, sizeof(kRecOk) - 1);
}

static void cmd_set_antenna(const char *order)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "%s", order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    if (n <= 3)
        return;
    float high = 0;
    long type = 0;
    if (field_float(f[2], &high) != NUM_READ || field_long(f[3], &type) != NUM_READ || type < 0 || type > 255) {
        printf("set antenna: height and measurement type (0 to 255) are numbers\r\n");
        return;
    }
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);
    ant.High = high;
    ant.MeasurementType = (uint8_t)type;
    SetReceiverConfigParaToShareMemory(ENTRY_ANTENNA_INFO, &ant);
    reply(kAntOk, sizeof(kAntOk) - 1);
}

static int name_in_folder(const char *folder, const char *name)
{
    if (name[0] == '\0')
        return 0;
    char path[REC_PATH_LEN];
    snprintf(path, sizeof(path), MMC_MOUNT_POINT "/%s/", folder);
    DIR *d = opendir(path);
    if (d == NULL)
        return 0;
    int found = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, name) == 0) {
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

static void write_station_name(void)
{
    int fd = open("/app/station_name.ini", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char name[sizeof(dir_file)];
    Record_DirFile(name);
    ssize_t w = write(fd, name, sizeof(name));
    (void)w;
    fsync(fd);
    fdatasync(fd);
    close(fd);
    SystemCallExe("sync");
    sync();
}

// The record directory a recording started now writes into: the staged name,
// or the start day's.
static void record_dir_name(char name[sizeof(dir_file)])
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    Record_DirName(name, zda.year, zda.month, zda.day);
}

static void cmd_start(void)
{
    RecFileConfig r;
    memset(&r, 0, sizeof(r));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &r);
    r.RecFolderName[sizeof(r.RecFolderName) - 1] = '\0';
    char name[sizeof(dir_file)];
    Record_DirFile(name);
    if (name_in_folder(r.RecFolderName, name)) {
        EncoderecordstartInfo(1313, 2);
        return;
    }
    if (GetReceiverRecUsrState(1) == 1)
        return;
    // The settings this recording runs with: the staged ones when there are
    // any (staging always sets a budget), else those stored.
    RecFileConfig next = r;
    if (bt_set_record_temp.RecMaxSpace != 0) {
        next.RecDSPara.EPH[0].Interval = bt_set_record_temp.RecDSPara.EPH[0].Interval;
        next.RecInterval = bt_set_record_temp.RecInterval;
        next.FileType = bt_set_record_temp.FileType;
        next.RecCircular = bt_set_record_temp.RecCircular;
        next.RecMaxSpace = bt_set_record_temp.RecMaxSpace;
        next.RecMode = bt_set_record_temp.RecMode;
    }
    // The rate is kept in the configuration file only on a row that names a
    // message (the range log, whose rate it is), so that a start after a
    // restart records at it; settings without a rate record at the default.
    pMsgCfgPara rate = &next.RecDSPara.EPH[0];
    rate->Interval = Record_Rate(rate->Interval);
    if (rate->MsgID == 0)
        rate->MsgID = RANGECMP_ID;
    // Its room: what its budget leaves beside the folder's records, and no
    // more than the card itself has free (something else may have filled it).
    // A circular recording may also have what deleting the folder's older
    // records (never its own record directory) gives back: the recorder
    // deletes them when its budget or the card runs short. Without a card
    // there is no room at all (a folder of that name in the bare mount point
    // is no record of the card).
    unsigned used = Record_GetRecUsrFolderSize(1);
    float room = next.RecMaxSpace > used ? (float)(next.RecMaxSpace - used) : 0.0f;
    float card_free = GetMMCFreeSpace(MMC_MOUNT_POINT);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &card_free);
    float card_room = card_free;
    if (next.RecCircular != 0 && Record_CardMounted(NULL)) {
        char own[sizeof(dir_file)];
        record_dir_name(own);
        float old = (float)Record_GetRecUsrOldRecordsSize(1, own);
        room += old;
        card_room += old;
    }
    if (room < REC_MIN_FREE_MB || card_room < REC_MIN_FREE_MB) {
        // Too little room: the controller is told and nothing starts.
        printf("record start refused: %.0f MB of the budget, %.0f MB on the card free\r\n", room, card_room);
        EncoderecordstartInfo(1313, 1);
        return;
    }
    if (memcmp(&next, &r, sizeof(r)) != 0) {
        r = next;
        SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &r);
    }
    SetReceiverRecConfFreeSpace(1, next.RecMaxSpace > used ? (float)(next.RecMaxSpace - used) : 0.0f);
    if (r.RecMode == AUTO_REC)
        write_station_name();
    SetReceiverRecUsrState(1, 1);
    SendLogRecordCommandToOEMBoard(0);
    SystemBeep(300);
    os_save_config_file();
    EncoderecordstartInfo(1313, 0);
}

static void cmd_stage(const char *at)
{
    char buf[512];
    snprintf(buf, sizeof(buf), "%s", at);
    buf[strcspn(buf, "\r\n")] = '\0';
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    double rate = 0;
    long minutes = 0, type = 0, circular = 0, mode = 0;
    int8_t interval = 0;
    float rec_interval = -1.0f;
    if (n <= 9) {
        reply(kRecFailed, sizeof(kRecFailed) - 1);
        return;
    }
    if (!BtRecord_NameOk(f[2]) || strlen(f[2]) > sizeof(dir_file) - 1) {
        printf("set datarecord: the record name must be one plain name\r\n");
        reply(kRecFailed, sizeof(kRecFailed) - 1);
        return;
    }
    if (field_double(f[4], &rate) != 0 || BtRecord_RateToInterval((float)rate, &interval) != 0) {
        printf("set datarecord: rate %s out of range\r\n", f[4]);
        reply(kRecFailed, sizeof(kRecFailed) - 1);
        return;
    }
    if (field_long(f[5], &minutes) != 0 || minutes > 100000 ||
        (rec_interval = BtRecord_MinutesToInterval((int)minutes)) < 0.0f || field_long(f[6], &type) != 0 ||
        field_long(f[7], &circular) != 0 || field_long(f[9], &mode) != 0) {
        printf("set datarecord: bad interval, file type, circular or mode field\r\n");
        reply(kRecFailed, sizeof(kRecFailed) - 1);
        return;
    }
    float capacity = GetMMCCapacity(MMC_MOUNT_POINT);
    uint32_t cap = capacity > 0 ? (uint32_t)capacity : 0;
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &capacity);
    if (cap == 0) {
        printf("set datarecord: no data card\r\n");
        reply(kRecFailed, sizeof(kRecFailed) - 1);
        return;
    }
    pthread_mutex_lock(&dir_file_mutex);
    memset(dir_file, 0, sizeof(dir_file));
    snprintf(dir_file, sizeof(dir_file), "%s", f[2]);
    pthread_mutex_unlock(&dir_file_mutex);
    memset(&bt_set_record_temp, 0, sizeof(bt_set_record_temp));
    bt_set_record_temp.RecDSPara.EPH[0].Interval = interval;
    bt_set_record_temp.RecInterval = rec_interval;
    bt_set_record_temp.FileType = type == 3 ? (uint8_t)FILE_RINEX : (uint8_t)type;
    bt_set_record_temp.RecCircular = (uint8_t)circular;
    // 200 MB stay free on a large card; a small card may be filled.
    bt_set_record_temp.RecMaxSpace = cap > 200 ? cap - 200 : cap;
    bt_set_record_temp.RecMode = mode != 0 ? 1 : 0;
    reply(kRecOk, sizeof(kRecOk) - 1);
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static void cmd_delfile(const char *order)
{
    char buf[512];
    snprintf(buf, sizeof(buf), "%s", order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    if (n <= 3)
        return;
    f[3][strcspn(f[3], "\r\n")] = '\0';
    char folder[FOLDER_NAME_LEN + 1];
    memset(folder, 0, sizeof(folder));
    GetReceiverRecConfFolderName(folder, 1);
    folder[sizeof(folder) - 1] = '\0';
    char dir[REC_PATH_LEN], path[REC_PATH_LEN];
    int ok = BtRecord_NameOk(f[2]) && BtRecord_NameOk(f[3]) && BtRecord_NameOk(folder);
    if (ok) {
        int a = snprintf(dir, sizeof(dir), MMC_MOUNT_POINT "/%s/%s", folder, f[2]);
        int b = snprintf(path, sizeof(path), MMC_MOUNT_POINT "/%s/%s/%s", folder, f[2], f[3]);
        ok = a > 0 && a < (int)sizeof(dir) && b > 0 && b < (int)sizeof(path);
    }
    if (ok) {
        DIR *d = opendir(dir);
        ok = d != NULL;
        if (d != NULL)
            closedir(d);
    }
    if (ok)
        ok = access(path, R_OK) == 0;
    if (ok)
        ok = nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
    EncoderecordstartInfo(1314, ok ? 0 : 2);
}

int BtRecordCommand(int entry, char *order, int len)
{
    (void)len;
    if (order == NULL)
        return -1;
    switch (entry) {
    case 80:
        cmd_log_datarecord();
        break;
    case 81: {
        const char *at = strstr(order, "log recordfile");
        if (at != NULL)
            cmd_log_recordfile(at);
        break;
    }
    case 82:
        cmd_stop();
        break;
    case 83:
        EncodeAntennaInfo();
        break;
    case 84:
        cmd_set_antenna(order);
        break;
    case 85:
        cmd_start();
        break;
    case 86: {
        const char *at = strstr(order, "set datarecord ");
        if (at != NULL)
            cmd_stage(at);
        break;
    }
    case 87:
        cmd_delfile(order);
        break;
    default:
        return -1;
    }
    return 0;
}
