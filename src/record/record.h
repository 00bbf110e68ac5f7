// Recording: the two record users, their recorder threads, the frame intake and
// the double buffers that carry board frames and RINEX text to the data card.
#ifndef VINTO_RECORD_H
#define VINTO_RECORD_H

#include <atomic>
#include <stddef.h>
#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "core/orvane.h"
#include "record/rinex/rinex.h"

#define RECUSR1 1
#define RECUSR2 2
#define REC_START 1
#define REC_STOP 0
#define MMC_MOUNT_PATH "/mnt/mmc/mmcblk0"
#define SD_PATH MMC_MOUNT_PATH
#define STORAGE_ALARM_SIZE 50
#define FILENAME_LEN 64

#define RINEX_BUF_LENGTH 524288
#define TMP_BUF_LENGTH 51200
#define REC_FLUSH_THRESHOLD 0x73800 // a half this full is written; one staging buffer of headroom
#define REC_WRITE_AGE_MS 5000       // what the halves hold is written at least this often

/* The recording rate (the first EPH row's Interval of a record user's data
 * stream: n > 0 n epochs a second, n < 0 one every -n seconds) when the
 * settings hold none: one epoch a second. A rate of 0 would ask the board for
 * its range log at a period of 0 s, which it refuses. */
#define REC_DEFAULT_RATE (-1)
static inline int8_t Record_Rate(int8_t interval)
{
    return interval != 0 ? interval : (int8_t)REC_DEFAULT_RATE;
}

/* Ids the recorder takes; every other frame is ignored. */
#define RAWEPHEM_ID 41
#define BD2EPHEM_ID 71
#define BD3EPHEM_ID 72
#define RANGECMP_ID 140
#define BD2RAWEPHEM_ID 412
#define GPSEPHEM_ID 712
#define GLOEPHEM_ID 723
#define GLORAWEPHEM_ID 792
#define GALEPHEM_ID 1122
#define GALRAWEPHEM_ID 1177
#define W106B_ID 1322
#define PSRPOSB_ID 1432

/* One half of a double buffer. The bytes are allocated once, when the record
 * user's recorder starts, and kept for the program's life. */
typedef struct tag_BinaryBuf {
    uint8_t *Buffer; // RINEX_BUF_LENGTH bytes
    uint32_t w_index;
    uint8_t IsRenew;
    uint8_t bUsed;
} BinaryBuf, *pBinaryBuf;

typedef struct tag_RinexBuf {
    uint8_t *Buffer; // RINEX_BUF_LENGTH bytes
    uint32_t WriteIndex;
    uint8_t IsRenew;
    uint8_t bUsed;
} RinexBuf, *pRinexBuf;

/* The text one frame produced for one RINEX output, before it is moved into
 * the output's double buffer. */
typedef struct tag_RinexTmpBuf {
    uint8_t Buffer[TMP_BUF_LENGTH];
    uint32_t WriteIndex;
    uint8_t IsRenew;
} RinexTmpBuf, *pRinexTmpBuf;

/* w_flag names the half being filled (1 Buf1, 2 Buf2); any other value stops
 * appending. It changes only under the mutex of the half being given up. */
typedef struct tag_VMBRecInfo {
    FILE *fp;
    char f_name[FILENAME_LEN];
    BinaryBuf Buf1;
    BinaryBuf Buf2;
    pthread_mutex_t mut_Buf1;
    pthread_mutex_t mut_Buf2;
    std::atomic<uint8_t> w_flag;
} VMBRecInfo, *pVMBRecInfo;

typedef struct tag_RinexRecInfo {
    FILE *fp;
    char f_name[FILENAME_LEN];
    RinexBuf Buf1;
    RinexBuf Buf2;
    RinexTmpBuf TmpBuf;
    pthread_mutex_t mut_Buf1;
    pthread_mutex_t mut_Buf2;
    std::atomic<uint8_t> w_flag;
} RinexRecInfo, *pRinexRecInfo;

typedef struct tag_StorageConfigPara {
    char SN[16];
    uint8_t FormatDevice;
    std::atomic<uint8_t> CurRecState; // 1 from the first opening until recording stops
    std::atomic<uint8_t> CreatFile_OK; // 1 while the current files are open
} StorageConfigPara, *pStorageConfigPara;

/* All state of one record user. Folder names hold a whole configured name
 * (16 characters) and its terminator. */
