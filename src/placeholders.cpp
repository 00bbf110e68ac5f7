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

void Err_code_timer(void)
{
    NOT_BUILT();
}

int encode_kelvaro_send_data(int msg_id, unsigned char *send_data)
{
    (void)msg_id;
    (void)send_data;
    NOT_BUILT();
    return -1;
}

HostInfoCellular tmpHostInfo;

int SendHostInfoToOEMBoard(char *outbuf)
{
    (void)outbuf;
    NOT_BUILT();
    return 0;
}

int update_bt(void)
{
    NOT_BUILT();
    return -1;
}

int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg)
{
    (void)pMsg;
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

/* ---------------- start-up and supervision loop ---------------- */

#define THREAD_PLACEHOLDER(name)                                                              \
    void *name(void *arg)                                                                     \
    {                                                                                         \
        (void)arg;                                                                            \
        NOT_BUILT();                                                                          \
        return NULL;                                                                          \
    }
THREAD_PLACEHOLDER(LED_KEY_Control_Tovik_Thread)
THREAD_PLACEHOLDER(LED_KEY_Control_Marlo_Thread)
THREAD_PLACEHOLDER(BEEP_LED_Handle_pthread)
THREAD_PLACEHOLDER(Power_Ctl_Thread)
THREAD_PLACEHOLDER(UsbDetThread)
THREAD_PLACEHOLDER(UART2_Thread)
THREAD_PLACEHOLDER(TCPClient_Thread)
THREAD_PLACEHOLDER(INRTK_Manage_Thread)
THREAD_PLACEHOLDER(Record_Manage_Thread)
THREAD_PLACEHOLDER(GNETC_Control_Thread)
THREAD_PLACEHOLDER(GNCLC_Control_Thread)
THREAD_PLACEHOLDER(LASR_Control_Thread)

#define VOID_PLACEHOLDER(name)                                                                \
    void name(void)                                                                           \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
VOID_PLACEHOLDER(tca_interrupt_init)
VOID_PLACEHOLDER(key_interrupt_init)
VOID_PLACEHOLDER(LedBeepArry_init)
VOID_PLACEHOLDER(init_i2c_set_bit_muext)
VOID_PLACEHOLDER(Crale_gpio_init)
VOID_PLACEHOLDER(Crale_WatchDog)
VOID_PLACEHOLDER(BT_PL_init)
VOID_PLACEHOLDER(Get_Bat_Value)
VOID_PLACEHOLDER(init_marlo_tovik_bat_switch_mutex)
VOID_PLACEHOLDER(M925ToDisplayInfo)
VOID_PLACEHOLDER(OpenAirMode)
VOID_PLACEHOLDER(KeepRecordRunning)
VOID_PLACEHOLDER(FirmwareBackup)
VOID_PLACEHOLDER(CheckBtUpgradeTimeOut)

#define INT_PLACEHOLDER(name)                                                                 \
    int name(void)                                                                            \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }
INT_PLACEHOLDER(init_i2c_tca6424L_tovik)
INT_PLACEHOLDER(init_i2c_tca6424L_marlo)
INT_PLACEHOLDER(init_i2c_tca6424L_seppa)
INT_PLACEHOLDER(Radio_InitUartPort)
INT_PLACEHOLDER(DataCall_Handle)
INT_PLACEHOLDER(Record_MountMMC)
INT_PLACEHOLDER(mkfs_emmc)
INT_PLACEHOLDER(HandleRecIntervalInConfigFile)

// Board pins: the diagnostic names the request, so the order of pin changes
// can be followed in the program's output.
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    printf("[placeholder] %s: not built in this version (pin %d, dir %d, level %d)\r\n",
           __FUNCTION__, (int)pin, (int)inout, (int)hl);
}

int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value)
{
    (void)file;
    (void)addr;
    (void)reg;
    (void)value;
    NOT_BUILT();
    return 1;
}

int get_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char *val)
{
    (void)file;
    (void)addr;
    (void)reg;
    (void)val;
    NOT_BUILT();
    return 1;
}

uint8_t detect_addr_io_extend(int file)
{
    (void)file;
    NOT_BUILT();
    return 0;
}

uint8_t detect_addr_poweric(int file)
{
    (void)file;
    NOT_BUILT();
    return 0;
}

void Crale_RadioCtrl(unsigned char Radio_enable)
{
    (void)Radio_enable;
    NOT_BUILT();
}

void Crale_RadioCtrl_temp(unsigned char Radio_enable)
{
    (void)Radio_enable;
    NOT_BUILT();
}

int charge_status_det(void)
{
    NOT_BUILT();
    return 0;
}

void set_ext_power_state(unsigned char in_ext)
{
    (void)in_ext;
    NOT_BUILT();
}

uint8_t Get_Bat_value_mp2762(void)
{
    NOT_BUILT();
    return 0;
}

int QcFlag = -1;

int QcThread(void *arg)
{
    (void)arg;
    NOT_BUILT();
    return -1;
}

void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor)
{
    (void)Choose_num;
    (void)transfor;
    NOT_BUILT();
}

int flag_open_static;

uint8_t relay_flag;

void relay_mode_ctrl(uint8_t on)
{
    (void)on;
    NOT_BUILT();
}

static int group_command(const char *group, int entry, char *order, int len)
{
    (void)order;
    (void)len;
    printf("[placeholder] %s: entry %d not built in this version\r\n", group, entry);
    return -1;
}

int BtRadioPortCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtSystemCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtRecordCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtTiltCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int ConfigLaserMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

int ConfigLaserMisAngleMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

/* ---------------- called by the operation executor and the orderly ends ---------------- */

#define VOID_PLACEHOLDER_OF(name, ...)                                                        \
    void name(__VA_ARGS__)                                                                    \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
#define INT_PLACEHOLDER_OF(name, ...)                                                         \
    int name(__VA_ARGS__)                                                                     \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }

VOID_PLACEHOLDER_OF(system_shutdown_freset_ledctrl, unsigned char)
VOID_PLACEHOLDER_OF(recever_powerdown, void)
VOID_PLACEHOLDER_OF(Mult_LED_BEEP_CTR, int, int, unsigned int, int)
VOID_PLACEHOLDER_OF(set_laser_off, void)
VOID_PLACEHOLDER_OF(SendConfig2Radio, void)

INT_PLACEHOLDER_OF(Network_SetIP, const uint32_t *)
INT_PLACEHOLDER_OF(Network_SetNetMask, const uint32_t *)
INT_PLACEHOLDER_OF(Network_SetGateway, uint32_t *)
INT_PLACEHOLDER_OF(Network_SetNetDNS, uint32_t *, uint8_t)
INT_PLACEHOLDER_OF(Network_UDHCPC, void)
VOID_PLACEHOLDER_OF(Network_GetNetConfig, void)

VOID_PLACEHOLDER_OF(update_do20, void)
INT_PLACEHOLDER_OF(Update_GnssFirmwareHandle, void)
INT_PLACEHOLDER_OF(Storage_DeviceFormat, void)
INT_PLACEHOLDER_OF(Record_DeleteFileHandle, void)
