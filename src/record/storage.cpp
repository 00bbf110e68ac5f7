// Frame intake and the double buffers: which board frames a record user keeps,
// the raw double buffer, the staging of RINEX text, the flush checks and the
// card writer; the RINEX header parameters of a record user.
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include "board/gnssframe.h"
#include "controller/btreply.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "record/record.h"
#include "util/common.h"

pthread_mutex_t mut_SDUSB = PTHREAD_MUTEX_INITIALIZER;

static std::atomic<uint8_t> flag_debug_record{0};
static uint8_t rec1_prev_state;

void Record_SetDebug(uint8_t on) { flag_debug_record = on ? 1 : 0; }
uint8_t Record_GetDebug(void) { return flag_debug_record; }

/* ---------------- diagnostic copies ---------------- */

static FILE *debug_raw_fp;
static FILE *debug_rinex_fp;
static uint32_t debug_raw_count, debug_rinex_count;

static void debug_copy_raw(const uint8_t *msg, uint16_t len)
{
    if (!flag_debug_record)
        return;
    if (debug_raw_fp == NULL)
        debug_raw_fp = fopen(MMC_MOUNT_PATH "/record_debug.txt", "wb");
    if (debug_raw_fp == NULL)
        return;
    fwrite(msg, 1, len, debug_raw_fp);
    if (++debug_raw_count % 1000 == 0)
        fflush(debug_raw_fp);
}

static void debug_copy_rinex(const uint8_t *msg, uint16_t len)
{
    if (!flag_debug_record)
        return;
    if (debug_rinex_fp == NULL)
        debug_rinex_fp = fopen(MMC_MOUNT_PATH "/record_RINEX.vmb", "ab");
    if (debug_rinex_fp == NULL)
        return;
    fwrite(msg, 1, len, debug_rinex_fp);
    if (++debug_rinex_count % 1000 == 0) {
        fflush(debug_rinex_fp);
        sync();
    }
}

/* ---------------- offering a frame ---------------- */

int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg)
{
    if (pMsg == NULL)
        return -1;
    uint8_t s1 = GetReceiverRecUsrState(RECUSR1);
    if (s1 == REC_START && rec1_prev_state != REC_START)
        static_file_head_init(); // files already open keep their header
    rec1_prev_state = s1;
    RecFileConfig conf;
    if (s1 == REC_START && GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &conf) == 0)
        Record_RawData(pMsg, &conf, &RecUsr[0], RECUSR1);
    if (GetReceiverRecUsrState(RECUSR2) == REC_START &&
        GetReceiverConfigParaFromShareMemory(ENTRY_REC2_CONFIG, &conf) == 0)
        Record_RawData(pMsg, &conf, &RecUsr[1], RECUSR2);
    return 0;
}

// Range frames are kept on the epochs of the configured rate: n a second keeps
// the epochs k x 1000/n ms (within a millisecond, so 3 a second keeps 0, 333
// and 667 ms); -n keeps one every n seconds; -128 (on change) keeps every
// epoch; 0 keeps none.
int Record_RangeRateSelect(int8_t Interval, uint32_t ms)
{
    if (Interval == -128)
        return 1;
    if (Interval == 0)
        return 0;
    if (Interval < 0)
        return ms % ((uint32_t)(-Interval) * 1000u) == 0;
    uint64_t r = ((uint64_t)ms * (uint64_t)Interval) % 1000u;
    uint64_t d = r < 1000u - r ? r : 1000u - r;
    return d < (uint64_t)Interval;
}

static bool recorded_id(uint16_t id)
{
    switch (id) {
    case RAWEPHEM_ID: case BD2EPHEM_ID: case BD3EPHEM_ID: case RANGECMP_ID:
    case BD2RAWEPHEM_ID: case GPSEPHEM_ID: case GLOEPHEM_ID: case GLORAWEPHEM_ID:
    case GALEPHEM_ID: case GALRAWEPHEM_ID: case W106B_ID: case PSRPOSB_ID:
        return true;
    default:
        return false;
    }
}

