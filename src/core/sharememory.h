// The three System V shared-memory segments (configuration, monitor, GNSS
// information), their lock semaphores, and the accessors that copy one member
// in or out under the segment's semaphore.
//
// Modules never keep a pointer into a segment: they copy a member out, change
// it and copy it back, each copy under the semaphore. The web server's programs
// attach the same segments and take the same semaphores.
#ifndef VINTO_SHAREMEMORY_H
#define VINTO_SHAREMEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "core/monitor.h"
#include "core/orvane.h"

/* Keys, sizes and semaphore keys (mode 0666, one semaphore per set). */
#define CONFIG_SHM_KEY 3456
#define CONFIG_SEM_KEY 3000
#define MONITOR_SHM_KEY 4567
#define MONITOR_SEM_KEY 4000
#define GNSS_SHM_KEY 2345
#define GNSS_SEM_KEY 2000
#define SHARE_MEMORY_MODE 0666

/* Segment handles. */
typedef struct tag_ShareConfig {
    void *shm;              // attach address
    pReceiverConfig para;   // the same, typed
    int shm_id;             // -1 before creation
    int sem;                // 0 before creation
} ShareConfig, *pShareConfig;

typedef struct tag_ShareMonitor {
    void *shm;
    pReceiverMonitor para;
    int shm_id;
    int sem;
} ShareMonitor, *pShareMonitor;

typedef struct tag_ShareGNSS {
    void *shm;
    pGNSSInfo para;
    int shm_id;
    int sem;
} ShareGNSS, *pShareGNSS;

extern ShareConfig OrvaneConfig;
extern ShareMonitor OrvaneMonitor;
extern ShareGNSS OrvaneGNSS;

/* Configuration entry codes. */
typedef enum {
    ENTRY_SN = 0,
    ENTRY_HWV = 1,
    ENTRY_SWV = 2,
    ENTRY_RTKV = 3,
    ENTRY_BBV = 4,
    ENTRY_BOOTV = 5,
    ENTRY_RDV = 6,
    ENTRY_DPV = 7,
    ENTRY_SWD = 8,
    ENTRY_MAC = 9,
    ENTRY_IP = 10,
    ENTRY_NETMASK = 11,
    ENTRY_GATEWAY = 12,
    ENTRY_DNS1 = 13,
    ENTRY_DNS2 = 14,
    ENTRY_HTTP_PORT = 15,
    ENTRY_FTP_PORT = 16,
    ENTRY_DN = 17,
    ENTRY_AUTO_IP = 18,
    ENTRY_STATION_MODE = 21,
    ENTRY_STATION_ID = 22,
    ENTRY_WORK_MODE = 23,
    ENTRY_DATA_LINK = 24,
    ENTRY_PPS_ENABLE = 25,
    ENTRY_EVENT_ENABLE = 26,
    ENTRY_PDOP_LIMIT = 27,
    ENTRY_MASK_ANGLE = 28,
    ENTRY_FREQ_TRACK = 29,
    ENTRY_MOOTH_FLAG = 30,
    ENTRY_GPS_ENABLE = 31,
    ENTRY_BD_ENABLE = 32,
    ENTRY_GLO_ENABLE = 33,
    ENTRY_GAL_ENABLE = 34,
    ENTRY_CALL_CONFIG = 35,
    ENTRY_STATION_POS = 36,
    ENTRY_RHI = 37,
    ENTRY_ANTENNA_INFO = 38,
    ENTRY_REC1_CONFIG = 39,
    ENTRY_REC2_CONFIG = 40,
    ENTRY_REC1_PFN = 41,
    ENTRY_REC2_PFN = 42,
    ENTRY_SP1_CONFIG = 43,
    ENTRY_SP2_CONFIG = 44,
    ENTRY_TCP1_CONFIG = 45,
    ENTRY_TCP2_CONFIG = 46,
    ENTRY_NC_CONFIG = 47,
    ENTRY_NS_CONFIG = 48,
    ENTRY_FTP1_CONFIG = 49,
    ENTRY_FTP2_CONFIG = 50,
    ENTRY_MA_CONFIG = 51,
    ENTRY_WLAN_CONFIG = 52,
    ENTRY_UART2_CONFIG = 53,
    ENTRY_RADIO_CONFIG = 54,
    ENTRY_BT_NAME_MAC = 55,
    ENTRY_INSRTK = 56,
    ENTRY_UPDATE = 57,
    ENTRY_OEM_RELAY = 58,
    ENTRY_PPP = 59,
    ENTRY_BOARD_PPP = 60,
    ENTRY_BOARD_SBAS = 61,
    ENTRY_RADIO_TYPE = 62,
    ENTRY_RADIO_RELAY_FEA = 63,
    ENTRY_RADIO_RELAY_STATUS = 64,
    ENTRY_CORS_RETRANSMISSION = 65,
    ENTRY_GNSS_MODULE_TYPE = 66,
    ENTRY_MODULATION_SCHEME_FEA = 67,
    ENRTY_RTK_FIX_MODE = 68,
} CONFIG_ENTRY;

