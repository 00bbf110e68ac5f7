// Record reports to the controller: static-recording status (1311), the record
// file list (1312), the answers to the record-start and file-delete commands
// (1313, 1314) and the antenna set-up (1315), in the receiver's frame layout.
#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "controller/btreply.h"
#include "core/sharememory.h"
#include "record/record.h"
#include "util/mmc_space.h"

// Each encoder writes a header and payload, then ReceiverFrameSeal finishes the frame and yields
// its length. EncodeStaticInfo leaves sending to its caller; the others pass the frame to
// record_calls.send_bt. For the file list, log_recordfile stores the time window and folder in
// statics, because scandir's filters take no extra argument, and send_directory builds the frames
// for each directory kept. Those statics are not locked, so only one listing may run at a time.
#define NAME_MAX_SENT 30
// The file count travels in one byte, so 255 is the most a frame can announce.
#define FILES_PER_FRAME 255
// The largest entry is a length byte, 30 name bytes, a 4-byte size and an 8-byte time: 43 bytes.
#define FILE_ENTRY_MAX (1 + NAME_MAX_SENT + 4 + 8)

// Least significant byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
static void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static void put_u64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

/* ---------------- 1311 ---------------- */

int EncodeStaticInfo(uint8_t *outbuf)
{
    RecFileConfig conf;
    memset(&conf, 0, sizeof(conf));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &conf);
    sm_datarecord_info info;
    memset(&info, 0, sizeof(info));
    info.RecordStatus = GetReceiverRecUsrState(RECUSR1) == REC_START ? 1 : 0;
    info.DataFormat = conf.FileType;
    // The rate the recording runs at (settings without one record at the
    // default rate).
    int8_t iv = Record_Rate(conf.RecDSPara.EPH[0].Interval);
    // A positive rate is in records per second and is turned into seconds, so 5 gives 0.2; a value
    // of zero or below is the negated number of seconds, so -10 gives 10.
    info.SampleInterval = iv > 0 ? 1.0f / (float)iv : -(float)iv;
    // The frame carries minutes. Below 1 the setting holds minutes as hundredths; from 1 up it is
    // in hours, so 2 gives 120 and 24 gives 1440.
    float f = conf.RecInterval;
    // Rounded: 0.53 is 53 minutes, not 52.
    info.FileInterval = f < 1.0f ? (int32_t)lroundf(f * 100.0f) : (int32_t)lroundf(f * 60.0f);
    info.UseLoop = conf.RecCircular;
    // The card as it is now: something else (a USB copy) may have filled it
    // since the recorder last counted. No card mounted reads 0.
    float all = GetMMCCapacity(MMC_MOUNT_PATH);
    float free_mb = GetMMCFreeSpace(MMC_MOUNT_PATH);
    // The fresh figures are also published, so that readers of the shared memory see the same
    // values as this frame.
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &all);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &free_mb);
    info.StorageSpace = all;
    info.FreeSpace = free_mb;
    info.RecordMode = conf.RecMode;
    info.Errcode = 0;
    // The payload is the structure's memory image, so a change to the order, size or padding of
    // its fields changes the frame the controller receives.
    ReceiverFrameHeader(outbuf, RECORD_STATUS_MSG_ID, sizeof(info));
    memcpy(outbuf + RECEIVER_FRAME_HEAD, &info, sizeof(info));
    return ReceiverFrameSeal(outbuf, sizeof(info));
}

/* ---------------- 1313, 1314, 1315 ---------------- */

int EncoderecordstartInfo(uint16_t id, uint8_t status)
{
    // Room for the header, 5 payload bytes and 4 bytes for the seal. Only the first payload byte
    // is set; the other four stay zero.
    uint8_t buf[RECEIVER_FRAME_HEAD + 5 + 4];
    memset(buf, 0, sizeof(buf));
    ReceiverFrameHeader(buf, id, 5);
    buf[RECEIVER_FRAME_HEAD] = status;
    int n = ReceiverFrameSeal(buf, 5);
    record_calls.send_bt(buf, n);
    return n;
}

int EncodeAntennaInfo(void)
{
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);
    // Of the 29 payload bytes 21 are filled: 4 for the height, 16 for the antenna type and 1 for
    // the measurement type. The last 8 stay zero from the memset.
    uint8_t buf[RECEIVER_FRAME_HEAD + 29 + 4];
    memset(buf, 0, sizeof(buf));
    ReceiverFrameHeader(buf, ANTENNA_INFO_MSG_ID, 29);
    uint8_t *p = buf + RECEIVER_FRAME_HEAD;
    memcpy(p, &ant.High, 4);
    memcpy(p + 4, ant.CurAntType, 16);
    p[20] = ant.MeasurementType;
    int n = ReceiverFrameSeal(buf, 29);
    record_calls.send_bt(buf, n);
    return n;
}

/* ---------------- 1312 ---------------- */

