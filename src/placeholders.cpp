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

void static_file_head_init(void)
{
    NOT_BUILT();
}

void Operate_Restart(void)
{
    NOT_BUILT();
}

char dir_file[50];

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

int SendMsg2BT(uint8_t *msg, int len)
{
    (void)msg;
    (void)len;
    NOT_BUILT();
    return -1;
}

int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg)
{
    (void)pMsg;
    NOT_BUILT();
    return -1;
}

int NetworkTrans_DataHandle(struct tag_BinaryMsg_s *pBMsg, struct tag_NMEAMsg_s *pNMsg)
{
    (void)pBMsg;
    (void)pNMsg;
    NOT_BUILT();
    return -1;
}

void set_bestpos(double lat, double lon, double hgt)
{
    (void)lat;
    (void)lon;
    (void)hgt;
    NOT_BUILT();
}

int send_PPPRTK_fusion_event_msg(void)
{
    NOT_BUILT();
    return -1;
}

int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len)
{
    (void)cmd;
    (void)len;
    NOT_BUILT();
    return -1;
}

int GNSS_AutoStationMode(void)
{
    NOT_BUILT();
    return -1;
}

bool checkGnssModuleType(const char *strIn)
{
    (void)strIn;
    NOT_BUILT();
    return false;
}

uint32_t DevTypeNum;
