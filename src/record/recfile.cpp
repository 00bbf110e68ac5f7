// Record files and their rotation: the file manager's pass (gates, opening,
// rotation, closing), file and directory names, the raw file's text header,
// the ephemeris log requests and the dispatcher of frames to the RINEX
// converters.
#include <errno.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "board/decode.h"
#include "controller/btreply.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "record/record.h"
#include "record/rinex/ephem.h"
#include "record/rinex/obsout.h"
#include "record/rinex/range.h"
#include "util/common.h"
#include "util/mmc_space.h"

#define DIR_PATH_LEN 48

static uint32_t pass_count[RECORD_THREAD_NUM];

/* ---------------- small helpers ---------------- */

uint16_t GetDayofYear(int year, int month, int day)
{
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12 || day < 1 || day > 31 || year <= 0)
        return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return (uint16_t)(before[month - 1] + day + (leap && month > 2 ? 1 : 0));
}

int Record_IntervalCode(float f)
{
    return (int)lroundf(f * 100.0f);
}

static bool digits(const char *p, int n, int *v)
{
    *v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        *v = *v * 10 + (p[i] - '0');
    }
    return true;
}

int Record_OwnFileName(const char *name)
{
    size_t n = name != NULL ? strlen(name) : 0;
    if (n < 4 + 8)
        return 0;
    const char *end = name + n - 4; // ".vmb" or ".YYL"
    int yy = 0;
    bool ending = strcmp(end, ".vmb") == 0 ||
                  (end[0] == '.' && digits(end + 1, 2, &yy) && strchr("NGCLOM", end[3]) != NULL);
    if (!ending)
        return 0;
    size_t stem = n - 4;
    if (name[stem - 1] >= 'a' && name[stem - 1] <= 'z') // a session letter
        stem--;
    int doy = 0, hh = 0, mm = 0;
    const char *t = name + stem - 7;
    if (stem < 8 || !digits(t, 3, &doy) || !digits(t + 3, 2, &hh) || !digits(t + 5, 2, &mm) || doy < 1 ||
        doy > 366 || hh > 23 || mm > 59)
        return 0;
    char station[16];
    size_t sl = stem - 7;
    if (sl >= sizeof(station))
        return 0;
    memcpy(station, name, sl);
    station[sl] = 0;
    return Record_SafeName(station, sizeof(station));
}

void snd_xingli(void)
{
    static const char cmd[] = "log rawephemb onchanged\r\n"
                              "log rawephemb onchanged\r\n"
                              "log bd2rawephemb onchanged\r\n"
                              "log glorawephemb ontime 10\r\n"
                              "log galephemerisb ontime 10\r\n"
                              "log irnephemb ontime 10\r\n";
    record_calls.write_cmd(cmd, (unsigned int)(sizeof(cmd) - 1));
}

// Remounts the card when it is not mounted read-write; the result is checked.
// 0 when the card is mounted read-write afterwards, else -1.
int ProtectFile(void)
{
    int rw = 0;
    if (Record_CardMounted(&rw) && rw)
        return 0;
    if (Record_CardMounted(NULL))
        record_calls.shell("umount /dev/mmcblk0");
    record_calls.shell("mount /dev/mmcblk0 /mnt/mmc/mmcblk0/");
    if (Record_CardMounted(&rw) && rw)
        return 0;
    printf("the data card is not mounted read-write\r\n");
    return -1;
}

static void file_close(FILE **fp)
{
    if (*fp == NULL)
        return;
    fflush(*fp);
    fsync(fileno(*fp));
    fclose(*fp);
    *fp = NULL;
}

