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

void static_file_head_init(void)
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

/* ---------------- restart, shutdown and restore, executor ---------------- */

uint32_t DevTypeNum;
uint8_t IS_Q83;
int i2c_file;
int Err_Code;

#define VOID_PLACEHOLDER(name, ...)                                                           \
    void name(__VA_ARGS__)                                                                    \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
#define INT_PLACEHOLDER(name, ...)                                                            \
    int name(__VA_ARGS__)                                                                     \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }

VOID_PLACEHOLDER(system_shutdown_freset_ledctrl, unsigned char)
VOID_PLACEHOLDER(recever_powerdown, void)
VOID_PLACEHOLDER(tca6424_pin_config, TCA_PIN, STAT_INOUT, STAT_HIGHLOW)
int set_i2c_register(int, unsigned char, unsigned char, unsigned char)
{
    NOT_BUILT();
    return 1;
}
VOID_PLACEHOLDER(Crale_RadioCtrl, unsigned char)
VOID_PLACEHOLDER(Mult_LED_BEEP_CTR, int, int, unsigned int, int)
VOID_PLACEHOLDER(set_laser_off, void)
VOID_PLACEHOLDER(SendConfig2Radio, void)
VOID_PLACEHOLDER(bt_set_data_link, uint8_t)

INT_PLACEHOLDER(Network_SetIP, const uint32_t *)
INT_PLACEHOLDER(Network_SetNetMask, const uint32_t *)
INT_PLACEHOLDER(Network_SetGateway, uint32_t *)
INT_PLACEHOLDER(Network_SetNetDNS, uint32_t *, uint8_t)
INT_PLACEHOLDER(Network_UDHCPC, void)
VOID_PLACEHOLDER(Network_GetNetConfig, void)
INT_PLACEHOLDER(DataCall_Handle, void)
VOID_PLACEHOLDER(DestroyNtripClientThread, void)

INT_PLACEHOLDER(GNSS_WriteCMDToOEM, const char *, unsigned int)
INT_PLACEHOLDER(GNSS_Saveconfig, void)
INT_PLACEHOLDER(GNSS_UnlogAll, void)
INT_PLACEHOLDER(OEM_DEFAULT_CMD, void)
VOID_PLACEHOLDER(GNSS_WorkModeHandle, void)
INT_PLACEHOLDER(GNSS_SetCurPosition, void)
INT_PLACEHOLDER(GNSS_CancelRoverMode, int)
INT_PLACEHOLDER(GNSS_StartupRoverMode, int, int)
INT_PLACEHOLDER(GNSS_SerialPortTransferHandle, int)
INT_PLACEHOLDER(GNSS_RadioTransferHandle, int)
INT_PLACEHOLDER(GNSS_NtripServerTransferHandle, int)

INT_PLACEHOLDER(GNSS_OEMPPSFuncControl, void)
INT_PLACEHOLDER(GNSS_OEMEventFuncControl, void)
INT_PLACEHOLDER(GNSS_OEMCutoffAngleControl, void)
INT_PLACEHOLDER(GNSS_OEMMoothFuncControl, void)
INT_PLACEHOLDER(GNSS_OEMSatelliteSystemControl, int)
INT_PLACEHOLDER(GNSS_SetAntennaPara, void)
INT_PLACEHOLDER(GNSS_OEMCleanRawEph, void)

VOID_PLACEHOLDER(update_do20, void)
INT_PLACEHOLDER(Update_GnssFirmwareHandle, void)
INT_PLACEHOLDER(Storage_DeviceFormat, void)
INT_PLACEHOLDER(Record_DeleteFileHandle, void)
