// The LED and beeper engine: 17 channels, each playing a bit pattern at one
// bit per 100 ms with a repeat count, on the line that lights that LED on the
// family in use; the fix-state display, the all-on display and the pattern
// sets of the start-up and update displays.
#ifndef VINTO_LEDBEEP_H
#define VINTO_LEDBEEP_H

#include <pthread.h>
#include <stdint.h>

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

#define FLAG_BEEP (1 << BEEP)
#define FLAG_LED_STATIC (1 << LED_STATIC)
#define FLAG_LED_RTK (1 << LED_RTK)
#define FLAG_LED_SAT (1 << LED_SAT)
#define FLAG_LED_TOVIKLED2 (1 << LED_TOVIKLED2)
#define FLAG_LED_TOVIKLED_BAT1 (1 << LED_TOVIKLED_BAT1)
#define FLAG_LED_TOVIKLED_BAT2 (1 << LED_TOVIKLED_BAT2)
#define FLAG_LED_MARLOLED_BAT1 (1 << LED_MARLOLED_BAT1)
#define FLAG_LED_MARLOLED_BAT2 (1 << LED_MARLOLED_BAT2)
#define FLAG_LED_MARLOLED_BAT3 (1 << LED_MARLOLED_BAT3)
#define FLAG_LED_MARLOLED_BAT4 (1 << LED_MARLOLED_BAT4)
#define FLAG_OMRIK_RED_SAT (1 << LED_OMRIK_RED_SAT)
#define FLAG_OMRIK_LED_BLE (1 << LED_OMRIK_LED_BLE)
#define FLAG_OMRIK_LED_BAT1 (1 << LED_OMRIK_LED_BAT1)
#define FLAG_OMRIK_LED_BAT2 (1 << LED_OMRIK_LED_BAT2)
#define FLAG_LED_SEPPALED_LED_BAT1 (1 << LED_SEPPA_LED_BATA1)
#define FLAG_LED_SEPPALED_LED_BAT2 (1 << LED_SEPPA_LED_BATA2)

typedef void (*LedBeepHandler)(void);

/* One channel. */
typedef struct tag_LedBeepS {
    int loop_count;               // cycles still to play; negative for ever; 0 not cycling
    int loop_time_ms;             // one cycle; plays loop_time_ms / 100 bits
    unsigned int flag_beep;       // the pattern, bit 0 first
    int available;                // 1 while cycling
    int curr_time_ms;             // time left in the current cycle
    unsigned int curr_flag_beep;  // bits left in the current cycle
    LedBeepHandler high;
    LedBeepHandler low;
    unsigned int old_state;       // last level set through the handlers
} LedBeepS, *pLedBeepS;

/* One request row; a channel outside 0..16 makes the row do nothing. */
typedef struct tag_SetLedBeepS {
    int beep_lcd;
    int loop_time_ms;
    unsigned int flag_beep;
    int loop_count;
} SetLedBeepS, *pSetLedBeepS;

#define LED_BEEP_SET(row, ch, ms, pattern, count)                                             \
    do {                                                                                      \
        (row).beep_lcd = (ch);                                                                \
        (row).loop_time_ms = (ms);                                                            \
        (row).flag_beep = (pattern);                                                          \
        (row).loop_count = (count);                                                           \
    } while (0)

extern LedBeepS LedBeepArry[DEV_MUN_MAX];
extern pthread_mutex_t ledbeep_mutex;

void LedBeepArry_init(void);
// The pattern thread: one tick every 100 ms for ever.
void *BEEP_LED_Handle_pthread(void *arg);
// One tick of the pattern thread (without the sleep).
void LedBeep_Tick(void);

// Request step on one channel; the caller holds ledbeep_mutex.
void LedBeepSet(pLedBeepS ledbeep, int up_ms, unsigned int on_off, int isloop);
void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop);
int beep_up(int up_ms, unsigned int on_off, int isloop);
void Mult_LED_BEEP_CTR(int flag, int up_ms, unsigned int on_off, int isloop);
void Mult_LED_BEEP_STRUCT_SET(const SetLedBeepS *LedBeep, int COUNT);

// All status LEDs of the family on at once; the family's mask.
void FresetAllLed(void);
int FresetAllLed_mask(void);

// The fix-state display, once per call (once a second from the supervisor).
void gpgga_ctrl_led(void);
// The three rows (satellite, RTK, record) the display applies for a fix
// status, correction age, data link, NTRIP-server streaming and recording
// activity; fix_zero_count is the display's count of fix-0 calls.
void gpgga_led_rows(uint8_t fix_status, uint8_t age, uint8_t data_link, int ns_streaming,
                    int recorded, int *fix_zero_count, SetLedBeepS rows[3]);

// The start-up display of the family in use (nothing on family 1).
void led_startup_show(void);
// The update display of family 3 (a chaser repeating every 1.3 s).
void led_update_show(void);

// Each channel's recorded level (1 on); for the simulated unit's report.
unsigned int led_channel_state(int ch);

#endif