// A RINEX file gets its header with its first text; one closed without any
// (nothing came for it, or the card took nothing) is removed, so that no empty
// file is left to look like a recording.
void Storage_RinexFilePointerCloseHandle(pRinexRecInfo pRec)
{
    if (pRec == NULL || pRec->fp == NULL)
        return;
    fflush(pRec->fp);
    struct stat st;
    bool empty = fstat(fileno(pRec->fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    file_close(&pRec->fp);
    if (empty && pRec->f_name[0] != 0 && unlink(pRec->f_name) != 0)
        printf("empty file %s not removed: %s\r\n", pRec->f_name, strerror(errno));
}

/* ---------------- the raw file's header ---------------- */

static void serial_number(char sn[SN_MAX_L + 1])
{
    char buf[SN_MAX_L + 1] = {0};
    GetReceiverConfigText(ENTRY_SN, buf, sizeof(buf));
    memset(sn, 0, SN_MAX_L + 1);
    memcpy(sn, buf, strnlen(buf, SN_MAX_L));
}

// 0 when the whole header reached the card (written and flushed), -1 when the
// file is not open or the card took less.
int Storage_VMBStaticFileMsgHeaderWrite(pRecordConfig pRecUsr, uint8_t RecUsrNum)
{
    (void)RecUsrNum;
    FILE *fp = pRecUsr->vmb.fp;
    if (fp == NULL)
        return -1;
    char sn[SN_MAX_L + 1];
    serial_number(sn);
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);

    std::string h = "DAZARUR COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:";
    h += sn;
    char line[32];
    int n = snprintf(line, sizeof(line), "\r\nDate:%d/%2d/%2d\r\n", zda.year, zda.month, zda.day);
    h.append(line, (size_t)(n < (int)sizeof(line) ? n : (int)sizeof(line) - 1));
    char name[sizeof(dir_file)];
    Record_DirFile(name);
    if (name[0] != 0) {
        n = snprintf(line, sizeof(line), "MarkerName:%s", name);
        h.append(line, (size_t)(n < (int)sizeof(line) ? n : (int)sizeof(line) - 1));
    } else {
        h += "MarkerName:";
        h += sn;
    }
    h += "\r\nAntHigh:";
    char high[32];
    memset(high, 0, sizeof(high));
    snprintf(high, sizeof(high), "%f\r\n", (double)ant.High);
    h.append(high, sizeof(high));
    if (fwrite(h.data(), 1, h.size(), fp) != h.size() || fflush(fp) != 0)
        return -1;
    return 0;
}

/* ---------------- closing ---------------- */

static void close_all(pRecordConfig u)
{
    file_close(&u->vmb.fp);
    pRinexRecInfo order[6] = {&u->gps, &u->glo, &u->bd2, &u->gal, &u->met, &u->obs};
    for (int i = 0; i < 6; i++)
        Storage_RinexFilePointerCloseHandle(order[i]);
}

// After a close the card must still be mounted read-write; when it cannot be
// made so, recording stops instead of writing the next files elsewhere.
static void check_card_after_close(uint8_t RecUsrNum)
{
    if (ProtectFile() != 0 || ProtectFile() != 0) {
        SetMountFlag(0);
        Record_StopForFault(RecUsrNum, "the data card could not be mounted again");
    }
}

void Storage_CloseFile(pRecordConfig pRecUsr, uint8_t RecUsrNum)
{
    if (pRecUsr == NULL)
        return;
    pthread_mutex_lock(&pRecUsr->RinexFileHead.mut_RinexFileHeader);
    Storage_WriteFile2StorageDevice(pRecUsr, RecUsrNum);
    Storage_GetRinexFileHeadPara(RecUsrNum, pRecUsr);
    pthread_mutex_unlock(&pRecUsr->RinexFileHead.mut_RinexFileHeader);
    close_all(pRecUsr);
    check_card_after_close(RecUsrNum);
}

/* ---------------- opening ---------------- */

// A failed directory or file creation; a read-only card is remounted.
static void creation_failed(int err)
{
    if (err == EROFS) {
        record_calls.shell("mount -o remount rw /mnt/mmc/mmcblk0");
        plat_sleep_ms(1000);
    }
}

static int ensure_dir(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    if (mkdir(path, 0700) == 0)
        return 0;
    int e = errno;
    printf("mkdir %s failed! %d %s\r\n", path, e, strerror(e));
    creation_failed(e);
    return -1;
}

// The station name in the file names: the station id, or the serial number
// when the id is empty or not a safe file name.
static int station_name(char SN[16])
{
    char id[SID_MAX_L + 1] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_STATION_ID, id);
    memset(SN, 0, 16);
    if (id[0] != 0) {
        if (Record_SafeName(id, 16)) {
            memcpy(SN, id, strlen(id));
            return 0;
        }
        printf("station id not usable in a file name, serial number used\r\n");
    }
    char sn[SN_MAX_L + 1];
    serial_number(sn);
    if (!Record_SafeName(sn, 16))
        return -1;
    memcpy(SN, sn, strlen(sn));
    return 0;
}