// Appends a frame to the raw half being filled. Only that half is locked, and
// it is never waited for: a half found locked may be the one the writer has
// just taken to the card (it makes the other half current under that lock), so
// the current half is looked up again instead, and the board thread never
// waits for a card write.
static int raw_append(pVMBRecInfo v, const uint8_t *msg, uint16_t len)
{
    for (;;) {
        uint8_t f = v->w_flag.load();
        if (f != 1 && f != 2)
            return 0;
        pthread_mutex_t *m = f == 1 ? &v->mut_Buf1 : &v->mut_Buf2;
        pBinaryBuf b = f == 1 ? &v->Buf1 : &v->Buf2;
        if (pthread_mutex_trylock(m) != 0) {
            sched_yield();
            continue;
        }
        if (v->w_flag.load() != f) { // the writer took this half meanwhile
            pthread_mutex_unlock(m);
            continue;
        }
        int r = 0;
        if (b->Buffer != NULL && (uint32_t)b->w_index + len <= RINEX_BUF_LENGTH) {
            memcpy(b->Buffer + b->w_index, msg, len);
            b->w_index += len;
            r = 1;
        } else {
            printf(f == 1 ? "Buf1.Buffer full!\r" : "Buf2.Buffer full!\r");
        }
        b->IsRenew = 1;
        pthread_mutex_unlock(m);
        return r;
    }
}

int Record_RawData(struct tag_BinaryMsg_s *pMsg, pRecFileConfig pRecConf, pRecordConfig pRecUsr,
                   uint8_t RecUsrNum)
{
    (void)RecUsrNum;
    if (pMsg == NULL || pRecConf == NULL || pRecUsr == NULL)
        return 0;
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    if (gga.fix_status == 0)
        return 0;
    uint16_t id = pMsg->header.msg_id;
    uint16_t len = pMsg->header.t_len;
    if (!recorded_id(id) || len > sizeof(pMsg->msg) || len < 28)
        return 0;
    if (id == RANGECMP_ID) {
        pRecordDSPara ds = &pRecConf->RecDSPara;
        pMsgCfgPara rows = ds->Switch.Type == 2 ? ds->EPH : ds->Custom;
        int nrows = ds->Switch.Type == 2 ? EPH_MAX_NUM : CUSTOM_MAX_NUM;
        pMsgCfgPara row = NULL;
        for (int i = 0; i < nrows && row == NULL; i++)
            if (rows[i].MsgID == id)
                row = &rows[i];
        uint32_t ms = (uint32_t)pMsg->msg[16] | (uint32_t)pMsg->msg[17] << 8 |
                      (uint32_t)pMsg->msg[18] << 16 | (uint32_t)pMsg->msg[19] << 24;
        // Without a row for the range log every range frame is kept.
        if (row != NULL && !Record_RangeRateSelect(row->Interval, ms))
            return -1;
        setRecvRangecmpbFlag(1);
    }
    if (pRecUsr->StaticRecStatus.CurRecState != 1)
        return 0;
    uint8_t type = pRecConf->FileType;
    if (type == FILE_VMB) {
        set_record_pthread_is_running(1);
        int r = raw_append(&pRecUsr->vmb, pMsg->msg, len);
        if (r == 1)
            debug_copy_raw(pMsg->msg, len);
        return r;
    }
    if (type == FILE_RINEX || type == FILE_RINEX2) {
        set_record_pthread_is_running(1);
        debug_copy_rinex(pMsg->msg, len);
        pthread_mutex_lock(&pRecUsr->RinexFileHead.mut_RinexFileHeader);
        Storage_bProcessVMBData(pMsg->msg, pRecUsr);
        pthread_mutex_unlock(&pRecUsr->RinexFileHead.mut_RinexFileHeader);
    }
    return 0;
}

/* ---------------- staging of RINEX text ---------------- */

