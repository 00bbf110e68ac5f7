// The receiver configuration: the record (orvane.h), its data-stream settings
// (sample.h), the fixed row positions of the message groups, and the
// configuration file that persists the record.
#ifndef VINTO_CONFIG_H
#define VINTO_CONFIG_H

#include <stdint.h>
#include <stdio.h>

#include "core/orvane.h"
#include "core/sample.h"
#include "core/sharememory.h"

/* Program version text; line 3 of the configuration file carries its first
 * nine characters, the record's SWVersion its first six. */
#ifndef UPDATE_VERSION
#define UPDATE_VERSION "V1.1.8.12.bin"
#endif

/* Files. */
#define CONFIG_FILE_PATH "/app/ConfigFile.txt"
#define CONFIG_BACKUP_FILE1_PATH "/app/ConfigFileBackup.txt"
#define CONFIG_BACKUP_FILE2_PATH "/app/ConfigFileBackup_cp.txt"
#define SHADOW_FILE_PATH "/app/shadow.txt"

#define CONFIG_FILE_LINES 324
// A file ending after this line is complete: the lines after it have defaults.
#define CONFIG_FILE_MIN_LINES 308

/* Line lengths: setting lines, identity lines, data-stream lines (the buffer
 * sizes; a line holds at most one byte less). */
#define MAX_FGET_NUM 1024
#define SHADOW_LINE_NUM 128
#define DS_LINE_NUM 256

/* In-place edits of line 308 (the configuration state marker). */
#define SED_CONFIGFILE_NORMAL "sed -i '308c Update:0' /app/ConfigFile.txt"
#define SED_CONFIGFILE_UPDATE "sed -i '308c Update:1' /app/ConfigFile.txt"
#define SED_CONFIGFILE_ERROR "sed -i '308c Update:2' /app/ConfigFile.txt"

/* The hardware-version text of boards without dead reckoning: their
 * "RTKdeadreckon" setting defaults to 0. */
#define OMRIK_HW_Q64 "Q64"

/* State of a file on disk, and the files the start-up repair can create. */
typedef enum {
    FILE_NOT_EXIST = 0,
    FILE_EMPTY = 1,
    FILE_NORMAL = 2,
} File_Status;

typedef enum File_Type {
    CONFIG_BACK2_FILE = 0,
    SHADOW_FILE = 1,
    WIFI_HOST_FILE = 2,
    WIFI_HTTP_FILE = 3,
} Dev_File_Type;

/* Stream device codes of the data-stream lines. */
enum {
    DS_DEV_COM = 0,
    DS_DEV_TCP = 1,
    DS_DEV_NTRIP_SERVER = 2,
    DS_DEV_RECORD = 3,
    DS_DEV_RADIO = 4,
};

/* The text-line splitter: a line is split only when the byte at
 * ASCII_MSG_LENGTH is NUL (lines of at most 300 characters); at most COMMA_MAX
 * separators. */
#define ASCII_MSG_LENGTH 300
#define COMMA_MAX 40

/* Row positions of the message groups (row index from 0). */
enum {
    GGA_IDX = 0,
    ZDA_IDX = 1,
    GSV_IDX = 2,
    GSA_IDX = 3,
    RMC_IDX = 4,
    GLL_IDX = 5,
    VTG_IDX = 6,
};

enum {
    EPH_RANGECMP_IDX = 0,
    EPH_RAWEPHEM_IDX = 1,
    EPH_BD2EPHEM_IDX = 2,
    EPH_BD2RAWEPHEM_IDX = 3,
    EPH_GPSEPHEM_IDX = 4,
    EPH_GLOEPHEM_IDX = 5,
    EPH_GLORAWEPHEM_IDX = 6,
    EPH_GLAEPHEM_IDX = 7,
    EPH_GLARAWEPHEM_IDX = 8,
};

enum {
    R23_1B_IDX = 0,
    R23_3B_IDX = 1,
    R23_9B_IDX = 2,
    R23_31B_IDX = 3,
    R23_59B_IDX = 4,
    R23_59B3_IDX = 5,
    R23_59SM9B_IDX = 6,
    R23_42BDSB_IDX = 7,
    R23_42GPSB_IDX = 8,
    R23_1819B_IDX = 9,
};

enum {
    R30_1004B_IDX = 0,
    R30_1005B_IDX = 1,
    R30_1006B_IDX = 2,
    R30_1007B_IDX = 3,
    R30_1012B_IDX = 4,
    R30_1019B_IDX = 5,
    R30_1020B_IDX = 6,
    R30_1033B_IDX = 7,
    R30_1104B_IDX = 8,
    R30_1230B_IDX = 9,
};

