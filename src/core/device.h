// The device model table, the feature questions every hardware-facing module
// asks, the antenna geometry per family, and the provisioning of a unit whose
// hardware code matches no model (backup restore or factory mode).
#ifndef VINTO_DEVICE_H
#define VINTO_DEVICE_H

#include <stdint.h>

/* Device families. */
typedef enum {
    NULL_DEV = 0,
    TOVIK_DEV = 1,
    MARLO_DEV = 2,
    OMRIK_DEV = 3,
    SEPPA_DEV = 4,
    DEV_MAX_UNM = 5,
} Dev_num;
typedef Dev_num Dev_HW_type;

typedef enum {
    NO_LCD = 0,
    LCD_EXIST = 1,
    LCD_DETECTED = 2,
} LCD_DETECT;

typedef enum {
    NO_Radio = 0,
    Radio_EXIST = 1,
    Radio_DETECTED = 2,
} RADIO_DETECT;

#define DEV_HW_NUM_MAX 8
#define DEV_MODEL_COUNT 60

/* One model of the table. */
typedef struct tag_Dev_Character {
    int32_t productpid;       // 0 only in the empty record of an unmatched unit
    const char *productname;  // antenna type, RINEX headers
    const char *hw_num;       // hardware code, the lookup key
    Dev_HW_type hw_type;      // family
    uint8_t Lcd_status;       // LCD_DETECT
    uint8_t Ins_status;
    uint8_t Radio_status;     // RADIO_DETECT
    uint8_t static_status;
    uint8_t net_status;
    uint8_t wifi_status;
    uint8_t extermal_radio;
    uint8_t laser_status;
    uint8_t ins_fast_init;
    uint8_t bat_num;
    uint8_t radio_l;
    uint8_t Base;
    const char *pCompanyName; // program line of RINEX headers
} Dev_Character, Dev_Character_status, *pDev_Character;

extern const Dev_Character Product_Chara[DEV_MODEL_COUNT];

/* Antenna geometry of a family, metres. */
typedef struct tag_DevAntPara {
    float l;
    float v;
    float rad;
} DevAntPara, Dev_Ant_Para, *pDevAntPara;

extern const DevAntPara devantpara[5];

/* Provisioning control, written by the maintenance command interpreter. */
typedef struct tag_Set_Dev {
    uint8_t set_sn_flag;
    uint8_t set_hw_flag;
    uint8_t rewrite_flag;
} Set_Dev;

extern Dev_Character Dev_Info;
extern uint32_t DevTypeNum;
extern uint8_t IS_Q71;
extern uint8_t IS_Q83;
extern Set_Dev Dev_Set_Ctrl;

/* ---------------- model questions ---------------- */

int DevProductPid(void);
// The texts are "" for an unmatched unit.
const char *DevProductName(void);
const char *DevHw_num(void);
const char *DevCompanyName(void);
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
uint8_t DevCheckRadio_l(void);
uint8_t DevCheckBase(void);

// LCD_DETECTED when the argument is 2; anything else changes nothing.
void SetDevLcd(uint8_t lcd_status);
// Radio_DETECTED whatever the argument.
void SetDevRadio(uint8_t radio_status);

// Row HW_type of the antenna table, row 0 above family 4.
void get_dev_ant_para(Dev_HW_type HW_type, Dev_Ant_Para *antpara);
// Vertical antenna height from a slant height measured to the antenna edge:
// sqrt(H^2 - rad^2) - (v - l). 0, or -1 (nothing stored) for a null pointer or a
// slant height that is not a number or shorter than the family's radius.
int get_dev_ant_vertical_height(Dev_HW_type HW_type, float slant, float *vertical);

/* ---------------- lookup ---------------- */

// Family of the first model whose code equals hw_buf exactly; 0 for no match or null.
int check_hw_valid(const char *hw_buf);
// 1 when the configured hardware code is one of the BDS-only models.
int IsBdsDevice(void);
// Sets IS_Q71 and IS_Q83 for the code (never clears them).
void dev_set_variant_flags(const char *hw);
// Start-up lookup of the configured hardware code.
void dev_detect(void);

/* ---------------- provisioning ---------------- */

#define APPBACK_DIR "/usrdata/appback/"
#define BACKUP_DIR "/backup/"

// 1 when dir holds ConfigFile.txt, shadow.txt and the program file vinto.
int backup_is_complete(const char *dir);
// Copies the backup in dir back in place: every file is first copied beside its
// destination and only when all copies succeeded are they moved over the
// installed files. 0 when restored, -1 when nothing was replaced.
int restore_app_backup(const char *dir);
// Returns only when the hardware code matched a model; otherwise restores a
// backup and reboots, or runs factory mode, and never comes back.
int write_hw_sn(void);
// One-time set-up after provisioning; ends in a reboot.
[[noreturn]] void InitOnceDevice(void);

#endif