int StorageStagingCopy(pRinexTmpBuf pTmpBuf, const char *text, uint32_t len)
{
    if (pTmpBuf == NULL || text == NULL)
        return -1;
    int r = -1;
    if ((uint64_t)pTmpBuf->WriteIndex + len <= TMP_BUF_LENGTH) {
        memcpy(pTmpBuf->Buffer + pTmpBuf->WriteIndex, text, len);
        pTmpBuf->WriteIndex += len;
        r = 0;
    } else {
        printf("staged RINEX text dropped: %u bytes do not fit\r\n", len);
    }
    pTmpBuf->IsRenew = 1;
    return r;
}

int StorageEphemeris2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len)
{
    return StorageStagingCopy(pFileBuf, buf, len);
}

int StorageObsEpoch2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len)
{
    return StorageStagingCopy(pFileBuf, buf, len);
}

int StorageMeteoData2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len)
{
    return StorageStagingCopy(pFileBuf, buf, len);
}

void Storage_TmpBuf2FileBuffer(pRinexBuf pFileBuf, pRinexTmpBuf pTmpBuf)
{
    if (pFileBuf == NULL || pTmpBuf == NULL || pFileBuf->Buffer == NULL)
        return;
    if ((uint64_t)pFileBuf->WriteIndex + pTmpBuf->WriteIndex <= RINEX_BUF_LENGTH) {
        memcpy(pFileBuf->Buffer + pFileBuf->WriteIndex, pTmpBuf->Buffer, pTmpBuf->WriteIndex);
        pFileBuf->WriteIndex += pTmpBuf->WriteIndex;
    }
    pFileBuf->IsRenew = 1;
}

// Moves staged text into the half being filled. The half is checked again
// under its mutex, so text never lands in a half the writer has already taken
// (which would put it behind later text); a half the writer holds is never
// waited for, since the writer has made the other one current.
void Storage_WriteRinexTmpBuf2FileBuf(pRinexRecInfo pRec)
{
    if (pRec == NULL || !pRec->TmpBuf.IsRenew)
        return;
    for (;;) {
        uint8_t f = pRec->w_flag.load();
        if (f != 1 && f != 2)
            break;
        pthread_mutex_t *m = f == 1 ? &pRec->mut_Buf1 : &pRec->mut_Buf2;
        if (pthread_mutex_trylock(m) != 0) {
            sched_yield();
            continue;
        }
        if (pRec->w_flag.load() == f) {
            Storage_TmpBuf2FileBuffer(f == 1 ? &pRec->Buf1 : &pRec->Buf2, &pRec->TmpBuf);
            pthread_mutex_unlock(m);
            break;
        }
        pthread_mutex_unlock(m);
    }
    memset(&pRec->TmpBuf, 0, sizeof(pRec->TmpBuf));
}

/* ---------------- flush checks ---------------- */

static uint32_t raw_fill(pVMBRecInfo v, uint8_t *flag)
{
    uint8_t f = v->w_flag.load();
    *flag = f;
    if (f != 1 && f != 2)
        return 0;
    pthread_mutex_t *m = f == 1 ? &v->mut_Buf1 : &v->mut_Buf2;
    pthread_mutex_lock(m);
    uint32_t n = f == 1 ? v->Buf1.w_index : v->Buf2.w_index;
    pthread_mutex_unlock(m);
    return n;
}

void Storage_WriteVMBBinexDataToFile(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval)
{
    uint8_t f;
    if (raw_fill(&pRecUsr->vmb, &f) >= REC_FLUSH_THRESHOLD) {
        Storage_WriteFile2StorageDevice(pRecUsr, RecUsrNum);
        printf(f == 1 ? "Buf1.WriteIndex full!\r\n" : "Buf2.WriteIndex full!\r\n");
        if (spcl_interval == 1)
            pRecUsr->oFileExistFlag = 1;
    }
}