/* Monitor entry codes (the getter also takes ENTRY_OP_TYPE and ENTRY_OP_STATE). */
typedef enum {
    ENTRY_NULL = 0,
    ENTRY_TEMP = 1,
    ENTRY_ALL_SPACE = 2,
    ENTRY_FREE_SPACE = 3,
    ENTRY_TCP1_LINK = 4,
    ENTRY_TCP2_LINK = 5,
    ENTRY_REC1_STATE = 6,
    ENTRY_REC2_STATE = 7,
    ENTRY_CUR_POS = 8,
    ENTRY_STATION_STATE = 9,
    ENTRY_ROVER_STATE = 10,
    ENTRY_NC_STATE = 11,
    ENTRY_GET_NST = 12,
    ENTRY_NST = 13,
    ENTRY_NS_STATE = 14,
    ENTRY_CALL_INFO = 15,
    ENTRY_CALL_STATE = 16,
    ENTRY_CONFIG_ENTRY = 17,
    ENTRY_DSPARA_UPDATE = 18,
    ENTRY_SID_STATE = 20,
    ENTRY_WEB_STATE = 21,
    ENTRY_FW_STATE = 22,
    ENTRY_MATCH_AT = 23,
    ENTRY_ANT_TYPE = 24,
    ENTRY_GNSS_VERS = 25,
    ENTRY_RUNTIME = 26,
    ENTRY_DELFILE = 27,
    ENTRY_BUFFTOBOARD = 28,
    ENTRY_WEB_UPDATE_OPTION = 29,
} MONITOR_ENTRY;

/* GNSS-information entry codes. */
typedef enum {
    ENTRY_NMEA = 0,
    ENTRY_M925A = 1,
    ENTRY_TIMEA = 2,
    ENTRY_BESTPOSA = 3,
    ENTRY_PSRDOPA = 4,
    ENTRY_GGA = 5,
    ENTRY_ZDA = 6,
    ENTRY_M925 = 7,
    ENTRY_DOP = 8,
    ENTRY_XYZ = 9,
    ENTRY_M911 = 10,
    ENTRY_M1874 = 11,
    ENTRY_ETC = 12,
    ENTRY_CLC = 13,
} GNSS_ENTRY;

