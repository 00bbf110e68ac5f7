// The AT-command set-up of HX radios on UART2: channel frequencies, work mode,
// protocol, power and air rate, the version requests, and the board's base
// stream to the radio. Nothing in the program calls it at present; the
// functions serve a caller that sets up an HX radio by its AT commands.
#ifndef VINTO_CONTROLLER_HXRADIO_H
#define VINTO_CONTROLLER_HXRADIO_H

#include "core/uart.h"

typedef enum {
    SendMode = 1,
    RecvMode = 2,
} WorkMode_E;

// Air rates of "ATS103=".
typedef enum {
    AirBaud_4800 = 0,
    AirBaud_9600 = 2,
    AirBaud_19200 = 4,
} HxAirBaud_E;

typedef enum {
    Power_0_5 = 1,
    Power_1_5 = 2,
    Power_2 = 3,
} RadioPwoer_E;

typedef struct {
    float freq; // MHz, kept by HxRadio_Set
    WorkMode_E WorkMode;
    HxAirBaud_E HxAirBaud;
    int RadioProtocol;
    RadioPwoer_E RadioPwoer;
} HxRadioInfo_S;

extern HxRadioInfo_S HxRadioInfo;

// The port of the set-up. Its commands go through radio_calls.write_uart2,
// which writes this port under its write lock.
#define HxRadioCOM Uart2Info
// Pause between two commands, in microseconds.
#define RADIO_SLEEP (1000 * 100)
// HxRadioInto_Config's state for "entering command mode".
#define CMDInto 0

// Returns ModeState; the radio needs no step to take or leave its commands.
int HxRadioInto_Config(int ModeState);
// Channel (frequency text of 7 digits, in units of 100 Hz), work mode ('0'
// base, else rover), protocol digit and power ('0' low, else high), stored in
// the radio, with 100 ms between commands and 2 s for the radio to restart.
void HxRadio_Config(char *frq, char Workmode, char Protocol, char Power);
// Keeps the frequency in HxRadioInfo.freq and builds the frequency command of
// HxRadio_Config into HxRadioSetCmd without sending it; the command's length.
int HxRadio_Set(char *frq, char Workmode, char Protocol, char Power);
extern char HxRadioSetCmd[64];
// The air rate; other values send nothing.
void HxRadioAirBaudRate_Set(HxAirBaud_E baud);
// "+++" then "AT&V", each between pauses of 1 s, then back to data ("ATA").
void HxRadioVersionSoftware_Request(void);
void HxRadioVersionHardware_Request(void);
void HxRadioVersion_Request(void);
// The whole set-up after the "+++" escape, without pauses between commands.
void hx_radio_config(char *frq, char Workmode, char Protocol, char Power);
// The board's correction stream to the radio as a base: the radio's base
// stream in the configuration, the board's RTCM logs on COM3 and its save,
// the configuration file and a sync.
void RadioTrans_Info(void);

#endif