static uint32_t rinex_fill(pRinexRecInfo r, uint8_t *flag)
{
    uint8_t f = r->w_flag.load();
    *flag = f;
    if (f != 1 && f != 2)
        return 0;
    pthread_mutex_t *m = f == 1 ? &r->mut_Buf1 : &r->mut_Buf2;
    pthread_mutex_lock(m);
    uint32_t n = f == 1 ? r->Buf1.WriteIndex : r->Buf2.WriteIndex;
    pthread_mutex_unlock(m);
    return n;
}

void Storage_RinexData(pRecordConfig pRecUsr, pRinexRecInfo pRinex, uint8_t RecUsrNum, uint8_t spcl_interval)
{
    uint8_t f;
    if (rinex_fill(pRinex, &f) >= REC_FLUSH_THRESHOLD) {
        Storage_WriteFile2StorageDevice(pRecUsr, RecUsrNum);
        printf(f == 1 ? "pRinex->Buf1.WriteIndex full!\r\n" : "pRinex->Buf2.WriteIndex full!\r\n");
        if (spcl_interval == 1)
            pRecUsr->oFileExistFlag = 1;
    }
}

void Storage_WriteRinexDataToFile(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval)
{
    pRinexRecInfo outs[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                             &pRecUsr->gal, &pRecUsr->obs, &pRecUsr->met};
    for (int i = 0; i < 6; i++)
        Storage_RinexData(pRecUsr, outs[i], RecUsrNum, spcl_interval);
}

/* ---------------- card writer ---------------- */

// A write that failed is reported on the console and to the controller (status
// event of static recording with -1). A full card stops the recording: a
// circular one only when deleting the folder's older records could not make
// room (the write made it there first). Other failures stop recording without
// circular deletion; circular recording goes on and the space policy frees
// room before the next write.
static void write_failed(uint8_t RecUsrNum, const char *name, int err)
{
    printf("record write failed: %s errno:%d %s\r\n", name, err, strerror(err));
    if (err == ENOSPC)
        Record_StopForFault(RecUsrNum, "the data card is full");
    else if (GetReceiverRecConfRecCircularFlag(RecUsrNum) != 1)
        Record_StopForFault(RecUsrNum, "the card refused a write");
    else
        send_event_msg(EVENT_ID_STATIC, -1, 0);
}

// The bytes of whole board frames at the start of data[0..n).
static uint32_t whole_frames(const uint8_t *data, uint32_t n)
{
    uint32_t i = 0;
    while (i + 28 <= n && data[i] == 0xAA && data[i + 1] == 0x44 && data[i + 2] == 0x12) {
        uint32_t total = (uint32_t)data[i + 3] + (uint32_t)(data[i + 8] | data[i + 9] << 8) + 4;
        if (i + total > n)
            break;
        i += total;
    }
    return i;
}

// Counts the times a write made room on a full card (the free-space figures
// are then counted afresh).
static std::atomic<uint32_t> card_room_made{0};

// Appends n bytes to the file of record user u (number num). A full card is
// first given room by circular recording (the folder's oldest records go) and
// the write goes on. When the card takes only part of the bytes the file is
// cut back to the last whole record: the bytes whole(data, taken) gives (a
// RINEX half, without one, is cut back to where it began, since it holds the
// text of whole frames only), so a file never ends inside a frame or an epoch.
// The bytes kept in *taken; -1 (errno set) when the card took less than n.
static long write_half(pRecordConfig u, uint8_t num, FILE *fp, const uint8_t *data, uint32_t n,
                       uint32_t (*whole)(const uint8_t *, uint32_t), uint32_t *taken)
{
    pthread_mutex_lock(&mut_SDUSB);
    int fd = fileno(fp);
    int err = 0;
    if (fflush(fp) != 0)
        err = errno;
    off_t start = lseek(fd, 0, SEEK_END);
    uint32_t done = 0;
    while (err == 0 && done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            if (err == ENOSPC && u != NULL && Record_MakeCardRoom(u, num) > 0) {
                card_room_made++;
                err = 0;
                continue;
            }
            break;
        }
        done += (uint32_t)w;
    }
    if (err != 0 && done > 0) {
        uint32_t keep = whole != NULL ? whole(data, done) : 0;
        if (start >= 0 && ftruncate(fd, start + (off_t)keep) == 0)
            lseek(fd, start + (off_t)keep, SEEK_SET);
        else
            keep = done;
        done = keep;
    }
    pthread_mutex_unlock(&mut_SDUSB);
    *taken = done;
    errno = err;
    return err != 0 ? -1 : (long)done;
}