/* Operation codes of the mailbox. */
typedef enum : int {
    ENTRY_NULL_OP = 0,
    ENTRY_IP_OP = 1,
    ENTRY_NETMASK_OP = 2,
    ENTRY_GATEWAY_OP = 3,
    ENTRY_DNS1_OP = 4,
    ENTRY_DNS2_OP = 5,
    ENTRY_HPORT_OP = 6,
    ENTRY_FPORT_OP = 7,
    ENTRY_DN_OP = 8,
    ENTRY_DHCP_OP = 9,
    ENTRY_SID_OP = 11,
    ENTRY_WMODE_OP = 12,
    ENTRY_DLINK_OP = 13,
    ENTRY_PPS_OP = 14,
    ENTRY_EVENT_OP = 15,
    ENTRY_MANGLE_OP = 16,
    ENTRY_MOOTH_OP = 17,
    ENTRY_GPSE_OP = 18,
    ENTRY_BDE_OP = 19,
    ENTRY_GLOE_OP = 20,
    ENTRY_GALE_OP = 21,
    ENTRY_CALL_OP = 22,
    ENTRY_SPOS_OP = 23,
    ENTRY_RHI_OP = 24,
    ENTRY_ANT_OP = 25,
    ENTRY_REC1_OP = 26,
    ENTRY_REC2_OP = 27,
    ENTRY_SP1_OP = 28,
    ENTRY_SP2_OP = 29,
    ENTRY_TCP1_OP = 30,
    ENTRY_TCP2_OP = 31,
    ENTRY_FTP1_OP = 32,
    ENTRY_FTP2_OP = 33,
    ENTRY_MALARM_OP = 34,
    ENTRY_STATION_OP = 35,
    ENTRY_FORMAT_OP = 36,
    ENTRY_CLEANEPH_OP = 37,
    ENTRY_RESTORE_OP = 38,
    ENTRY_RESTART_OP = 39,
    ENTRY_SHUTDOWN_OP = 40,
    ENTRY_REC1_STATE_OP = 41,
    ENTRY_REC2_STATE_OP = 42,
    ENTRY_GPOS_OP = 43,
    ENTRY_GNST_OP = 44,
    ENTRY_UPDATEF_OP = 45,
    ENTRY_UPDATEP_OP = 46,
    ENTRY_UPDATEG_OP = 47,
    ENTRY_CONFIG_OP = 48,
    ENTRY_OP_TYPE = 49,
    ENTRY_OP_STATE = 50,
    ENTRY_OP_SUCCESS = 51,
    ENTRY_OP_FAILED = 52,
    ENTRY_WLAN_OP = 53,
    ENTRY_DELFILE_OP = 54,
    ENTRY_UPDATEW_OP = 55,
    ENTRY_RADIO_OP = 56,
    ENTRY_RESTORE_LIGHTTPD_OP = 57,
    ENTRY_NS_OP = 58,
    ENTRY_NC_OP = 59,
    ENTRY_RADIO_PARA_OP = 60,
    ENTRY_UART2_OP = 61,
    ENTRY_BT_OP = 62,
    ENTRY_WEB_SENDCMD_OP = 63,
} OPERATE_ENTRY;

// The state byte also carries results other than these (-1 for a failed
// network setting, the data-card format's result).
typedef enum : int {
    OP_COMPLETE = 0,
    OP_EXE = 2,
} OPERATE_STATE;

typedef enum {
    ENTRY_TCP1_SELECT = 0,
    ENTRY_TCP2_SELECT = 1,
    ENTRY_NS_SELECT = 2,
} NETWORKTRANS_SELECT;

/* ---------------- semaphores (one per set, number 0) ---------------- */

// SETVAL; 0, or 1 after perror "Initialize semaphore".
int init_semaphore(int sem_id, int init_value);
// IPC_RMID; 0, or -1 after perror "Delete smaphore".
int del_semaphore(int sem_id);
// Wait (-1) with SEM_UNDO, retried when a signal interrupts it; 0 or -1.
int semaphore_p(int sem_id);
// Signal (+1) with SEM_UNDO; 0 or -1.
int semaphore_v(int sem_id);

/* ---------------- segment life ---------------- */

// Resets the three handles and creates or attaches the segments (exit 1 on failure).
void InitShareMemory(void);
void InitConfigShareMemory(void);
void InitMonitorShareMemory(void);
void InitGNSSInfoShareMemory(void);
int CreatConfigShareMemory(void);
int CreatMonitorShareMemory(void);
int CreatGNSSInfoShareMemory(void);
// Remove a segment and its semaphore, then exit the process (no caller in the program).
void DeleteConfigShareMemory(void);
void DeleteMonitorShareMemory(void);
void DeleteGNSSInfoShareMemory(void);
void DeleteShareMemory(void);
void do_DeleteMonitorShareMemory(void);
void do_DeleteGNSSInfoShareMemory(void);