// A record file that already holds data is never opened for writing (that
// would empty it): a recording started again within the minute of the one
// before takes the stem with the first free letter behind it, as a RINEX
// name's session letter ("...1015a.26O"). -1 when every letter is taken.
static int free_stem(char *stem, size_t size, const char *base, const char *const *endings, int n)
{
    for (int k = 0; k <= 26; k++) {
        if (k == 0)
            snprintf(stem, size, "%s", base);
        else if (snprintf(stem, size, "%s%c", base, 'a' + k - 1) >= (int)size)
            return -1;
        bool taken = false;
        for (int i = 0; i < n && !taken; i++) {
            char name[FILENAME_LEN];
            struct stat st;
            if (snprintf(name, sizeof(name), "%s%s", stem, endings[i]) >= (int)sizeof(name))
                return -1;
            taken = stat(name, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
        }
        if (!taken)
            return 0;
    }
    return -1;
}

static int open_raw(pRecordConfig u, uint8_t n, const char *base)
{
    snd_xingli();
    static const char *const ending[1] = {".vmb"};
    char stem[FILENAME_LEN];
    if (free_stem(stem, sizeof(stem), base, ending, 1) != 0 ||
        snprintf(u->vmb.f_name, FILENAME_LEN, "%s.vmb", stem) >= FILENAME_LEN)
        return -2;
    u->vmb.fp = fopen(u->vmb.f_name, "wb+");
    if (u->vmb.fp == NULL) {
        int e = errno;
        printf("open file failed! %d \r\n", e);
        creation_failed(e);
        return -1;
    }
    // The header reaches the card with the file, not with the first half; a
    // card that cannot take it cannot take the recording.
    if (Storage_VMBStaticFileMsgHeaderWrite(u, n) != 0) {
        int e = errno;
        printf("raw file header not written: %d %s\r\n", e, strerror(e));
        file_close(&u->vmb.fp);
        unlink(u->vmb.f_name);
        u->vmb.f_name[0] = 0;
        return -3;
    }
    plat_sleep_ms(1000);
    set_record_pthread_is_running(1);
    flag_open_static = 1;
    snd_xingli();
    return 0;
}

static void clear_output(pRinexRecInfo r)
{
    r->w_flag = 0;
    if (r->Buf1.Buffer != NULL)
        memset(r->Buf1.Buffer, 0, RINEX_BUF_LENGTH);
    if (r->Buf2.Buffer != NULL)
        memset(r->Buf2.Buffer, 0, RINEX_BUF_LENGTH);
    r->Buf1.WriteIndex = r->Buf2.WriteIndex = 0;
    r->Buf1.IsRenew = r->Buf2.IsRenew = 0;
    memset(&r->TmpBuf, 0, sizeof(r->TmpBuf));
}

static int open_rinex(pRecordConfig u, const char *base, int year)
{
    struct {
        pRinexRecInfo r;
        char letter;
        const char *what;
    } outs[6] = {{&u->gps, 'N', "gps"}, {&u->glo, 'G', "glo"}, {&u->gal, 'L', "gal"},
                 {&u->obs, 'O', "obs"}, {&u->bd2, 'C', "bd2"}, {&u->met, 'M', "met"}};
    char endings[6][8];
    const char *ends[6];
    for (int i = 0; i < 6; i++) {
        snprintf(endings[i], sizeof(endings[i]), ".%02d%c", year % 100, outs[i].letter);
        ends[i] = endings[i];
    }
    char stem[FILENAME_LEN];
    if (free_stem(stem, sizeof(stem), base, ends, 6) != 0)
        return -2;
    for (auto &o : outs)
        if (snprintf(o.r->f_name, FILENAME_LEN, "%s.%02d%c", stem, year % 100, o.letter) >= FILENAME_LEN)
            return -2;
    int bds_only = IsBdsDevice();
    for (int i = 0; i < 5; i++) {
        if (bds_only && i < 3)
            continue;
        outs[i].r->fp = fopen(outs[i].r->f_name, "w+");
        if (outs[i].r->fp == NULL) {
            int e = errno;
            printf("%s open failed! %d %s\r\n", outs[i].what, e, strerror(e));
            for (int k = 0; k < i; k++)
                Storage_RinexFilePointerCloseHandle(outs[k].r);
            creation_failed(e);
            return -1;
        }
    }
    // A new file starts without a previous epoch for the loss-of-lock digits.
    pthread_mutex_lock(&u->RinexFileHead.mut_RinexFileHeader);
    memset(&u->ObsFile.m_OldEpoch, 0, sizeof(u->ObsFile.m_OldEpoch));
    pthread_mutex_unlock(&u->RinexFileHead.mut_RinexFileHeader);
    if (bds_only) {
        clear_output(&u->gps);
        clear_output(&u->glo);
        clear_output(&u->gal);
        clear_output(&u->met);
    }
    return 0;
}

// A card with less than this free counts as full.
#define REC_CARD_FULL_BYTES (1u << 20)

static int open_files(pRecordConfig u, uint8_t n, const ZDAInfo *zda)
{
    u->PreFileType = GetReceiverRecConfFileType(n);
    char folder[FOLDER_NAME_LEN + 2] = {0};
    GetReceiverRecConfFolderName(folder, n);
    folder[FOLDER_NAME_LEN] = 0;
    if (!Record_SafeName(folder, FOLDER_NAME_LEN + 1)) {
        Record_StopForFault(n, "the folder name is not one file name");
        return -1;
    }
    memcpy(u->FolderName, folder, sizeof(u->FolderName));
    // The card must really be there, or the files would land in the mount
    // point's directory on the unit's own flash.
    int rw = 0;
    if (!Record_CardMounted(&rw)) {
        Record_MountMMC();
        if (!Record_CardMounted(&rw)) {
            SetMountFlag(0);
            Record_StopForFault(n, "the data card is not mounted");
            return -1;
        }
    }
    SetMountFlag(1);
    if (Record_CreatRecUsrFolderName(u->PreFolderName, u->FolderName, n) == 0)
        memcpy(u->PreFolderName, u->FolderName, sizeof(u->PreFolderName));
    else
        printf("Serious error!\r\n");
    uint16_t doy = GetDayofYear(zda->year, zda->month, zda->day);
    char name[sizeof(dir_file)];
    Record_TakeDirName(name, zda->year, zda->month, zda->day);
    char folder_path[DIR_PATH_LEN], path[DIR_PATH_LEN];
    snprintf(folder_path, sizeof(folder_path), MMC_MOUNT_PATH "/%s", u->FolderName);
    if (!Record_SafeName(name, sizeof(name)) ||
        snprintf(path, sizeof(path), "%s/%s", folder_path, name) >= (int)sizeof(path)) {
        Record_StopForFault(n, "the record directory name is not usable");
        return -1;
    }
    // A circular recording makes its room on a full card by deleting the
    // folder's older records (its own directory stays). A full card takes no
    // other recording: nothing is created on it (not even the record
    // directory, whose name a later start could then not use).
    if (MMCFreeBytes(MMC_MOUNT_PATH) < REC_CARD_FULL_BYTES)
        Record_MakeCardRoom(u, n);
    if (MMCFreeBytes(MMC_MOUNT_PATH) < REC_CARD_FULL_BYTES) {
        RefreshReceiverMonitorFreeSpace(); // what the controller is shown
        Record_StopForFault(n, "the data card is full");
        return -1;
    }
    if (ensure_dir(folder_path) != 0 || ensure_dir(path) != 0)
        return -1;
    // The free space of this recording's budget: the budget may have been set
    // since the last count (a controller's start brings its own), and a stale
    // count would have the space rule delete older records or stop at once.
    Record_SetRecUsrFreeSpaceSize(n);
    RefreshReceiverMonitorFreeSpace(); // the card, as it is now
    if (station_name(u->StaticRecStatus.SN) != 0) {
        Record_StopForFault(n, "neither station id nor serial number is a file name");
        return -1;
    }
    int hhmmss = (int)zda->utc;
    u->StartHour = (uint16_t)(hhmmss / 10000);
    u->StartMinute = (uint16_t)(hhmmss % 10000 / 100);
    u->StartDate = (uint32_t)zda->year * 1000u + doy;
    memcpy(u->OriFileDir, path, sizeof(u->OriFileDir));

    char stem[FILENAME_LEN];
    if (snprintf(stem, sizeof(stem), "%s/%s%03d%02d%02d", u->OriFileDir, u->StaticRecStatus.SN, doy,
                 u->StartHour, u->StartMinute) >= (int)sizeof(stem)) {
        Record_StopForFault(n, "the file names would be too long");
        return -1;
    }
    int r = 0;
    uint8_t type = (uint8_t)u->PreFileType;
    if (type == FILE_VMB)
        r = open_raw(u, n, stem);
    else if (type == FILE_RINEX || type == FILE_RINEX2)
        r = open_rinex(u, stem, zda->year);
    if (r == -2) {
        Record_StopForFault(n, "no free file name for the new files");
        return -1;
    }
    if (r == -3) {
        Record_StopForFault(n, "the data card is full");
        return -1;
    }
    if (r != 0)
        return -1;
    Storage_WriteAgeStart(n);
    u->StaticRecStatus.CreatFile_OK = 1;
    u->StaticRecStatus.CurRecState = 1;
    set_record_pthread_is_running(1);
    plat_sleep_ms(1000);
    flag_open_static = 1;
    snd_xingli();
    return 0;
}

/* ---------------- rotation ---------------- */

static void rotate_close(pRecordConfig u, uint8_t n, int daily, const char *why)
{
    if (why != NULL)
        printf("%s\r\n", why);
    u->StaticRecStatus.CreatFile_OK = 0;
    Storage_CloseFile(u, n);
    if (daily)
        u->oFileExistFlag = 0;
}

static void flush(pRecordConfig u, uint8_t n, uint8_t spcl)
{
    if (u->vmb.fp != NULL)
        Storage_WriteVMBBinexDataToFile(u, n, spcl);
    if (u->obs.fp != NULL || u->bd2.fp != NULL)
        Storage_WriteRinexDataToFile(u, n, spcl);
    if (GetReceiverRecUsrState(n) == REC_START && u->StaticRecStatus.CreatFile_OK)
        Storage_WriteAgedData(u, n, spcl);
}

static void rotation(pRecordConfig u, uint8_t n, const ZDAInfo *zda)
{
    int now = (int)zda->utc;
    int H = now / 10000, M = now % 10000 / 100, S = now % 100;
    float f = GetReceiverRecConfRecInterval(n);
    int t = Record_IntervalCode(f);
    int Hs = u->StartHour, Ms = u->StartMinute;
    if (t <= 0) {
        flush(u, n, 0);
        return;
    }
    const int daily = t == 2400;
    // Files of an interval never hold two days, nor epochs before their own
    // opening: they close at the first pass of another day (also when the
    // passes stopped over midnight: a board that paused, a card that stalled)
    // or of a time before the opening (the board's clock went back).
    uint32_t date = (uint32_t)zda->year * 1000u + GetDayofYear(zda->year, zda->month, zda->day);
    if (date != u->StartDate) {
        rotate_close(u, n, daily, daily ? "NOW TIME IS OVER 0\u2018CLOCK" : NULL);
        return;
    }
    if (H < Hs || (H == Hs && M < Ms)) {
        rotate_close(u, n, daily, "the board's clock went back: new files");
        return;
    }
    if (daily) {
        flush(u, n, 1); // a day's file ends with its day, above
    } else if (t >= 100) {
        if (H > Hs && (float)(H - Hs) >= f && M == 0 && S <= 3)
            rotate_close(u, n, 0, "NOW TIME IS ARRIVED!");
        else
            flush(u, n, 0);
    } else {
        if ((H > Hs && M + 60 - Ms >= t && S <= 5) || (H == Hs && M - Ms >= t && S <= 5))
            rotate_close(u, n, 0, NULL);
        else
            flush(u, n, 0);
    }
}

/* ---------------- one pass ---------------- */

void Storage_StaticFile(pRecordConfig pRecUsr, uint8_t RecUsrNum)
{
    if (pRecUsr == NULL || RecUsrNum < 1 || RecUsrNum > RECORD_THREAD_NUM)
        return;
    pStorageConfigPara st = &pRecUsr->StaticRecStatus;
    if (GetReceiverRecUsrState(RecUsrNum) != REC_START) {
        if (st->CurRecState) {
            st->CurRecState = 0;
            st->CreatFile_OK = 0;
            Storage_CloseFile(pRecUsr, RecUsrNum);
            // Nothing of this recording may open the next one.
            Storage_DropBuffers(pRecUsr);
            pRecUsr->vmb.f_name[0] = 0;
            pRinexRecInfo outs[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                                     &pRecUsr->gal, &pRecUsr->obs, &pRecUsr->met};
            for (int i = 0; i < 6; i++)
                outs[i]->f_name[0] = 0;
            memset(pRecUsr->FolderName, 0, sizeof(pRecUsr->FolderName));
            // No directory holds current files any more: the space rules may
            // delete this recording's like any older one.
            memset(pRecUsr->OriFileDir, 0, sizeof(pRecUsr->OriFileDir));
        }
        return;
    }
    ZDAInfo zda;
    GGAInfo gga;
    memset(&zda, 0, sizeof(zda));
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    // The card is not taken on trust from an earlier look (the recorder's
    // start, or a remount that failed after a close): the opening looks at it
    // again, records when it is there and stops with the controller told when
    // it cannot be mounted. A recording switched on is never left on with
    // nothing written.
    if (!sys_time_init_over() || zda.year <= 2006 || gga.fix_status == 0 || gga.utc - zda.utc > 3)
        return;
    if (!st->CreatFile_OK) {
        if (open_files(pRecUsr, RecUsrNum, &zda) != 0)
            return;
    } else {
        rotation(pRecUsr, RecUsrNum, &zda);
    }
    if (++pass_count[RecUsrNum - 1] % 3002 == 0)
        Record_SetRecUsrFreeSpaceSize(RecUsrNum);
}

/* ---------------- frame dispatcher ---------------- */

int Storage_bProcessVMBData(uint8_t *buff, pRecordConfig pRecUsr)
{
    if (buff == NULL || pRecUsr == NULL || buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return 0;
    uint16_t len = (uint16_t)(buff[8] | buff[9] << 8);
    uint16_t id = (uint16_t)(buff[4] | buff[5] << 8);
    if (len >= 8093) {
        printf("%s nCount:%d\r\n", __FUNCTION__, len);
        return 0;
    }
    switch (id) {
    case 41: case 412: case 723: case 792: case 1122:
        bProcessEphemeris(buff, pRecUsr);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->gps);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->glo);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->bd2);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->gal);
        break;
    case 140: case 631:
        if (Record_GetDebug() && CalCRC(buff, len + 32) != 0)
            printf("Msg CRC ERR!ID:%d\r\n", id);
        bProcessEpoch(buff, pRecUsr);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->obs);
        break;
    case 106: case 108:
        if (id == 106)
            bProcessCMeteoData(buff, pRecUsr);
        else
            bProcessCMeteodataextb(buff, pRecUsr);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->met);
        break;
    default:
        break;
    }
    return 1;
}