// Writes the raw file's half being filled; *failed takes the error when the
// card refused some of it.
static int write_raw(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint64_t *used, int *failed)
{
    pVMBRecInfo v = &pRecUsr->vmb;
    uint8_t f = v->w_flag.load();
    if (f != 1 && f != 2)
        return -1;
    pthread_mutex_t *m = f == 1 ? &v->mut_Buf1 : &v->mut_Buf2;
    pBinaryBuf b = f == 1 ? &v->Buf1 : &v->Buf2;
    pthread_mutex_lock(m);
    v->w_flag = f == 1 ? 2 : 1;
    int r = -1;
    int err = 0;
    if (b->IsRenew && v->fp != NULL && b->w_index > 0) {
        uint32_t taken = 0;
        r = (int)write_half(pRecUsr, RecUsrNum, v->fp, b->Buffer, b->w_index, whole_frames, &taken);
        err = errno;
        *used += taken;
    }
    if (b->Buffer != NULL)
        memset(b->Buffer, 0, b->w_index);
    b->w_index = 0;
    b->IsRenew = 0;
    b->bUsed = 0;
    pthread_mutex_unlock(m);
    if (r < 0 && err != 0) {
        *failed = err;
        write_failed(RecUsrNum, v->f_name, err);
    }
    return r;
}

// Writes one RINEX output's half being filled (of record user u, when given);
// *failed takes the error when the card refused some of it.
static int rinex_write(pRecordConfig u, uint8_t num, pRinexRecInfo pRec, float *space, int *failed)
{
    if (pRec == NULL)
        return -1;
    uint8_t f = pRec->w_flag.load();
    if (f != 1 && f != 2)
        return -1;
    pthread_mutex_t *m = f == 1 ? &pRec->mut_Buf1 : &pRec->mut_Buf2;
    pRinexBuf b = f == 1 ? &pRec->Buf1 : &pRec->Buf2;
    pthread_mutex_lock(m);
    pRec->w_flag = f == 1 ? 2 : 1;
    int r = -1;
    if (b->IsRenew && pRec->fp != NULL && b->WriteIndex > 0) {
        uint32_t taken = 0;
        long w = write_half(u, num, pRec->fp, b->Buffer, b->WriteIndex, NULL, &taken);
        int err = errno;
        if (space != NULL)
            *space += (float)taken;
        r = w < 0 ? -1 : 1;
        if (w < 0 && failed != NULL && *failed == 0)
            *failed = err;
    }
    if (b->Buffer != NULL)
        memset(b->Buffer, 0, b->WriteIndex);
    b->WriteIndex = 0;
    b->IsRenew = 0;
    pthread_mutex_unlock(m);
    return r;
}

int Storage_WriteRecData2StorageDevice(pRinexRecInfo pRec, float *space)
{
    return rinex_write(NULL, 0, pRec, space, NULL);
}

// When the halves of each record user last went to the card (monotonic ms).
static std::atomic<uint64_t> last_card_write_ms[RECORD_THREAD_NUM];