typedef struct tag_RecordConfig_Parameter {
    StorageConfigPara StaticRecStatus;
    DIR *dirptr;
    char filepath[128];
    VMBRecInfo vmb;
    RinexFilePara RinexFileHead;
    CObsFile ObsFile;
    COrbit Orbit;
    RinexRecInfo gps, glo, bd2, gal, obs, met;
    char PreFolderName[FOLDER_NAME_LEN + 1];
    char FolderName[FOLDER_NAME_LEN + 1];
    char OriFileDir[48];
    uint16_t StartHour;
    uint16_t StartMinute;
    uint32_t StartDate; // UTC day of the opening: year x 1000 + day of year
    uint32_t PreFileType;
    uint32_t PreRecMaxSpace;
    std::atomic<uint8_t> oFileExistFlag;
    uint8_t RecUsrNum;
    uint8_t RecEnable;
} RecordConfig, *pRecordConfig;

extern RecordConfig RecUsr[RECORD_THREAD_NUM];
extern pthread_mutex_t mut_SDUSB;

/* Record directory name (empty: the start day names it). The controller's
 * commands set and clear it while the recorder's threads read it: every use
 * holds dir_file_mutex (Record_DirFile copies it). */
extern char dir_file[50];
extern pthread_mutex_t dir_file_mutex;
void Record_DirFile(char out[50]);
// The record directory of a recording started on the given UTC day: the name
// given (dir_file), else the day's "YYYYDDD". Record_TakeDirName also makes an
// empty dir_file the day's name, for the rest of the recording.
void Record_DirName(char out[50], int year, int month, int day);
void Record_TakeDirName(char out[50], int year, int month, int day);
// Set to 1 by the recorder thread when it opens a file; the main loop counts
// its passes from there and asks for the record logs on the fifth.
extern std::atomic<int> flag_open_static;
extern int sem_delete_id;

/* ---------------- record users and threads ---------------- */

void *Record_Manage_Thread(void *arg);
void *Record_Thread(void *Rec);
// One pass of a recorder thread's loop (auto start, then the file manager).
void Record_ThreadPass(pRecordConfig pRecUsr);
// Allocates the record user's buffer halves (once; later calls keep them),
// then zeroes the record, keeping its user number, and sets up its locks.
void Storage_InitRecordConfigPara(pRecordConfig pRecUsr);
void Storage_InitRinexStorageBuf(pRecordConfig pRecUsr);
// Switches off a record state left on by an earlier run of the program,
// unless the user records automatically.
void Record_ForgetStaleState(pRecordConfig pRecUsr);
// The record user's directory name from /app/station_name.ini (auto mode).
void Record_LoadStationName(pRecordConfig pRecUsr);
// Removes the files of 0 bytes that the recorder named (a power cut leaves
// them) from the record directories of the user's folder; nothing else.
void Record_RemoveEmptyFiles(uint8_t RecUsrNum);
// 1 for a name the recorder gives its files: station, day of year, hour and
// minute of the opening, a session letter perhaps, ".vmb" or a RINEX ending.
int Record_OwnFileName(const char *name);
int Record_MountMMC(void);
void CheckMMCExist(void);
void SetMountFlag(uint8_t FlagIn);
uint8_t GetMountFlag(void);
int Record_CreatRecUsrFolderName(char *Pre_FolderName, char *Set_FolderName, uint8_t RecUsrNum);
int Record_FindRecUsrFolder(const char *folder_name, uint8_t RecUsrNum);
void FindWetherPreFolderExist(char *folderName, uint8_t RecUsrNum);
void set_record_pthread_is_running(uint8_t run);
int record_pthread_is_running(void);
void setRecvRangecmpbFlag(uint8_t RecvRangecmpbFlagIn);
uint8_t getRecvRangecmpbFlag(void);
void static_file_head_init(void);
void KeepRecordRunning(void);
int HandleRecIntervalInConfigFile(void);
int record_init_over(void);
// 1 when name is one path component of letters, digits, '-', '_' and '.' (not
// "." or ".."), shorter than size; else 0.
int Record_SafeName(const char *name, size_t size);

/* Calls to the board and the shell; tests replace them. */
typedef struct {
    int (*log_request)(uint8_t cmd_type);                // the record log set
    int (*write_cmd)(const char *cmd, unsigned int len); // one board command
    uint8_t (*shell)(const char *commandline);           // 2 when it exited with 0
    int (*send_bt)(uint8_t *msg, int len);               // a frame to the controller
} RecordCalls;
extern RecordCalls record_calls;

