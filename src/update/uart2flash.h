// Reflashing of the internal radio and the front panel over UART2.
#ifndef VINTO_UPDATE_UART2FLASH_H
#define VINTO_UPDATE_UART2FLASH_H

#include <stdint.h>

#define RADIO_PACKET_LEN 142
// Module code of a radio answer whose hardware id is not known: no image.
#define RADIO_CODE_UNKNOWN 0xFF
#define PANEL_MODULE_CODE 11
// Rounds of the radio's start handshake before the attempt is given up.
#define RADIO_START_ROUNDS 10

typedef enum {
    RADIO_UPDATE_NULL = 0,
    RADIO_UPDATING = 1,
    RADIO_UPDATE_SUCCESS = 2,
} Radio_Update_Status;

// Written by the UART2 line handler from the devices' answers, polled here.
extern volatile uint8_t start_flag;
extern volatile int ack_update;
extern volatile uint8_t finish;
extern volatile Radio_Update_Status RadioUpdateStatus;
// 0 running or not run, 1 done or skipped, 2 failed.
extern unsigned char radio_update_succ;
extern unsigned char lcd_update_succ;
extern const char *uart2_update_dir; // "/usrdata/update"

// How the flashing reaches UART2 and the devices' power; tests put the
// loaders behind it.
typedef struct {
    int (*write)(const uint8_t *p, unsigned n);
    void (*select)(int device);   // UART2_OLED 1, UART2_RADIO 2
    void (*radio_power)(int on);  // power the radio (waits while it starts)
    void (*radio_pin)(int level); // the radio's power pin alone
    void (*panel_power)(int on);
    void (*tick)(void);           // called in every wait (nothing on the receiver)
} Uart2FlashIo;
extern Uart2FlashIo uart2_flash_io;

// Image of a radio module code, NULL for none.
const char *radio_image_name(uint8_t code);

// One radio attempt: 0 success, -1 failure, -2 no image.
int ReadFirmwareDataForUpdate(void);
// One panel attempt after the panel answered its handshake: 0 or -1.
int ReadFirmwareDataForUpdate_newprotocol(void);
int Velmar_UartTest_Send(void);
int Velmar_UartTest_Send_Radio(void);

// The flashing steps of an update, as the UART2 thread runs them: attempts
// until a result, then the result bit and UART2 back to the panel. 1 done,
// 2 failed.
int update_radio_flash(void);
int update_panel_flash(void);

#endif