int Storage_WriteFile2StorageDevice(pRecordConfig pRecUsr, uint8_t RecUsrNum)
{
    if (pRecUsr == NULL)
        return -1;
    if (RecUsrNum >= 1 && RecUsrNum <= RECORD_THREAD_NUM)
        last_card_write_ms[RecUsrNum - 1] = plat_monotonic_ms();
    float free_space = GetReceiverRecConfFreeSpace(RecUsrNum);
    float all_free = 0;
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &all_free);
    if (RecUsrFreeSpaceOversizeHandle(pRecUsr, &free_space, all_free, RecUsrNum) != 0)
        return -1;
    uint64_t used = 0;
    int r = -1;
    const uint32_t room_made = card_room_made;
    uint8_t type = GetReceiverRecConfFileType(RecUsrNum);
    int raw_failed = 0;
    if (pRecUsr->vmb.fp != NULL || type == FILE_VMB)
        r = write_raw(pRecUsr, RecUsrNum, &used, &raw_failed);
    pRinexRecInfo outs[5] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2, &pRecUsr->gal, &pRecUsr->obs};
    int rinex_failed = 0;
    for (int i = 0; i < 5; i++) {
        // An output without a file has its half emptied all the same.
        float bytes = 0;
        int w = rinex_write(pRecUsr, RecUsrNum, outs[i], &bytes, &rinex_failed);
        if (outs[i]->fp != NULL)
            r = w;
        used += (uint64_t)bytes;
    }
    if (rinex_failed != 0)
        write_failed(RecUsrNum, "RINEX", rinex_failed);
    const int err = raw_failed != 0 ? raw_failed : rinex_failed;
    float mb = (float)used / 1048576.0f;
    if (card_room_made != room_made) {
        // Records were deleted between the writes: counted afresh.
        Record_SetRecUsrFreeSpaceSize(RecUsrNum);
        RefreshReceiverMonitorFreeSpace();
    } else {
        SetReceiverRecConfFreeSpace(RecUsrNum, free_space - mb);
        float card = 0;
        GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &card);
        if (card - mb > 0) {
            card -= mb;
            SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &card);
        }
    }
    // An empty half (nothing came since the last write) is no failure: only
    // a write the card refused is reported.
    if (err != 0)
        printf(" errno:%d %s\r\n", err, strerror(err));
    return r;
}

static bool half_holds_data(pthread_mutex_t *m, const uint32_t *index)
{
    pthread_mutex_lock(m);
    bool any = *index > 0;
    pthread_mutex_unlock(m);
    return any;
}

static void sync_file(FILE *fp)
{
    if (fp == NULL)
        return;
    pthread_mutex_lock(&mut_SDUSB);
    if (fflush(fp) == 0)
        fdatasync(fileno(fp));
    pthread_mutex_unlock(&mut_SDUSB);
}

void Storage_WriteAgeStart(uint8_t RecUsrNum)
{
    if (RecUsrNum >= 1 && RecUsrNum <= RECORD_THREAD_NUM)
        last_card_write_ms[RecUsrNum - 1] = plat_monotonic_ms();
}

int Storage_WriteAgedData(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval)
{
    if (pRecUsr == NULL || RecUsrNum < 1 || RecUsrNum > RECORD_THREAD_NUM)
        return 0;
    uint64_t now = plat_monotonic_ms();
    uint64_t last = last_card_write_ms[RecUsrNum - 1];
    if (now >= last && now - last < REC_WRITE_AGE_MS)
        return 0;
    pVMBRecInfo v = &pRecUsr->vmb;
    bool any = v->fp != NULL && (half_holds_data(&v->mut_Buf1, &v->Buf1.w_index) ||
                                 half_holds_data(&v->mut_Buf2, &v->Buf2.w_index));
    pRinexRecInfo outs[5] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2, &pRecUsr->gal, &pRecUsr->obs};
    for (int i = 0; i < 5 && !any; i++)
        any = outs[i]->fp != NULL && (half_holds_data(&outs[i]->mut_Buf1, &outs[i]->Buf1.WriteIndex) ||
                                      half_holds_data(&outs[i]->mut_Buf2, &outs[i]->Buf2.WriteIndex));
    if (!any) {
        last_card_write_ms[RecUsrNum - 1] = now;
        return 0;
    }
    // The other half may still hold what the board thread put there while the
    // last write ran: both go, the older first.
    for (int k = 0; k < 2; k++)
        Storage_WriteFile2StorageDevice(pRecUsr, RecUsrNum);
    sync_file(v->fp);
    for (int i = 0; i < 5; i++)
        sync_file(outs[i]->fp);
    if (spcl_interval == 1)
        pRecUsr->oFileExistFlag = 1;
    return 1;
}