/* ---------------- frame intake and buffers ---------------- */

struct tag_BinaryMsg_s;
int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg);
int Record_RawData(struct tag_BinaryMsg_s *pMsg, pRecFileConfig pRecConf, pRecordConfig pRecUsr,
                   uint8_t RecUsrNum);
// 1 when a range frame at GPS milliseconds ms is recorded at the rate Interval.
int Record_RangeRateSelect(int8_t Interval, uint32_t ms);
// Appends converter text to a staging buffer when it fits (0), else drops it
// with a diagnostic (-1); the buffer is marked renewed either way. One entry
// per kind of RINEX output.
int StorageStagingCopy(pRinexTmpBuf pTmpBuf, const char *text, uint32_t len);
int StorageEphemeris2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len);
int StorageObsEpoch2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len);
int StorageMeteoData2FileBuffer(pRinexTmpBuf pFileBuf, const char *buf, unsigned int len);
void Storage_WriteRinexTmpBuf2FileBuf(pRinexRecInfo pRec);
void Storage_TmpBuf2FileBuffer(pRinexBuf pFileBuf, pRinexTmpBuf pTmpBuf);
void Storage_WriteVMBBinexDataToFile(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval);
void Storage_WriteRinexDataToFile(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval);
void Storage_RinexData(pRecordConfig pRecUsr, pRinexRecInfo pRinex, uint8_t RecUsrNum, uint8_t spcl_interval);
int Storage_WriteFile2StorageDevice(pRecordConfig pRecUsr, uint8_t RecUsrNum);
int Storage_WriteRecData2StorageDevice(pRinexRecInfo pRec, float *space);
// Writes the halves of the user's open files, then syncs the files, when the
// last card write is REC_WRITE_AGE_MS old or more and a half holds data, so a
// power cut loses only the last few seconds; 1 when it wrote.
int Storage_WriteAgedData(pRecordConfig pRecUsr, uint8_t RecUsrNum, uint8_t spcl_interval);
// The age of what the halves hold counts from now (new files are open).
void Storage_WriteAgeStart(uint8_t RecUsrNum);
// Record debug switch: copies of the recorded frames on the card.
void Record_SetDebug(uint8_t on);
uint8_t Record_GetDebug(void);

/* ---------------- files ---------------- */

void Storage_GetRinexFileHeadPara(uint8_t rec_usr, pRecordConfig pRecUsr);
void Storage_StaticFile(pRecordConfig pRecUsr, uint8_t RecUsrNum);
void Storage_CloseFile(pRecordConfig pRecUsr, uint8_t RecUsrNum);
void Storage_RinexFilePointerCloseHandle(pRinexRecInfo pRec);
int ProtectFile(void);
int Storage_VMBStaticFileMsgHeaderWrite(pRecordConfig pRecUsr, uint8_t RecUsrNum);
int Storage_bProcessVMBData(uint8_t *buff, pRecordConfig pRecUsr);
uint16_t GetDayofYear(int year, int month, int day);
void snd_xingli(void);
// t of the rotation table: the interval in hundredths, rounded.
int Record_IntervalCode(float f);
// 1 when a file system is mounted on the card's mount point (*writable: 1 when
// it is mounted read-write).
int Record_CardMounted(int *writable);
// Forgets what the halves of a record user hold (its files are closed).
void Storage_DropBuffers(pRecordConfig pRecUsr);

/* ---------------- card space and maintenance ---------------- */

void MMCSpaceToMonitor(void);
unsigned CountFolderSize(const char *foldername, uint64_t *sum);
unsigned Record_GetRecUsrFolderSize(uint8_t num);
// MB held by the records of the user's folder other than the record directory
// keep: what circular recording can delete to make room.
unsigned Record_GetRecUsrOldRecordsSize(uint8_t num, const char *keep);
unsigned Record_SetRecUsrFreeSpaceSize(uint8_t num);
// Circular recording on a card that is full whatever the budget leaves (the
// caller found it so): the folder's oldest records go, never the record
// directory in use, until STORAGE_ALARM_SIZE MB are free or nothing more can
// go. The number of records deleted.
int Record_MakeCardRoom(pRecordConfig pRecUsr, uint8_t num);
int FileDeleteSemaphoreCreat(void);
int FileDeleteSemaphoreInit(void);
int FileDeleteSemaphoreDelete(void);
int FileDeleteSemaphore_P(void);
int FileDeleteSemaphore_V(void);
int DeleteOriDir(pRecordConfig pRecUsr);
void Storage_Oversize_CloseFile(pRecordConfig pRecUsr, uint8_t RecUsrNum);
int RecUsrFreeSpaceOversizeHandle(pRecordConfig pRecUsr, float *free_space, float all_free_space, uint8_t num);
int Storage_DeviceFormat(void);
int mkfs_emmc(void);
int Record_DeleteFileHandle(void);
// 1 for a record file path the controller may name: below the card, beginning
// with '/', holding a '.', without a ".." component.
int Record_DeletePathOk(const char *p);

