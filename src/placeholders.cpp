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

void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    (void)pin;
    (void)inout;
    (void)hl;
    NOT_BUILT();
}

void BT_PL_init(void)
{
    NOT_BUILT();
}

void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop)
{
    (void)LED;
    (void)up_ms;
    (void)on_off;
    (void)isloop;
    NOT_BUILT();
}

uint8_t start_SEC;

uint8_t get_button_press_count(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t is_ext_power(void)
{
    NOT_BUILT();
    return 0xFF;
}

bat_status bat_msg;

// The model record and family start empty (no model matched); the questions
// read it as the model table will.
Dev_Character Dev_Info;
uint32_t DevTypeNum;
int DevProductPid(void) { return Dev_Info.productpid; }
uint8_t DevCheckLcd(void) { return Dev_Info.Lcd_status; }
uint8_t DevCheckNet(void) { return Dev_Info.net_status; }
uint8_t DevCheckRadio(void) { return Dev_Info.Radio_status; }
uint8_t DevCheckIns(void) { return Dev_Info.Ins_status; }
uint8_t DevCheckStatic(void) { return Dev_Info.static_status; }
uint8_t DevCheckWIFI(void) { return Dev_Info.wifi_status; }
uint8_t DevCheckExtermal_radio(void) { return Dev_Info.extermal_radio; }
uint8_t DevCheckLaser(void) { return Dev_Info.laser_status; }
uint8_t DevCheckFast_init(void) { return Dev_Info.ins_fast_init; }
uint8_t DevCheckBat_num(void) { return Dev_Info.bat_num; }
uint8_t DevCheckBase(void) { return Dev_Info.Base; }

int IsBdsDevice(void)
{
    NOT_BUILT();
    return 0;
}

// The generation stays 0 (no version reply decoded) until the decoder sets it.
int OEM_Version_Flag_g;
int Get_OEM_Version_Flag(void) { return OEM_Version_Flag_g; }
char board_versiona[256];

int VERSIONBMessageToBT(void)
{
    NOT_BUILT();
    return 0;
}

int unlogall_gprs_send_cmd(int num)
{
    (void)num;
    NOT_BUILT();
    return -1;
}

uint8_t GetRadioType(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetRadioRelayFeature(void)
{
    NOT_BUILT();
    return 0;
}

void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom)
{
    (void)common;
    (void)custom;
    NOT_BUILT();
}

uint8_t GetRadioRelayStatus(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetLaserVersion(int Flag)
{
    (void)Flag;
    NOT_BUILT();
    return 0;
}

int get_laser_status(void)
{
    NOT_BUILT();
    return 0;
}

int GetCalibration_Angle_flag(void)
{
    NOT_BUILT();
    return 0;
}

void GetInitFastConfig(uint8_t *fast_init, double *heading_th, double *att_th)
{
    (void)fast_init;
    (void)heading_th;
    (void)att_th;
    NOT_BUILT();
}

int isNcTransOk;
int isNsTransOk;
MSG318DATA msg318;

void DestroyNtripClientThread(void)
{
    NOT_BUILT();
}

HostInfoCellular tmpHostInfo;

int update_bt(void)
{
    NOT_BUILT();
    return -1;
}

int HandleBtMessagePara(char *order, int orderlen)
{
    (void)order;
    (void)orderlen;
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
