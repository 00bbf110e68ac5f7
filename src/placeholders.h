// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic and returns its failure value; each is removed when the real
// function lands.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>

// LED and beeper engine.
int beep_up(int up_ms, unsigned int on_off, int isloop);

// Keys and LED supervision: device-control state, the LED and beeper show
// before a restart, shutdown (sf 1) or factory restore (sf 0), and the last
// power-off step.
typedef enum {
    NONECTRL = 0,
    REBOOTCTRL = 1,
    SHUTDOWNCTRL = 2,
} DevCtrlFlage_E;
void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage);
void system_shutdown_freset_ledctrl(unsigned char sf);
void recever_powerdown(void);

// Device model table: the family of this unit and the variant flag.
typedef enum {
    TOVIK_DEV = 1,
    MARLO_DEV = 2,
    OMRIK_DEV = 3,
    SEPPA_DEV = 4,
} Dev_num;
extern uint32_t DevTypeNum;
extern uint8_t IS_Q83;

// I2C bus and board pins.
typedef enum {
    TCA_PIN_PUTDEF = -1,
    TCA_PIN_OUTPUT = 0,
    TCA_PIN_INPUT = 1,
} STAT_INOUT;
typedef enum {
    TCA_PIN_DEFAULT = -1,
    TCA_PIN_LOW = 0,
    TCA_PIN_HIGH = 1,
} STAT_HIGHLOW;
typedef enum {
    PIN_BT_Reset = 3,
} TCA_PIN;
extern int i2c_file;
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl);
int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value);
void Crale_RadioCtrl(unsigned char Radio_enable);

// LED and beeper channels.
typedef enum {
    BEEP = 0,
    LED_STATIC = 1,
    LED_RTK = 2,
    LED_SAT = 3,
    LED_TOVIKLED2 = 4,
    LED_TOVIKLED_BAT1 = 5,
    LED_TOVIKLED_BAT2 = 6,
    LED_MARLOLED_BAT1 = 7,
    LED_MARLOLED_BAT2 = 8,
    LED_MARLOLED_BAT3 = 9,
    LED_MARLOLED_BAT4 = 10,
    LED_OMRIK_RED_SAT = 11,
    LED_OMRIK_LED_BLE = 12,
    LED_OMRIK_LED_BAT1 = 13,
    LED_OMRIK_LED_BAT2 = 14,
    LED_SEPPA_LED_BATA1 = 15,
    LED_SEPPA_LED_BATA2 = 16,
    DEV_MUN_MAX = 17,
} led_and_beep;
void Mult_LED_BEEP_CTR(int flag, int up_ms, unsigned int on_off, int isloop);

// Tilt and laser manager.
void set_laser_off(void);

// Internal radio: power on and send the channel settings.
void SendConfig2Radio(void);

// Controller link: the data-link byte of the link state.
void bt_set_data_link(uint8_t link);

// Networking.
int Network_SetIP(const uint32_t *ip);
int Network_SetNetMask(const uint32_t *mask);
int Network_SetGateway(uint32_t *gate);
int Network_SetNetDNS(uint32_t *dns, uint8_t num);
int Network_UDHCPC(void);
void Network_GetNetConfig(void);
int DataCall_Handle(void);
void DestroyNtripClientThread(void);
extern int Err_Code;

// Board link, work modes and stream handlers.
int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len);
int GNSS_Saveconfig(void);
int GNSS_UnlogAll(void);
int OEM_DEFAULT_CMD(void);
void GNSS_WorkModeHandle(void);
int GNSS_SetCurPosition(void);
int GNSS_CancelRoverMode(int com_num);
int GNSS_StartupRoverMode(int com_num, int mode);
int GNSS_SerialPortTransferHandle(int num);
int GNSS_RadioTransferHandle(int num);
int GNSS_NtripServerTransferHandle(int num);

// Board feature settings.
int GNSS_OEMPPSFuncControl(void);
int GNSS_OEMEventFuncControl(void);
int GNSS_OEMCutoffAngleControl(void);
int GNSS_OEMMoothFuncControl(void);
int GNSS_OEMSatelliteSystemControl(int sys);
int GNSS_SetAntennaPara(void);
int GNSS_OEMCleanRawEph(void);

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

// Firmware update receiver and installation.
void os_update(char *order, int len);
int update_other(void);
void update_do20(void);
int Update_GnssFirmwareHandle(void);

// Recording: record-file header set-up, the current record folder name, the
// card erase and the deletion of one record file.
void static_file_head_init(void);
extern char dir_file[50];
int Storage_DeviceFormat(void);
int Record_DeleteFileHandle(void);

#endif
