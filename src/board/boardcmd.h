// Board commands built by meaning: factory reset, port rate, log and unlog of a
// board message by its numeric id, the recorder's log set, and the log-request
// sampling list that merges what the data streams need on the board's second port.
#ifndef VINTO_BOARDCMD_H
#define VINTO_BOARDCMD_H

#include <stdint.h>

#include "util/common.h"
#include "core/sharememory.h"

#define CMD_MAX_LEN 64

#define LOG_CMD_TYPE 0
#define UNLOG_CMD_TYPE 1

// The board port the sampling list and the recorder's log set are requested on.
#define MSG_SAMPLE_PORT 2

// Highest rate the board's port command accepts.
#define OEM_COM_MAX_BAUD 921600

// One element of the sampling list: a board message, the fastest interval asked
// for in the current pass, and how many stream entries asked for it.
typedef struct tag_MsgSampleCtrl_s {
    uint16_t MsgID;
    int8_t Interval;
    uint8_t Count;
} MsgSampleCtrl, *pMsgSampleCtrl;

// The sampling list: between passes it holds exactly the logs requested on the
// board's second port. The board start-up initialises it; it lives for the process.
extern List MsgCtrlList;

int SendFresetCommandToOEMBoard(void);
int SendSetCOMCommandToOEMBoard(uint8_t port, uint32_t baud);
int SendLogMsgCommandToOEMBoard(uint8_t cmd_type, uint8_t port, uint16_t id, int8_t interval);
// Requests (LOG_CMD_TYPE) or stops requesting (UNLOG_CMD_TYPE) the recorder's
// log set on the board's second port: the compressed ranges at record user 1's
// recording rate, the raw BDS and GPS and the GLONASS ephemerides on change and
// the Galileo ephemerides. The set is one more contributor to the sampling list,
// so a log the streams still need stays on the board. 0, or -1 when the
// recorder's settings cannot be read; other command types change nothing.
int SendLogRecordCommandToOEMBoard(uint8_t cmd_type);
int SendRestartCommandToOEMBoard(void);

// Period in seconds of a data-stream interval: 1/v for v > 0, else |v|.
float MsgIntervalToPeriod(int8_t interval);

// The board log names of a message id (up to three); 0 for an id without a log.
int OEMLogNamesOfMsgID(uint16_t id, const char *names[3]);

// Active group of a stream and its number of rows; NULL when the stream is
// missing, switched off or set to a type it does not have.
pMsgCfgPara GetCOMOrTCPEnableTransDSMsgPointer(pTransDSPara para, uint8_t *count);
pMsgCfgPara GetNtripServerEnableTransDSMsgPointer(pDiffDSPara para, uint8_t *count);
pMsgCfgPara GetRecordEnableTransDSMsgPointer(pRecordDSPara para, uint8_t *count);

// Adds the current requests to the list under the configuration semaphore;
// 0, or -1 when the list or configuration is missing or cannot be locked.
int CreateMsgSampleCtrlInfoList(List *list, ShareConfig *config);
void MsgSampleCtrlInfoWrite(List *list, pMsgCfgPara para, uint8_t count);
ListElmt *MsgSampleCtrlInfoFind(List *list, uint16_t id);
// The fastest interval at which anyone (the receiver itself: once a second, or
// a data stream) asks for message id on the board's second port.
int OwnLogInterval(uint16_t id, ShareConfig *config);
void MsgSampleCtrlInfoExecute(List *list);
void MsgSampleCtrlInfoResetting(List *list);
void MsgSampleCtrlInfoTraverse(List *list);
int MsgSampleCtrlInfoMatch(const void *key1, const void *key2);
void MsgSampleCtrlInfoDelete(void *data);

// One whole pass over the sampling list: build it from the configuration and the
// recorder's log set, optionally print it, send it and reset it. Passes are
// serialised, so the main loop, the start-up and the recording commands of the
// other threads can all request logs. When the build fails nothing is sent.
int MsgSampleCtrlInfoUpdate(List *list, ShareConfig *config, int traverse);

int Typec_usb_com(int mode);

#endif
