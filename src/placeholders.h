// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic and returns its failure value; each is removed when the real
// function lands.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>

// LED and beeper engine.
int beep_up(int up_ms, unsigned int on_off, int isloop);

// Restart, shutdown and restore.
int get_powerdown_state(void);
void Operate_Restart(void);

// Keys and LED supervision: device-control state.
typedef enum {
    NONECTRL = 0,
    REBOOTCTRL = 1,
    SHUTDOWNCTRL = 2,
} DevCtrlFlage_E;
void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage);

// Board pins.
void OEM_HWRESET(void);

// Board commands.
int SendFresetCommandToOEMBoard(void);

// Maintenance command interpreter.
int HandleCom1MessagePara(char *order, int orderlen, char *Abuff);

// Controller link: the one way to the controller.
int SendMsg2BT(uint8_t *msg, int len);

// Board message dispatch and text-line decoder.
struct tag_BinaryMsg_s;
struct tag_NMEAMsg_s;
int DecodeOrvaneBinaryMsg(struct tag_BinaryMsg_s *pMsg);
int DecodeOrvaneRTCM3XMsg(struct tag_BinaryMsg_s *pMsg);
int DecodeOrvaneRTCM2XMsg(struct tag_BinaryMsg_s *pMsg);
int DecodeOrvaneCMRMsg(struct tag_BinaryMsg_s *pMsg);
void DecodeNMEAMessageInfo(struct tag_NMEAMsg_s *pMsg);

// Firmware update receiver.
void os_update(char *order, int len);
int update_other(void);

// Recording: record-file header set-up and the current record folder name.
void static_file_head_init(void);
extern char dir_file[50];

#endif
