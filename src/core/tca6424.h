// The board-pin layer: register access on the I2C bus, detection of the I/O
// expander and the charger chip, the logical board pins and their map onto
// expander pins or modem GPIO lines per family, the start-up pin set-ups, the
// modem's own GPIO set-up, and the short pulses (board reset, Bluetooth reset,
// watchdog kick) and power switches (radio, front panel).
#ifndef VINTO_TCA6424_H
#define VINTO_TCA6424_H

#include <pthread.h>
#include <stdint.h>

#include "ql_gpio.h"

/* Direction request: keep, output, input. */
typedef enum {
    TCA_PIN_PUTDEF = -1,
    TCA_PIN_OUTPUT = 0,
    TCA_PIN_INPUT = 1,
} STAT_INOUT;

/* Level request: keep, low, high. */
typedef enum {
    TCA_PIN_DEFAULT = -1,
    TCA_PIN_LOW = 0,
    TCA_PIN_HIGH = 1,
} STAT_HIGHLOW;

/* Logical board pins (several names share a line). */
typedef enum : int { // int: -1 stands for "no pin" where a unit lacks one
    PIN_OFF_SYS = 0,
    PIN_WAKE_DOG = 1,
    PIN_GNSS_RST = 2,
    PIN_BT_Reset = 3,
    PIN_SEL_USB = 4,
    PIN_GRO_EN = 5,
    UART2_EN_RADIO = 5,
    PIN_nRST = 6,
    RADIO_PWR = 6,
    PIN_UART2_EN = 7,
    PIN_BAT4 = 7,
    PIN_SEL_DB = 16,
    PIN_BLT_LED = 16,
    PIN_USB_UART = 17,
    PIN_Done = 18,
    PIN_BAT3 = 19,
    PIN_MARLO_BAT2 = 20,
    PIN_MARLO_BAT1 = 21,
    PIN_VBUS_DET = 21,
    PIN_SEL_I2C = 22,
    PIN_LED = 23,
    PIN_POWER1 = 23,
    PIN_DC_Detect = 32,
    PIN_GNSS_ON = 33,
    PIN_CHG_EN = 34,
    PIN_OCB = 35,
    RST_CP = 35,
    PIN_ON_QCDET = 36,
    PIN_NULL3 = 37,
    PIN_POWER2 = 37,
    PIN_BOOST_EN = 38,
    PIN_DC_Flag = 39,
} TCA_PIN;

/* Physical pins of the 16-bit expander (port * 16 + bit) by board. */
typedef enum { // family 1
    TOVIK_DONE_PIN = 0,
    TOVIK_BT_Reset_PIN = 1,
    TOVIK_OFF_SYS_PIN = 2,
    TOVIK_BOOST_EN_PIN = 3,
    TOVIK_SYS_RSTN_PIN = 4,
    TOVIK_SEL_USB_UART_PIN = 5,
    TOVIK_SEL_USB_PIN = 6,
    TOVIK_DC_FLAG_PIN = 7,
    TOVIK_CE_CHG_PIN = 16,
    TOVIK_GNSS_ON_PIN = 17,
    TOVIK_DC_DETECT_PIN = 18,
    TOVIK_SEL_I2C_PIN = 19,
    TOVIK_BAT1_PIN = 20,
    TOVIK_BAT2_PIN = 21,
    TOVIK_PWR_EN_LASER_PIN = 22,
    TOVIK_RSV_PIN = 23,
} TPT29555_PIN_INOUT;
typedef enum { // families 2 and 3
    TPT_DONE = 0,
    TPT_ON_OFF_RADIO = 1,
    TPT_OFF_SYS = 2,
    TPT_BOOST_EN = 3,
    TPT_SYS_RSTn = 4,
    TPT_SEL_USB_A5 = 5,
    TPT_SEL_USB = 6,
    TPT_DC_Flag = 7,
    TPT_CE_CHG = 16,
    TPT_GNSS_ON = 17,
    TPT_DC_Detect = 18,
    TPT_SEL_I2C = 19,
    TPT_BAT4 = 20,
    TPT_BAT1 = 21,
    TPT_BAT2 = 22,
    TPT_BAT3 = 23,
} _TPT2955_PIN_INOUT;
typedef enum { // IS_Q71 boards
    Q71_DONE = 0,
    Q71_BT_Reset = 1,
    Q71_OFF_SYS = 2,
    Q71_ON_OFF_RADIO = 3,
    Q71_SEL_COM_DO20 = 4,
    Q71_SEL_USB_TTL = 5,
    Q71_SEL_USB = 6,
    Q71_ON_QCDET = 7,
    Q71_GNSS_ON = 16,
    Q71_RADIO_OCP = 17,
    Q71_RST_CP = 18,
    Q71_SEL_DB = 19,
    Q71_BAT4 = 20,
    Q71_BAT1 = 21,
    Q71_BAT2 = 22,
    Q71_BAT3 = 23,
} _Q71_PIN_INOUT;
typedef enum { // family 4
    _SEPPA_TPT_DONE = 0,
    _SEPPA_TPT_BT_Reset = 1,
    _SEPPA_TPT_OFF_SYS = 2,
    _SEPPA_TPT_ON_OFF_RADIO = 3,
    _SEPPA_TPT_SYS_RSTn = 4,
    _SEPPA_TPT_SEL_USB_TTL = 5,
    _SEPPA_TPT_SEL_USB = 6,
    _SEPPA_TPT_ON_QCDET = 7,
    _SEPPA_TPT_GNSS_ON = 16,
    _SEPPA_TPT_RADIO_OCP = 17,
    _SEPPA_TPT_VBUS_CTRL = 18,
    _SEPPA_TPT_BAT2 = 19,
    _SEPPA_TPT_BAT1 = 20,
    _SEPPA_TPT_SAT = 21,
    _SEPPA_TPT_DL_LED = 22,
    _SEPPA_TPT_RTK1 = 23,
} _SEPPA_PIN_INOUT;