static void drop_half(pthread_mutex_t *m, uint32_t *index, uint8_t *renew)
{
    pthread_mutex_lock(m);
    *index = 0;
    *renew = 0;
    pthread_mutex_unlock(m);
}

void Storage_DropBuffers(pRecordConfig pRecUsr)
{
    drop_half(&pRecUsr->vmb.mut_Buf1, &pRecUsr->vmb.Buf1.w_index, &pRecUsr->vmb.Buf1.IsRenew);
    drop_half(&pRecUsr->vmb.mut_Buf2, &pRecUsr->vmb.Buf2.w_index, &pRecUsr->vmb.Buf2.IsRenew);
    pRinexRecInfo outs[6] = {&pRecUsr->gps, &pRecUsr->glo, &pRecUsr->bd2,
                             &pRecUsr->gal, &pRecUsr->obs, &pRecUsr->met};
    for (int i = 0; i < 6; i++) {
        drop_half(&outs[i]->mut_Buf1, &outs[i]->Buf1.WriteIndex, &outs[i]->Buf1.IsRenew);
        drop_half(&outs[i]->mut_Buf2, &outs[i]->Buf2.WriteIndex, &outs[i]->Buf2.IsRenew);
    }
}

/* ---------------- RINEX header parameters ---------------- */

void Storage_GetRinexFileHeadPara(uint8_t rec_usr, pRecordConfig pRecUsr)
{
    if (pRecUsr == NULL)
        return;
    RecFileConfig conf;
    memset(&conf, 0, sizeof(conf));
    GetReceiverConfigParaFromShareMemory(rec_usr == RECUSR1 ? ENTRY_REC1_CONFIG : ENTRY_REC2_CONFIG, &conf);
    RinexHeaderInfo rhi;
    memset(&rhi, 0, sizeof(rhi));
    GetReceiverConfigParaFromShareMemory(ENTRY_RHI, &rhi);
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);
    XYZCoordinates xyz;
    memset(&xyz, 0, sizeof(xyz));
    GetGNSSInfoFromShareMemory(ENTRY_XYZ, &xyz);

    pRinexFilePara h = &pRecUsr->RinexFileHead;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    h->bGpsfirst = h->bGlofirst = h->bBdfirst = h->bGalfirst = h->bObsfirst = h->bMetfirst = 1;
    h->iVersion = conf.FileType == FILE_RINEX2 ? 0 : 1;
    // n > 0: n epochs a second; n < 0: one epoch every -n seconds; 0 and -128
    // (every epoch the board gives) leave the interval unknown (0: no INTERVAL
    // line in the observation header).
    int8_t rate = (int8_t)conf.RecDSPara.EPH[0].Interval;
    h->dInterval = rate > 0 ? 1.0 / rate : (rate < 0 && rate != -128) ? -(double)rate : 0.0;
    h->dx = xyz.X;
    h->dy = xyz.Y;
    h->dz = xyz.Z;
    memset(h->ptName, 0, sizeof(h->ptName));
    memcpy(h->ptName, ant.RinexName, sizeof(ant.RinexName));
    memset(h->antType, 0, sizeof(h->antType));
    memcpy(h->antType, ant.CurAntType, strnlen(ant.CurAntType, sizeof(ant.CurAntType) - 1));
    memset(h->version, 0, sizeof(h->version));
    h->HeaderInfo = rhi;
    pthread_mutex_unlock(&h->mut_RinexFilePara);
}
