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

// Firmware update receiver.
void os_update(char *order, int len);
int update_other(void);

#endif