/* Registers of the two expander types. */
#define EXP24_ADDR 0x22
#define EXP24_REG_INPUT 0
#define EXP24_REG_OUTPUT 4
#define EXP24_REG_CONFIG 12
#define EXP16_ADDR 0x20
#define EXP16_REG_INPUT 0
#define EXP16_REG_OUTPUT 2
#define EXP16_REG_CONFIG 6

/* Charger chip addresses. */
#define POWERIC_ADDR_A 0x6a
#define POWERIC_ADDR_B 0x6b
#define POWERIC_ADDR_SINGLE 0x5c

extern pthread_mutex_t i2c_set_bit_muext;
// Logical pins of the first two battery LEDs; set by the family pin set-up.
extern TCA_PIN PIN_BAT1, PIN_BAT2;

/* ---------------- register layer ---------------- */

void init_i2c_set_bit_muext(void);
// One register write; 0 on success, 1 on failure.
int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value);
// One register read into *val; 0 on success, 1 on failure with *val untouched:
// a caller must never act on the byte after a failure.
int get_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char *val);
// Read-modify-write of one bit (bit & 7) under one hold of the I2C mutex; no
// write when the bit already holds the value. 0 on success, 1 on failure.
int set_i2c_register_bit(int file, unsigned char addr, unsigned char reg, unsigned char bit,
                         unsigned char value);

/* ---------------- detection ---------------- */

// One detection pass: 0x22 then 0x20 (0x20 wins), setting the detect and flag
// register/bit of the one found; 0 when neither answered.
uint8_t io_extend_detect_pass(int file);
// The expander address; loops until one answers, for ever when none does.
uint8_t detect_addr_io_extend(int file);
// One pass over 0x6a, 0x6b, 0x5c: the last that answered, 0 for none.
uint8_t poweric_detect_pass(int file);
// The charger address; 0x6b after 21 passes without an answer.
uint8_t detect_addr_poweric(int file);

/* ---------------- pins ---------------- */

// One physical expander pin (port * 16 + bit). Pins the expander in use lacks
// are refused with a diagnostic.
void io_extend_config(unsigned pin, STAT_INOUT inout, STAT_HIGHLOW hl);
// A modem GPIO standing for a logical pin, level inverted.
void do20_pin_ctr(Enum_PinName pinName, STAT_INOUT inout, STAT_HIGHLOW hl);
// One logical pin, through the map of the expander and family in use.
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl);

// Where a logical pin lands on a 0x20 board of a family (IS_Q71 given apart).
typedef enum { PINMAP_NONE = 0, PINMAP_EXPANDER = 1, PINMAP_GPIO = 2, PINMAP_GPIO_PLAIN = 3 } PinMapKind;
typedef struct tag_PinMapEntry {
    PinMapKind kind;  // GPIO: inverted level; GPIO_PLAIN: level as requested
    int target;       // expander pin or Enum_PinName
} PinMapEntry;
PinMapEntry tpt_pin_map(uint32_t family, uint8_t q71, int pin);

/* ---------------- set-ups ---------------- */

int init_i2c_tca6424L_tovik(void);
int init_i2c_tca6424L_marlo(void);
int init_i2c_tca6424L_seppa(void);
void Crale_gpio_init(void);

/* ---------------- pulses and switches ---------------- */

void OEM_HWRESET(void);
void BT_PL_init(void);
void Crale_RadioCtrl(unsigned char Radio_enable);
void Crale_RadioCtrl_temp(unsigned char Radio_enable);
void Crale_WatchDog(void);
void lcd_power_ctrl(unsigned char lcd_enable);
void Crale_OEM_Reset(void);

#endif
