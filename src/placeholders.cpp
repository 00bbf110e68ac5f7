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

#define DISPATCH_PLACEHOLDER(name)                                                            \
    int name(struct tag_BinaryMsg_s *pMsg)                                                    \
    {                                                                                         \
        (void)pMsg;                                                                           \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }
DISPATCH_PLACEHOLDER(DecodeOrvaneBinaryMsg)
DISPATCH_PLACEHOLDER(DecodeOrvaneRTCM3XMsg)
DISPATCH_PLACEHOLDER(DecodeOrvaneRTCM2XMsg)
DISPATCH_PLACEHOLDER(DecodeOrvaneCMRMsg)

void DecodeNMEAMessageInfo(struct tag_NMEAMsg_s *pMsg)
{
    (void)pMsg;
    NOT_BUILT();
}

int OEM_Version_Flag_g = 0;

int Get_OEM_Version_Flag(void)
{
    NOT_BUILT();
    return OEM_Version_Flag_g;
}

int send_PPP_MODE_event_msg(void)
{
    NOT_BUILT();
    return 0;
}

int send_Board_PPP_Source_event_msg(void)
{
    NOT_BUILT();
    return 0;
}

int send_Board_PPP_CoordFrame_event_msg(void)
{
    NOT_BUILT();
    return 0;
}

int send_Board_SBAS_Mode_event_msg(void)
{
    NOT_BUILT();
    return 0;
}

int send_PPPRTK_fusion_event_msg(void)
{
    NOT_BUILT();
    return 0;
}

void split(char *src, const char *separator, char **dest, int *num)
{
    (void)src;
    (void)separator;
    (void)dest;
    NOT_BUILT();
    if (num != NULL)
        *num = 0;
}