/* Card maintenance without a caller in the recorder's own flow. */
#define FILE_PATH_MAX 4096
typedef struct SD_Info {
    float total_capacity; // MB
    float free_capacity;  // MB
} SDInfo, *pSDInfo;
// Both card figures in one static record; NULL when the path cannot be examined.
pSDInfo Get_SD_Info(const char *mountpoint);
// Both record users' files closed, their buffers written.
void Record_CloseAllFile(void);
int is_dir(const char *path);
int is_file(const char *path);
int is_special_dir(const char *path);
// path, a '/' unless it ends in one, and the name, in FILE_PATH_MAX bytes; -1
// when it does not fit.
int get_file_path(const char *path, const char *file_name, char *file_path);
// Deletes a file, or everything below a directory (the directory stays);
// links are left alone.
void delete_file(const char *path);
// Deletes the oldest file of a record directory with every file of its name
// (of its stem when it is a current RINEX output, whose files are then closed);
// 1 on success, else 0.
int DeleteOldFile(pRecordConfig pRecUsr, const char *folderIn, const char *olddirIn);
// Deletes the card's first top-level entry by name (not a user folder, not a
// log) when it sorts before "21000101": 1 done, 0 failed, -1 none.
int DeletePreOriDir(void);
// Appends at most 1023 bytes to the recorder's log on the card.
int write_record_log_file(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---------------- reports to the controller ---------------- */

#define RECORD_STATUS_MSG_ID 1311
#define RECORD_FILE_MSG_ID 1312
#define RECORD_START_MSG_ID 1313
#define RECORD_DELETE_MSG_ID 1314
#define ANTENNA_INFO_MSG_ID 1315

#pragma pack(push, 1)
typedef struct sm_datarecord_s {
    uint8_t RecordStatus;
    uint8_t DataFormat;
    float SampleInterval;  // s
    int32_t FileInterval;  // minutes
    uint8_t UseLoop;
    float StorageSpace;    // MB
    float FreeSpace;       // MB
    uint8_t RecordMode;
    uint8_t Errcode;
} sm_datarecord_info;
#pragma pack(pop)
static_assert(sizeof(sm_datarecord_info) == 21, "1311 payload");
static_assert(offsetof(sm_datarecord_info, SampleInterval) == 2, "1311 payload");
static_assert(offsetof(sm_datarecord_info, FileInterval) == 6, "1311 payload");
static_assert(offsetof(sm_datarecord_info, UseLoop) == 10, "1311 payload");
static_assert(offsetof(sm_datarecord_info, StorageSpace) == 11, "1311 payload");
static_assert(offsetof(sm_datarecord_info, FreeSpace) == 15, "1311 payload");
static_assert(offsetof(sm_datarecord_info, RecordMode) == 19, "1311 payload");

int EncodeStaticInfo(uint8_t *outbuf);
int log_recordfile(long tt0, long tt1);
int log_recordmsg_init(uint8_t **log_recordmsg, int malloc_len, uint8_t total, uint8_t count, uint8_t record_len,
                       const char *recordname, uint8_t sta_num, uint8_t sta_name_len, const char *sta_name,
                       uint8_t file_num, uint64_t sta_time);
int add_recordfile_info(uint8_t *log_recordmsg, int malloc_len, int len_offset, uint8_t filename_len,
                        const char *filename, uint32_t size, uint64_t file_time);
int snd_record_file_msg(uint8_t *log_recordmsg, int malloc_len, int len_offset);
int send_record_nofile_msg(void);
int EncoderecordstartInfo(uint16_t id, uint8_t status);
int EncodeAntennaInfo(void);

// Stops a record user for a fault it cannot get past: console line, status
// event of static recording with -1, manual mode, state off.
void Record_StopForFault(uint8_t RecUsrNum, const char *why);

#endif