enum {
    R32_0063B_IDX = 0,
    R32_1005B_IDX = 1,
    R32_1006B_IDX = 2,
    R32_1007B_IDX = 3,
    R32_1019B_IDX = 4,
    R32_1020B_IDX = 5,
    R32_1033B_IDX = 6,
    R32_1045B_IDX = 7,
    R32_1046B_IDX = 8,
    R32_1074B_IDX = 9,
    R32_1075B_IDX = 10,
    R32_1084B_IDX = 11,
    R32_1085B_IDX = 12,
    R32_1094B_IDX = 13,
    R32_1095B_IDX = 14,
    R32_1124B_IDX = 15,
    R32_1125B_IDX = 16,
    R32_1230B_IDX = 17,
    R32_4011B_IDX = 18,
};

enum {
    CMR_OBSB_IDX = 0,
    CMR_REFB_IDX = 1,
};

enum {
    QX_AGNSS_IDX = 0,
    QX_W106B_IDX = 1,
    QX_W108B_IDX = 2,
    QX_NETMT_IDX = 3,
    QX_RAWEPH_IDX = 4,
    QX_BD2RAWEPH_IDX = 5,
    QX_GLORAWEPH_IDX = 6,
    QX_GLARAWEPH_IDX = 7,
    QX_RANGECMP_IDX = 8,
    QX_RANGECMP2_IDX = 9,
};

enum {
    WT_W106B_IDX = 0,
    WT_W108B_IDX = 1,
    WT_W106A_IDX = 2,
    WT_W108A_IDX = 3,
};

/* ---------------- configuration file ---------------- */

// Start-up load into the handle's record; -1 without a record, else 0.
int ReadOrvaneConfigFile(pShareConfig handle);
// The reader: under the configuration semaphore, clears the record and fills it
// from the file and the identity file. 0, or -1 when the file cannot be opened
// (the identity file is applied all the same).
int ReadOrvaneConfigPara(pShareConfig handle);
// The reader's pass over an open file into a record (no lock). with_identity
// applies the identity file after line 2.
int ParseOrvaneConfigStream(FILE *fp, pReceiverConfig cfg, int with_identity);
// Takes the serial number and the hardware code from an identity file's text.
int ParseIdentityStream(FILE *fp, pReceiverConfig cfg);
// 1 when the file at path holds a whole configuration: every line up to
// CONFIG_FILE_MIN_LINES there and every line it holds read by the reader (its
// key in its place, its value of its kind), the last one ended; else 0.
int config_file_reads_whole(const char *path);
// The same for a file's text of len bytes.
int config_text_reads_whole(const char *text, size_t len);

// Results of the start-up repair of the configuration file.
typedef enum {
    CONFIG_REPAIR_NO_COPY = -2,     // it needed a repair, and no copy held what it lacks
    CONFIG_REPAIR_NOT_WRITTEN = -1, // repaired, but the file could not be written
    CONFIG_FILE_WHOLE = 0,          // nothing to repair
    CONFIG_REPAIR_LINES = 1,        // the settings that did not read were replaced
    CONFIG_REPAIR_REBUILT = 2,      // a missing or empty file was rebuilt whole
} ConfigRepair;
// Repairs /app/ConfigFile.txt when it is missing, empty, cut short or holds
// lines that do not read: every line that reads is kept, every other setting
// is taken from the first of the copies (in the order given) in which it
// reads, and the console names what came from where. A file rebuilt whole
// gets "Update:2" in line 308. When the repair cannot be written, the next
// load reads it from memory.
int RepairOrvaneConfigFile(const char *const *copies, size_t ncopies);
// Marks the line the reader has just read as one that does not read (while a
// file is being checked; nothing otherwise). For the data-stream readers.
void config_line_unreadable(void);
// The writer: the whole file from the record, under the configuration
// semaphore, through a temporary file that replaces the old one only when
// complete. 0, or -1 when it could not be written (the old file stays).
int WriteOrvaneConfigPara(pShareConfig handle);
// The save: the file, then "saveconfig" to the board. The board's result, or
// -1 when the file was not written.
int os_save_config_file(void);
// 1 when a save on the calling thread did not write the file since the last
// call, with the reason in why (when given); clears it. The interpreters ask
// after each command, so that a setting that was not stored is never reported
// as accepted.
int ConfigSaveFailureTake(char *why, size_t size);
// Rewrites the identity file from the record: 1 written, 0 not.
int write_shadow_file(void);
// Stores "<name>(NGS)", cut to 20 characters, as the antenna type (memory only).
int write_config_AntType(const char *name);
// Replaces every CR and LF of a string by NUL; 0, or -1 for null.
int ReplaceEnterCharacterWithNULL(char *text);