int log_recordmsg_init(uint8_t **log_recordmsg, int malloc_len, uint8_t total, uint8_t count, uint8_t record_len,
                       const char *recordname, uint8_t sta_num, uint8_t sta_name_len, const char *sta_name,
                       uint8_t file_num, uint64_t sta_time)
{
    // Returns the offset where the first file entry goes, or 0 when no memory was available.
    // Nothing is checked against malloc_len here, so the caller must size it for the header, both
    // names and the fixed fields. The buffer passes to the caller, who hands it on to
    // snd_record_file_msg.
    uint8_t *m = (uint8_t *)calloc(1, (size_t)malloc_len);
    *log_recordmsg = m;
    if (m == NULL)
        return 0;
    ReceiverFrameHeader(m, RECORD_FILE_MSG_ID, 0);
    int at = RECEIVER_FRAME_HEAD;
    m[at++] = total;
    m[at++] = count;
    m[at++] = record_len;
    memcpy(m + at, recordname, record_len);
    at += record_len;
    m[at++] = sta_num;
    m[at++] = sta_name_len;
    memcpy(m + at, sta_name, sta_name_len);
    at += sta_name_len;
    m[at++] = file_num;
    put_u64(m + at, sta_time);
    return at + 8;
}

int add_recordfile_info(uint8_t *log_recordmsg, int malloc_len, int len_offset, uint8_t filename_len,
                        const char *filename, uint32_t size, uint64_t file_time)
{
    // An entry that does not fit is not written at all and yields 0; otherwise the result is the
    // offset for the next one. A 12-character name takes 1 + 12 + 4 + 8 = 25 bytes.
    if (len_offset + 1 + filename_len + 4 + 8 > malloc_len)
        return 0;
    uint8_t *p = log_recordmsg + len_offset;
    *p++ = filename_len;
    memcpy(p, filename, filename_len);
    p += filename_len;
    put_u32(p, size);
    put_u64(p + 4, file_time);
    return len_offset + 1 + filename_len + 12;
}

// Takes over the buffer and frees it on both paths, so the caller must not touch it afterwards.
// Returns 0 without sending when the 4 bytes for the seal do not fit.
int snd_record_file_msg(uint8_t *log_recordmsg, int malloc_len, int len_offset)
{
    if (len_offset + 4 > malloc_len) {
        free(log_recordmsg);
        return 0;
    }
    uint16_t plen = (uint16_t)(len_offset - RECEIVER_FRAME_HEAD);
    // log_recordmsg_init wrote a payload length of 0, as the entries were not yet known; the real
    // one goes into header bytes 8 and 9, low byte first, before the seal is made.
    log_recordmsg[8] = (uint8_t)plen;
    log_recordmsg[9] = (uint8_t)(plen >> 8);
    int n = ReceiverFrameSeal(log_recordmsg, plen);
    record_calls.send_bt(log_recordmsg, n);
    free(log_recordmsg);
    return n;
}

static void folder_name(char *out, size_t size)
{
    char folder[FOLDER_NAME_LEN + 2] = {0};
    GetReceiverRecConfFolderName(folder, RECUSR1);
    folder[FOLDER_NAME_LEN] = 0;
    snprintf(out, size, "%s", folder);
}

// Reports an empty listing: zero directories, index zero, the folder name and a zero station
// count, with no entries.
int send_record_nofile_msg(void)
{
    char folder[FOLDER_NAME_LEN + 1];
    folder_name(folder, sizeof(folder));
    uint8_t len = (uint8_t)strnlen(folder, NAME_MAX_SENT);
    uint8_t buf[RECEIVER_FRAME_HEAD + 4 + NAME_MAX_SENT + 4];
    memset(buf, 0, sizeof(buf));
    ReceiverFrameHeader(buf, RECORD_FILE_MSG_ID, 0);
    int at = RECEIVER_FRAME_HEAD;
    buf[at++] = 0;
    buf[at++] = 0;
    buf[at++] = len;
    memcpy(buf + at, folder, len);
    at += len;
    buf[at++] = 0;
    uint16_t plen = (uint16_t)(at - RECEIVER_FRAME_HEAD);
    // The header is written again because the payload length depends on the folder name and is
    // only known now.
    ReceiverFrameHeader(buf, RECORD_FILE_MSG_ID, plen);
    int n = ReceiverFrameSeal(buf, plen);
    record_calls.send_bt(buf, n);
    return n;
}

/* The listing: the window and the directory path the filters use. */
static long win_start, win_end;
// record_dir_selector overwrites this for each directory it tries, so send_directory has to set it
// again before its own scandir.
static char list_dir[320];

// Follows links, so a link is judged by its target. Returns -1 as well when the joined path would
// be cut off.
static int stat_in(const char *dir, const char *name, struct stat *st)
{
    char path[640];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= (int)sizeof(path))
        return -1;
    return stat(path, st);
}