/* ---------------- member accessors ----------------
 * 0 on success; -1 for a null buffer or when the semaphore cannot be taken
 * (nothing is copied then). A code without a member for that direction copies
 * nothing and returns 0. Text members read out here are always NUL-terminated
 * within their width (callers may hold buffers of just the width), so a text
 * that fills its field loses its last byte: GetReceiverConfigText reads it whole. */
int GetReceiverConfigParaFromShareMemory(uint8_t r_entry, void *para);
// A text member of the configuration read whole into out (size bytes, at least
// the member's width + 1 to hold a text that fills its field): always
// terminated, cut only to out's size.
int GetReceiverConfigText(uint8_t r_entry, char *out, size_t size);
int SetReceiverConfigParaToShareMemory(uint8_t w_entry, const void *para);
int GetMonitorParaFromShareMemory(uint8_t r_entry, void *para);
int SetMonitorParaToShareMemory(uint8_t w_entry, const void *para);
int GetGNSSInfoFromShareMemory(uint8_t r_entry, void *info);
int SetGNSSInfoToShareMemory(uint8_t w_entry, const void *info);

/* ---------------- operation mailbox ---------------- */

int SetMonitorOperate(OPERATE_ENTRY op);      // state OP_EXE, then the code
int ClearMonitorOperate(void);                // code 0
int GetMonitorOperate(pOperate pOP);          // both bytes
int SetMonitorOperateState(OPERATE_STATE state);
OPERATE_STATE GetMonitorOperateState(void);   // the state byte, sign-extended
// The posting protocol: waits in 10 ms steps while an operation is pending,
// then posts. The test and the post are one hold of the monitor semaphore, so
// a second poster can never replace a pending operation. 0, or -1 when the
// semaphore cannot be taken.
int PostMonitorOperate(OPERATE_ENTRY op);

/* ---------------- named accessors ---------------- */

uint8_t GetNetworkTransEnableFlagState(uint8_t entry);
float GetReceiverRecConfRecInterval(uint8_t num);
uint8_t GetReceiverRecConfFileType(uint8_t num);
int GetReceiverRecConfFolderName(char *folder, uint8_t num);
uint8_t GetReceiverRecConfRecMode(uint8_t n);
void SetReceiverRecConfRecMode(uint8_t n, uint8_t mode);
uint8_t GetReceiverRecConfRecCircularFlag(uint8_t n);
uint32_t GetReceiverRecConfMaxSpace(uint8_t n);
float GetReceiverRecConfFreeSpace(uint8_t n);
void SetReceiverRecConfFreeSpace(uint8_t n, float size);
// Row n must lie inside the group; -1 (nothing stored) otherwise.
int SetReceiverTCPMsgSampleTimestamp(uint8_t w_entry, uint8_t type, uint16_t n, int time);
int SetReceiverNtripServerMsgSampleTimestamp(uint8_t type, uint16_t n, uint32_t time);
void RefreshReceiverMonitorFreeSpace(void);
uint8_t GetReceiverRecUsrState(uint8_t n);
void SetReceiverRecUsrState(uint8_t n, uint8_t v);
// Record user n back to manual recording, its stream and recording state off
// (nothing else: no files removed), under the segments' locks.
void StopReceiverRecUsr(uint8_t n);
uint32_t GetInsRTK_sw(void);
void SetGNSS_Enable(uint8_t en);
uint8_t GetGNSS_Enable(void);
void SetNClientEnable(uint8_t en);
void SetNServerEnable(uint8_t en);
void SetRadio_Enable(uint8_t en);
uint8_t GetRadio_Enable(void);
uint8_t GetUpdate_Enable(void);
uint32_t GetWorkSpeed(void);
void SetWorkSpeed(uint32_t speed);
void set_web_update_state(UPDATEWEB_STATE state);
UPDATEWEB_STATE get_update_state(void);
void set_update_module(UPDATE_OPTION opt);
void set_update_result(UPDATE_OPTION opt, int sf);
int is_update(UPDATE_OPTION op);
int16_t get_update_info(void);
void clear_update_flag(void);
int choose_update_module(UPDATE_OPTION op);

#endif