// Reads one line of at most max_len characters into buf (which is cleared
// first, buf_size bytes); the rest of a longer line is read and dropped, so
// the next read starts at the next line. NULL at the end of the file.
char *read_config_line(FILE *fp, char *buf, size_t buf_size, size_t max_len);
// Formats one line and writes it with one write call; 0, or -1 on failure.
int write_config_line(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Group readers (open file, the reader's MAX_FGET_NUM-byte line buffer, the
 * record part) and writers (descriptor, record part, unit number 1 or 2). The
 * readers return -1 for a null argument, else 0; the writers -1 for a
 * descriptor below 1, a null record or a failed write, else 0. */
int GetSerialPortConfigPara(FILE *fp, char *msg, pSerialPortConfig com);
int WriteSerialPortConfigPara(int fd, pSerialPortConfig com, uint8_t num);
int GetTCPLinkConfigPara(FILE *fp, char *msg, pEthTCPConfig tcp);
int WriteTCPTransConfigPara(int fd, pEthTCPConfig tcp, uint8_t num);
int GetNtripClientConfigPara(FILE *fp, char *msg, pNtripClientConfig nc);
int WriteNtripClientConfigPara(int fd, pNtripClientConfig nc);
int GetNtripServerConfigPara(FILE *fp, char *msg, pNtripServerConfig ns);
int WriteNtripServerConfigPara(int fd, pNtripServerConfig ns);
int GetFileRecordConfigPara(FILE *fp, char *msg, pRecFileConfig rec);
int WriteFileRecordConfigPara(int fd, pRecFileConfig rec, uint8_t num);
int GetFtpPushConfigPara(FILE *fp, char *msg, pFtpPushConfig ftp);
int WriteFtpPushConfigPara(int fd, pFtpPushConfig ftp, uint8_t num);
int GetMailServiceConfigPara(FILE *fp, char *msg, pMailServiceConfig mail);
int WriteMailServiceConfigPara(int fd, pMailServiceConfig mail);
int GetDataCallConfigPara(FILE *fp, char *msg, pDataCallConfig call);
int WriteDataCallConfigPara(int fd, pDataCallConfig call);
int GetWlanConfigPara(FILE *fp, char *msg, pWlanConfig wlan);
int WriteWlanConfigPara(int fd, pWlanConfig wlan);
int GetRadioConfigPara(FILE *fp, char *msg, pRadioMsg radio);
int WriteRadioConfigPara(int fd, pRadioMsg radio);

/* ---------------- data-stream lines ---------------- */

int ParsingDSConfigPara(FILE *fp, char *msg, pMsgSwitchPara pMS);
int ParsingDSConfigPara_Radio(FILE *fp, char *msg, pMsgSwitchPara pMS);
int ParsingDSMessagePara(FILE *fp, char *msg, pMsgCfgPara pCfg, uint16_t max_num);
int ParsingDSParaPrint(pMsgCfgPara pMsg, uint8_t max_num);
int WriteDSConfigPara(int fp, pMsgSwitchPara pMS, uint8_t ds_dev, uint8_t num);
int WriteDevDSMessagePara(int fp, void *pDS, uint8_t ds_dev, uint8_t dev_num);
int CreateDSMessageParaAndWriteFile(int fp, pMsgCfgPara pCfg, const char *msg, uint8_t max_num);
// The builders append to a text in a DS_LINE_NUM-byte buffer.
int BuildDSMsgIDPara(pMsgCfgPara pCfg, char *msg, uint8_t max_num);
int BuildDSMsgIntervalPara(pMsgCfgPara pCfg, char *msg, uint8_t num);
int BuildDSMsgAvailablePara(pMsgCfgPara pCfg, char *msg, uint8_t num);

/* ---------------- line splitter ---------------- */

// Splits the line in place at ',' and '*' and records the separator positions
// (COMMA_MAX entries); returns the number recorded.
uint16_t Create_ASCII_Msg_Comma_Index(char *msg_buffer, uint16_t *index_buffer);
// Field num of a split line: the line's start for 0 and for COMMA_MAX and up.
char *ASCII_Msg_Parameter_Extract(char *msg_buffer, const uint16_t *index_buffer, uint8_t num);

/* ---------------- start-up repair ---------------- */

File_Status check_file_exist(const char *file_path);
void creat_file(Dev_File_Type file_type);
File_Status check_shadow_file(void);
// Recreates the second backup when missing, then repairs the configuration
// file from the newest copy that holds each setting: the start-up backup's
// copies (/usrdata/appback/, then /backup/), then the second backup
// (RepairOrvaneConfigFile). A file rebuilt whole also puts the second backup
// over the first. Returns 0.
int check_Config_file(void);
// Marks line 308 of the configuration file "Update:0" and restarts the unit
// (the Bluetooth module set to 921600 first on families other than 1). Does
// not return.
[[noreturn]] void update_config_file(void);

#endif
