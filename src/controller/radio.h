// The internal UHF radio on UART2: the reader that polls a radio not identified
// yet, the CR LF line assembler and the line handler (identification of panel
// and radio, update handshakes, the panel's commands, the radio's "$$" frames
// and their routing to the controller or the panel), the frame checks, the
// channel frame and the radio feature settings.
#ifndef VINTO_CONTROLLER_RADIO_H
#define VINTO_CONTROLLER_RADIO_H

#include <stdint.h>

#include <atomic>

#include "core/orvane.h"
#include "core/uart.h"
#include "controller/uart2.h"

typedef enum {
    RADIO_TYPE_Nusk = 0,
    RADIO_TYPE_HX = 1,
    RADIO_TYPE_Pelko = 2,
    RADIO_TYPE_Pelko3 = 3,
    RADIO_TYPE_PelkoG = 4,
    RADIO_TYPE_PelkoL = 5,
    RADIO_TYPE_NuskG = 6,
} SensorTypeTag;

typedef enum {
    RADIO_V000 = 0,
    RADIO_V205 = 1,
    RADIO_V207 = 2,
    RADIO_V213 = 3,
} RadioVersion_t;

// Kinds of the radio's "$$" frames.
typedef enum {
    MSG_$$_00 = 0,
    MSG_$$_RS = 1,
    MSG_$$_RC = 2,
    MSG_$$_SR = 3,
    MSG_$$_SW = 4,
    MSG_$$_READ = 5,
    MSG_$$_RI = 6,
    MSG_$$_RSII = 7,
    MSG_$$_RA = 8,
    MSG_$$_RD = 9,
} Radio$$msg;

// Module ids of the update handshake (start_flag).
typedef enum {
    UPDATE_Nusk = 1,
    UPDATE_Pelko = 2,
    UPDATE_LCD = 3,
    UPDATE_Jorv_LCD = 4,
    UPDATE_LCD_BEGIN = 5,
    UPDATE_Jorv_LCD_GD = 6,
    UPDATE_Vinto_LCD_GD = 7,
    UPDATE_Nusk_GD = 8,
    UPDATE_Pelko_GD = 9,
    UPDATE_Pelko_L = 10,
    UPDATE_Bresk_LCD = 11,
    UPDATE_Pelko3 = 12,
} update_choose;

// Hardware ids the radio models name in their handshake answer.
extern const char Nusk_ID[];
extern const char Pelko_ID[];
extern const char Pelko3_ID[];
extern const char Nusk_ID_GD[];
extern const char Pelko_ID_GD[];
extern const char PelkoE_ID[];
extern const char Pelko_ID_L[];

// Protocol feature bits reported to the controller.
typedef enum {
    RADIO_Pelko_TRANS = 1,
    RADIO_TRANS = 2,
    RADIO_MAC = 4,
    RADIO_TT450S = 8,
    RADIO_HARLO = 16,
    RADIO_LONGLINK1 = 32,
} RadioCommonProtocolBitTag;
typedef enum {
    RADIO_SATAL_3AS_9600 = 1,
    RADIO_SATAL_3AS_19200 = 2,
    RADIO_SATAL_T_9600 = 4,
    RADIO_SATAL_T_19200 = 8,
    RADIO_TRIMTAIK = 16,
    RADIO_TRIMTAIK3 = 32,
    RADIO_CHC = 64,
} RadioCustomProtocolBitTag;

// Longest line the assembler keeps (its buffer holds this many bytes).
#define RADIO_LINE_MAX 2048
// The controller's channel frame with its CR LF.
#define RADIO_CHANNEL_FRAME_LEN 22

// Who waits for the radio's next answer: 0 nobody, 1 the controller, 2 the
// front panel, 4 the PC tool on the maintenance port (through the bridge).
extern std::atomic<uint8_t> bt_to_radio_wait_ans;
// The radio's firmware level (RadioVersion_t), 0 until it reports it.
extern std::atomic<uint8_t> radioVersionNum;
// The radio version text: "V", five characters of the level, the model text.
extern char radio_version_text[50];

// The board's correction logs on COM3 for a radio base, in their order.
extern const char *const radio_base_logs[9];

// Calls outside that the tests watch.
typedef struct tag_RadioCalls_s {
    int (*write_uart2)(const uint8_t *p, unsigned n);   // UART2, with its write lock
    int (*write_uart2_nolock)(const uint8_t *p, unsigned n);
    void (*uart2_ctrl)(UART2_SELECT sel, int bridge);   // switch UART2 and the bridge
    void (*radio_ctrl)(unsigned char on);               // radio power, waits for the radio
    void (*radio_pin)(unsigned char on);                // radio power pin alone
    int (*send_bt)(uint8_t *msg, int len);              // to the controller
    int (*send_event)(uint8_t event, int8_t status, uint8_t cnt);
    int (*write_board)(const char *cmd, unsigned len);  // to the GNSS board
    int (*board_save)(void);                            // the board saves its settings
    int (*write_com1)(const uint8_t *p, unsigned n);    // to the maintenance port
    int (*save_config)(void);                           // configuration file and board
    int (*handle_panel)(char *line, int len);           // the panel's text commands
} RadioCalls;
extern RadioCalls radio_calls;
void Radio_Calls_Default(void);

// Thread bodies, started by the UART2 thread; they never return.
void *Radio_Read_Thread(void *arg);
void *Radio_Handle_Thread(void *arg);

// One pass of the reader: one read of UART2, then the identification poll.
int Radio_Read_Pass(void);

// The line assembler's state; Radio_Assemble_Byte adds one byte and hands a
// complete line to HandleRadioMsg.
typedef struct {
    char buf[RADIO_LINE_MAX + 1];
    int len;
} RadioLineAssembler;
void Radio_Assemble_Byte(RadioLineAssembler *a, uint8_t ch);
// One pass of the assembler: takes at most one byte of pUart's ring under its
// lock. 1 when it took one, 0 when the ring was empty.
int Radio_Handle_Pass(pUartInfo pUart, RadioLineAssembler *a);

// Handles one line received on UART2 (nread bytes, the line end included).
void HandleRadioMsg(char *pBuf, int nread);

// Non-zero when the frame at order (len bytes available from there) passes
// the check of its kind.
int DecodeRadioMessage(const char *order, int len, int msg_type);

// Builds the channel frame of radio (at most 31 characters and a zero, no line
// end) into out; its length.
int BuildRadioChannelFrame(const RadioMsg *radio, char out[32]);
// Powers the radio on and writes the configuration's channel frame to UART2.
void SendConfig2Radio(void);

// Radio features kept in the configuration; each setter saves it.
void SetRadioType(uint8_t type);
void SetRadioRelayFeature(uint8_t value);
void SetRadioModulationSchemeFeature(uint8_t value);
void SetRadioRelayStatus(uint8_t value);
uint8_t GetRadioType(void);
uint8_t GetRadioRelayFeature(void);
uint8_t GetRadioModulationSchemeFeature(void);
uint8_t GetRadioRelayStatus(void);
// ORs the radio's protocol bits into *common and *custom (cleared by the caller).
void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom);

// Controller commands of the radio, UART2 and port-routing group, by entry.
int BtRadioPortCommand(int entry, char *order, int len);

#endif
