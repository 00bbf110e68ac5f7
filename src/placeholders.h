// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic and returns its failure value; each is removed when the real
// function lands.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>

// LED and beeper engine.
int beep_up(int up_ms, unsigned int on_off, int isloop);

// Keys and LED supervision: device-control state, the supervisor threads, the
// interrupt registrations, the LED and beeper show before a restart, shutdown
// (sf 1) or factory restore (sf 0), and the last power-off step.
typedef enum {
    NONECTRL = 0,
    REBOOTCTRL = 1,
    SHUTDOWNCTRL = 2,
} DevCtrlFlage_E;
void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage);
void system_shutdown_freset_ledctrl(unsigned char sf);
void recever_powerdown(void);
void *LED_KEY_Control_Tovik_Thread(void *arg);
void *LED_KEY_Control_Marlo_Thread(void *arg);
void tca_interrupt_init(void);
void key_interrupt_init(void);

// Board pins.
void OEM_HWRESET(void);

// Maintenance command interpreter.
int HandleCom1MessagePara(char *order, int orderlen, char *Abuff);

// LED and beeper engine: the channels, one channel's pattern and the same
// pattern on several channels at once.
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
void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop);
void Mult_LED_BEEP_CTR(int flag, int up_ms, unsigned int on_off, int isloop);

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

// Internal radio features.
uint8_t GetRadioType(void);
uint8_t GetRadioRelayFeature(void);
void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom);
uint8_t GetRadioRelayStatus(void);

// Tilt and laser manager, fusion library.
uint8_t GetLaserVersion(int Flag);
void set_laser_off(void);
int get_laser_status(void);
int GetCalibration_Angle_flag(void);
void GetInitFastConfig(uint8_t *fast_init, double *heading_th, double *att_th);

// Networking: the cloud client's thread body, status watchdog and frame
// writer, and the wired interface settings.
int encode_kelvaro_send_data(int msg_id, unsigned char *send_data);
void *TCPClient_Thread(void *arg);
void Err_code_timer(void);
int Network_SetIP(const uint32_t *ip);
int Network_SetNetMask(const uint32_t *mask);
int Network_SetGateway(uint32_t *gate);
int Network_SetNetDNS(uint32_t *dns, uint8_t num);
int Network_UDHCPC(void);
void Network_GetNetConfig(void);

// Host-information frame: the cellular fields the status snapshot reports.
typedef struct {
    uint16_t Signal_Gprs;
    uint8_t State_Gprs;
} HostInfoCellular;
extern HostInfoCellular tmpHostInfo;
// Builds the frame in outbuf (at least 123 bytes); its length.
int SendHostInfoToOEMBoard(char *outbuf);

// Firmware update over Bluetooth: one received chunk.
int update_bt(void);

// Recording, networking and the receiver-built frames: consumers of the board's
// decoded messages.
struct tag_BinaryMsg_s;
struct tag_NMEAMsg_s;
int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg);
void set_bestpos(double lat, double lon, double hgt);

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

// LED and beeper engine: the channel table and the pattern thread.
void LedBeepArry_init(void);
void *BEEP_LED_Handle_pthread(void *arg);

// I2C bus, I/O expanders and board pins.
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
    PIN_GNSS_RST = 2,
    PIN_BT_Reset = 3,
    PIN_SEL_USB = 4,
    PIN_USB_UART = 17,
    PIN_Done = 18,
    PIN_GNSS_ON = 33,
    PIN_OCB = 35,
} TCA_PIN;
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl);
int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value);
int get_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char *val);
void init_i2c_set_bit_muext(void);
uint8_t detect_addr_io_extend(int file);
uint8_t detect_addr_poweric(int file);
int init_i2c_tca6424L_tovik(void);
int init_i2c_tca6424L_marlo(void);
int init_i2c_tca6424L_seppa(void);
void Crale_gpio_init(void);
void Crale_RadioCtrl(unsigned char Radio_enable);
void Crale_RadioCtrl_temp(unsigned char Radio_enable);
void Crale_WatchDog(void);
void BT_PL_init(void);

// Power, batteries and chargers.
int charge_status_det(void);
void set_ext_power_state(unsigned char in_ext);
void Get_Bat_Value(void);
uint8_t Get_Bat_value_mp2762(void);
void init_marlo_tovik_bat_switch_mutex(void);
void *Power_Ctl_Thread(void *arg);

// USB probe: the event reader, the charger-type detection and its result.
extern int QcFlag;
void *UsbDetThread(void *arg);
int QcThread(void *arg);

// UART2 port, front panel and internal radio (power on and send the channel
// settings).
void SendConfig2Radio(void);
typedef enum {
    UART2_OLED = 1,
    UART2_RADIO = 2,
} UART2_SELECT;
int Radio_InitUartPort(void);
void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor);
void M925ToDisplayInfo(void);
void *UART2_Thread(void *arg);


// Networking.
int DataCall_Handle(void);
void OpenAirMode(void);

// Tilt and laser manager.
void *INRTK_Manage_Thread(void *arg);

// Recording: mount, format, manager thread, record-interval fix-up, record
// log supervision and the file-opened flag.
extern int flag_open_static;
int Record_MountMMC(void);
int mkfs_emmc(void);
void *Record_Manage_Thread(void *arg);
int HandleRecIntervalInConfigFile(void);
void KeepRecordRunning(void);

// Firmware update: application backup and the Bluetooth update's time-out.
void FirmwareBackup(void);
void CheckBtUpgradeTimeOut(void);

// Periodic sentences.
void *GNETC_Control_Thread(void *arg);
void *GNCLC_Control_Thread(void *arg);
void *LASR_Control_Thread(void *arg);

// UART2 line handler: the correction relay.
extern uint8_t relay_flag;
void relay_mode_ctrl(uint8_t on);

// Controller commands of the other groups, by their entry number in the
// interpreter's list: radio, UART2 and port-routing commands; system, board and
// maintenance commands; recording commands; tilt, INS, laser and sentence
// commands.
int BtRadioPortCommand(int entry, char *order, int len);
int BtSystemCommand(int entry, char *order, int len);
int BtRecordCommand(int entry, char *order, int len);
int BtTiltCommand(int entry, char *order, int len);
// Line handlers offered controller lines: laser commands and laser mis-angle
// commands (non-zero when taken).
int ConfigLaserMsgHandle(const char *msgIn);
int ConfigLaserMisAngleMsgHandle(const char *msgIn);

#endif
