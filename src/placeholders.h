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

// Board text lines and version reply: the board's firmware generation, 0 until
// a version reply has been decoded. Until the decoder exists the placeholder
// returns the stored value, which stays 0 in the program.
extern int OEM_Version_Flag_g;
int Get_OEM_Version_Flag(void);

// Status events to the controller.
int send_PPP_MODE_event_msg(void);
int send_Board_PPP_Source_event_msg(void);
int send_Board_PPP_CoordFrame_event_msg(void);
int send_Board_SBAS_Mode_event_msg(void);
int send_PPPRTK_fusion_event_msg(void);

// Text helpers of the command interpreters: splits src in place at every
// separator byte into at most 32 fields.
void split(char *src, const char *separator, char **dest, int *num);

#endif