// Non-zero keeps the entry. Both ends of the window count: with 100 to 200, files changed at 100
// and at 200 are listed.
int record_file_selector(const struct dirent *e)
{
    if (e->d_name[0] == '.')
        return 0;
    struct stat st;
    if (stat_in(list_dir, e->d_name, &st) != 0) {
        printf("errno %d--\r\n", errno);
        return 0;
    }
    return !S_ISDIR(st.st_mode) && st.st_mtime >= win_start && st.st_mtime <= win_end;
}

static char folder_path[64];

// Only the start of the window is tested on the directory itself, since it may have been changed
// after the window's end and still hold files that match.
int record_dir_selector(const struct dirent *e)
{
    if (e->d_name[0] == '.')
        return 0;
    struct stat st;
    if (stat_in(folder_path, e->d_name, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_mtime < win_start)
        return 0;
    snprintf(list_dir, sizeof(list_dir), "%s/%s", folder_path, e->d_name);
    // Counted with a plain listing: this runs inside the listing of the folder.
    DIR *d = opendir(list_dir);
    if (d == NULL)
        return 0;
    int n = 0;
    struct dirent *f;
    // Stops at the first match, as one file is enough to keep the directory.
    while (n == 0 && (f = readdir(d)) != NULL)
        n += record_file_selector(f);
    closedir(d);
    return n > 0;
}

int record_file_sort(const struct dirent **a, const struct dirent **b)
{
    (void)a;
    (void)b;
    return 0;
}

// Widened to 64 bits before multiplying, so the product cannot overflow a 32-bit type: 10 s and
// 250000000 ns give 10250.
static uint64_t ms_of(const struct stat *st)
{
    return (uint64_t)st->st_mtim.tv_sec * 1000u + (uint64_t)(st->st_mtim.tv_nsec / 1000000);
}

// Sends the frames of one record directory; the number of files listed.
static int send_directory(uint8_t total, uint8_t index, const char *folder, const char *dirname)
{
    snprintf(list_dir, sizeof(list_dir), "%s/%s", folder_path, dirname);
    struct stat dst;
    if (stat(list_dir, &dst) != 0)
        return 0;
    struct dirent **files = NULL;
    int n = scandir(list_dir, &files, record_file_selector, alphasort);
    if (n <= 0) {
        free(files);
        return 0;
    }
    uint8_t flen = (uint8_t)strnlen(folder, NAME_MAX_SENT);
    uint8_t dlen = (uint8_t)strnlen(dirname, NAME_MAX_SENT);
    // 600 files go out as frames of 255, 255 and 90, each repeating the same directory index and
    // names.
    for (int from = 0; from < n; from += FILES_PER_FRAME) {
        int count = n - from < FILES_PER_FRAME ? n - from : FILES_PER_FRAME;
        int size = count * FILE_ENTRY_MAX + 200;
        uint8_t *m = NULL;
        int at = log_recordmsg_init(&m, size, total, index, flen, folder, 1, dlen, dirname, (uint8_t)count,
                                    ms_of(&dst));
        // Without memory this frame is dropped and the loop goes on with the next group of files.
        if (at == 0)
            continue;
        for (int i = from; i < from + count; i++) {
            struct stat st;
            // A file may vanish between the listing and this stat; its entry then goes out with
            // size and time zero.
            memset(&st, 0, sizeof(st));
            stat_in(list_dir, files[i]->d_name, &st);
            uint8_t nl = (uint8_t)strnlen(files[i]->d_name, NAME_MAX_SENT);
            at = add_recordfile_info(m, size, at, nl, files[i]->d_name, (uint32_t)st.st_size, ms_of(&st));
        }
        snd_record_file_msg(m, size, at);
    }
    for (int i = 0; i < n; i++)
        free(files[i]);
    free(files);
    return n;
}

int log_recordfile(long tt0, long tt1)
{
    // The two times may come in either order: 200 and 100 also give the window 100 to 200.
    win_start = tt0 < tt1 ? tt0 : tt1;
    win_end = tt0 < tt1 ? tt1 : tt0;
    char folder[FOLDER_NAME_LEN + 1];
    folder_name(folder, sizeof(folder));
    if (folder[0] == 0 || !Record_SafeName(folder, sizeof(folder))) {
        send_record_nofile_msg();
        return 0;
    }
    snprintf(folder_path, sizeof(folder_path), MMC_MOUNT_PATH "/%s", folder);
    struct dirent **dirs = NULL;
    // A missing folder gives -1, so both loops are skipped, dirs is still NULL for free, and the
    // no-file message goes out below.
    int nd = scandir(folder_path, &dirs, record_dir_selector, alphasort);
    int listed = 0;
    for (int i = 0; i < nd; i++)
        listed += send_directory((uint8_t)nd, (uint8_t)(i + 1), folder, dirs[i]->d_name);
    for (int i = 0; i < nd; i++)
        free(dirs[i]);
    free(dirs);
    if (listed == 0)
        send_record_nofile_msg();
    return 0;
}
