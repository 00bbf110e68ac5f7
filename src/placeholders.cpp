#include "placeholders.h"

#include <stdio.h>

#define NOT_BUILT() printf("[placeholder] %s: not built in this version\r\n", __FUNCTION__)

int beep_up(int up_ms, unsigned int on_off, int isloop)
{
    (void)up_ms;
    (void)on_off;
    (void)isloop;
    NOT_BUILT();
    return -1;
}

int get_powerdown_state(void)
{
    NOT_BUILT();
    return -1;
}

void Operate_Restart(void)
{
    NOT_BUILT();
}

void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage)
{
    (void)DevCtrlFlage;
    NOT_BUILT();
}

void OEM_HWRESET(void)
{
    NOT_BUILT();
}

int SendFresetCommandToOEMBoard(void)
{
    NOT_BUILT();
    return -1;
}

int HandleCom1MessagePara(char *order, int orderlen, char *Abuff)
{
    (void)order;
    (void)orderlen;
    (void)Abuff;
    NOT_BUILT();
    return 0;
}

void os_update(char *order, int len)
{
    (void)order;
    (void)len;
    NOT_BUILT();
}

int update_other(void)
{
    NOT_BUILT();
    return -1;
}
