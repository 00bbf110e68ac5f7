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

// Recording, networking and the receiver-built frames: consumers of the board's
// decoded messages.
struct tag_BinaryMsg_s;
struct tag_NMEAMsg_s;
int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg);
int NetworkTrans_DataHandle(struct tag_BinaryMsg_s *pBMsg, struct tag_NMEAMsg_s *pNMsg);
void set_bestpos(double lat, double lon, double hgt);
int send_PPPRTK_fusion_event_msg(void);

// Board commands, work modes and board feature settings.
int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len);
int GNSS_AutoStationMode(void);
bool checkGnssModuleType(const char *strIn);

// Device model table: the unit's family (0 when no model matched).
extern uint32_t DevTypeNum;

// Firmware update receiver.
void os_update(char *order, int len);
int update_other(void);

// Recording: record-file header set-up and the current record folder name.
void static_file_head_init(void);
extern char dir_file[50];

#endif
