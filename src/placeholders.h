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

// Keys and LED supervision: device-control state, the supervisor threads and
// the interrupt registrations.
typedef enum {
    NONECTRL = 0,
    REBOOTCTRL = 1,
    SHUTDOWNCTRL = 2,
} DevCtrlFlage_E;
void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage);
void *LED_KEY_Control_Tovik_Thread(void *arg);
void *LED_KEY_Control_Marlo_Thread(void *arg);
void tca_interrupt_init(void);
void key_interrupt_init(void);

// Board pins.
void OEM_HWRESET(void);

// Board commands.
int SendFresetCommandToOEMBoard(void);

// Maintenance command interpreter.
int HandleCom1MessagePara(char *order, int orderlen, char *Abuff);

// Controller link: the one way to the controller.
int SendMsg2BT(uint8_t *msg, int len);

// Recording, networking and the receiver-built frames: consumers of the board's
// decoded messages.
struct tag_BinaryMsg_s;
struct tag_NMEAMsg_s;
int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg);
int NetworkTrans_DataHandle(struct tag_BinaryMsg_s *pBMsg, struct tag_NMEAMsg_s *pNMsg);
void set_bestpos(double lat, double lon, double hgt);
int send_PPPRTK_fusion_event_msg(void);

// Board commands, work modes and board feature settings.
int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len);
int GNSS_AutoStationMode(void);
bool checkGnssModuleType(const char *strIn);

// Firmware update receiver.
void os_update(char *order, int len);
int update_other(void);

// Recording: record-file header set-up and the current record folder name.
void static_file_head_init(void);
extern char dir_file[50];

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

// UART2 port, front panel and internal radio.
typedef enum {
    UART2_OLED = 1,
    UART2_RADIO = 2,
} UART2_SELECT;
int Radio_InitUartPort(void);
void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor);
void M925ToDisplayInfo(void);
void *UART2_Thread(void *arg);

// Controller link: the reader thread, the traffic-print switch and the
// module's rate.
typedef enum {
    AuthDebug_None = 0,
    AuthDebug_On = 1,
    AuthDebug_Off = 2,
} AuthDebug_E;
void *BT_MessageHandle_Thread(void *arg);
AuthDebug_E AuthenticationDebugGet(void);
void bt_BARROT_set_band(int baud);

// Board link start-up and board commands.
#define LOG_CMD_TYPE 0
#define UNLOG_CMD_TYPE 1
struct tag_ShareConfig;
int GNSS_UartInit(void);
int GNSS_SystemInit(struct tag_ShareConfig *arg);
int GNSS_DSParaSampleUpdateHandle(struct tag_ShareConfig *arg);
int OEM_rtkdeadreckon(uint8_t on_off);
int GNSSPowerOnConfig(void);
int GNSS_BDS_Config(void);
int SendLogRecordCommandToOEMBoard(uint8_t cmd_type);

// Operation executor.
int Orvane_OperateHandle(void);

// Restart, shutdown and restore: the data-card unmount.
uint8_t umount_emmc(void);

// Networking.
int DataCall_Handle(void);
void OpenAirMode(void);
void *NetworkTrans_Manage_Thread(void *arg);

// Tilt and laser manager.
void *INRTK_Manage_Thread(void *arg);
uint8_t GetLaserVersion(int Flag);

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

#endif
