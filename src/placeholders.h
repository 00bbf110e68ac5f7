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

// Board pins: the Bluetooth module's reset line.
typedef enum { PIN_BT_Reset = 3 } TCA_PIN;
typedef enum { TCA_PIN_PUTDEF = -1, TCA_PIN_OUTPUT = 0, TCA_PIN_INPUT = 1 } STAT_INOUT;
typedef enum { TCA_PIN_DEFAULT = -1, TCA_PIN_LOW = 0, TCA_PIN_HIGH = 1 } STAT_HIGHLOW;
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl);
void BT_PL_init(void);

// LED and beeper engine: one channel's pattern.
#define LED_OMRIK_LED_BLE 12
void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop);

// Keys and LED supervision.
extern uint8_t start_SEC;
uint8_t get_button_press_count(void);

// Power: external power and the battery record.
uint8_t is_ext_power(void);
typedef struct {
    int bat_flag;
    int bat1_value;
    int bat1_percent;
    int bat2_value;
    int bat2_percent;
    int charge_status;
} bat_status;
extern bat_status bat_msg;

// Device model table: the family and the model's features, set once at start.
typedef enum { NULL_DEV = 0, TOVIK_DEV = 1, MARLO_DEV = 2, OMRIK_DEV = 3, SEPPA_DEV = 4 } Dev_num;
typedef struct {
    int32_t productpid;
    uint8_t Lcd_status;
    uint8_t Ins_status;
    uint8_t Radio_status;
    uint8_t static_status;
    uint8_t net_status;
    uint8_t wifi_status;
    uint8_t extermal_radio;
    uint8_t laser_status;
    uint8_t ins_fast_init;
    uint8_t bat_num;
    uint8_t Base;
} Dev_Character;
extern Dev_Character Dev_Info;
extern uint32_t DevTypeNum;
int DevProductPid(void);
uint8_t DevCheckLcd(void);
uint8_t DevCheckNet(void);
uint8_t DevCheckRadio(void);
uint8_t DevCheckIns(void);
uint8_t DevCheckStatic(void);
uint8_t DevCheckWIFI(void);
uint8_t DevCheckExtermal_radio(void);
uint8_t DevCheckLaser(void);
uint8_t DevCheckFast_init(void);
uint8_t DevCheckBat_num(void);
uint8_t DevCheckBase(void);
int IsBdsDevice(void);

// Board version reply: firmware generation, the kept reply line, the reply frame.
extern int OEM_Version_Flag_g;
int Get_OEM_Version_Flag(void);
extern char board_versiona[256];
int VERSIONBMessageToBT(void);

// Work modes: stop the NTRIP server's messages on a board port.
int unlogall_gprs_send_cmd(int num);

// Internal radio features.
uint8_t GetRadioType(void);
uint8_t GetRadioRelayFeature(void);
void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom);
uint8_t GetRadioRelayStatus(void);

// Tilt and laser manager, fusion library.
uint8_t GetLaserVersion(int Flag);
int get_laser_status(void);
int GetCalibration_Angle_flag(void);
void GetInitFastConfig(uint8_t *fast_init, double *heading_th, double *att_th);

// Networking: NTRIP client and server states, the source table, the client stop.
extern int isNcTransOk;
extern int isNsTransOk;
typedef struct {
    char sourcelist[4096];
} MSG318DATA;
extern MSG318DATA msg318;
void DestroyNtripClientThread(void);

// Host-information frame: the cellular fields the status snapshot reports.
typedef struct {
    uint16_t Signal_Gprs;
    uint8_t State_Gprs;
} HostInfoCellular;
extern HostInfoCellular tmpHostInfo;

// Firmware update over Bluetooth: one received chunk.
int update_bt(void);

// Controller command interpreter.
int HandleBtMessagePara(char *order, int orderlen);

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

#endif
