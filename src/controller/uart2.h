// UART2: the one serial line shared by the front panel, the internal radio
// and (family 1) the laser range finder. Its thread sends the board the
// host-information frame and the panel its status message 904 once a second,
// runs pending panel and radio firmware transfers, and switches the line and
// the board's relaying of network corrections to the radio.
#ifndef VINTO_UART2_H
#define VINTO_UART2_H

#include <stddef.h>
#include <stdint.h>

#include "core/uart.h"

#include "core/sharememory.h"

#define M904B_MSG_ID 904
#define OLED_RCVBUF_SIZE 2048
#define UART2 1
#define RADIO_BUFSZ 1024
#define UART2_THREAD_NUM 3
#define PANEL_INFO_LEN 137
#define PANEL_FRAME_LEN 169 // 28-byte header, 137-byte payload, CRC-32

typedef enum _UART1_SELECT {
    UART2_OLED = 1,  // front panel
    UART2_RADIO = 2, // internal radio
} UART2_SELECT;

// The payload of message 904, as the panel reads it.
#pragma pack(push, 1)
typedef struct _PANEL_SHOWINFO {
    uint8_t utcHour;
    uint8_t utcMinute;
    uint8_t utcSecond;
    uint8_t WorkMode;
    uint8_t Quality;
    uint8_t UsedSatNum;
    uint8_t TrackedSatNum;
    uint8_t IsStaticMode;
    float PDOP;
    float fStatiSample;
    float fTotalSpace;
    float fAvailableSpace;
    double fBLH[3];
    char strApn_Gprs[12];
    char strIpAddr_Gprs[20];
    uint32_t Baud_Com1;
    uint16_t Port_Gprs;
    uint16_t Signal_Gprs;
    uint8_t State_Gprs;
    uint8_t BatElcQtyA;
    uint8_t BatElcQtyB;
    uint8_t DataLink;
    uint8_t bChargeMode;
    uint8_t bWifiEnable;
    uint8_t SmartbaseSts;
    uint8_t IsTempAlarm;
    uint8_t strRadioFre[8];
    uint8_t strRadioMode;
    uint8_t strRadioProt;
    uint8_t strRadioPower;
    uint8_t AutoStartDev;
    uint8_t chargeStatus;
    uint8_t openDevFlag;
    uint8_t SimStatus;
    uint8_t RelayMode;
    float RecInterval;
    uint8_t SampleInternal;
    uint8_t isLoop;
    int32_t Err_code;
    uint8_t RestartFlag;
    uint8_t Radio_enable;
    uint16_t update_infor;
    int8_t update_sate;
    uint8_t dev_type;
    uint8_t Reserved_3[9];
} PanelInfo;
#pragma pack(pop)
static_assert(sizeof(PanelInfo) == PANEL_INFO_LEN, "panel record");
static_assert(offsetof(PanelInfo, PDOP) == 8, "panel record");
static_assert(offsetof(PanelInfo, fTotalSpace) == 16, "panel record");
static_assert(offsetof(PanelInfo, fBLH) == 24, "panel record");
static_assert(offsetof(PanelInfo, strApn_Gprs) == 48, "panel record");
static_assert(offsetof(PanelInfo, strIpAddr_Gprs) == 60, "panel record");
static_assert(offsetof(PanelInfo, Baud_Com1) == 80, "panel record");
static_assert(offsetof(PanelInfo, Port_Gprs) == 84, "panel record");
static_assert(offsetof(PanelInfo, Signal_Gprs) == 86, "panel record");
static_assert(offsetof(PanelInfo, State_Gprs) == 88, "panel record");
static_assert(offsetof(PanelInfo, DataLink) == 91, "panel record");
static_assert(offsetof(PanelInfo, IsTempAlarm) == 95, "panel record");
static_assert(offsetof(PanelInfo, strRadioFre) == 96, "panel record");
static_assert(offsetof(PanelInfo, strRadioMode) == 104, "panel record");
static_assert(offsetof(PanelInfo, AutoStartDev) == 107, "panel record");
static_assert(offsetof(PanelInfo, RelayMode) == 111, "panel record");
static_assert(offsetof(PanelInfo, RecInterval) == 112, "panel record");
static_assert(offsetof(PanelInfo, SampleInternal) == 116, "panel record");
static_assert(offsetof(PanelInfo, isLoop) == 117, "panel record");
static_assert(offsetof(PanelInfo, Err_code) == 118, "panel record");
static_assert(offsetof(PanelInfo, RestartFlag) == 122, "panel record");
static_assert(offsetof(PanelInfo, Radio_enable) == 123, "panel record");
static_assert(offsetof(PanelInfo, update_infor) == 124, "panel record");
static_assert(offsetof(PanelInfo, update_sate) == 126, "panel record");
static_assert(offsetof(PanelInfo, dev_type) == 127, "panel record");
static_assert(offsetof(PanelInfo, Reserved_3) == 128, "panel record");

// The one instance; a field a pass does not set keeps its value.
extern PanelInfo PanelShowInfo;
// The device UART2 is switched to.
extern UART2_SELECT lemo_to_uhf_lcd;
// 0 no relaying, 1 asked for by the panel, 2 the board relays network
// corrections to its radio port.
extern uint8_t relay_flag;
// Consecutive failed panel or radio transfers.
extern uint8_t uart2_transfer_failures;

// What the UART2 side reaches outside itself; tests put recorders behind it.
typedef struct {
    int (*write_uart2)(const uint8_t *p, unsigned n);   // with the port's write lock
    int (*write_board)(const uint8_t *p, unsigned n);   // the host frame
    int (*board_cmd)(const char *cmd, unsigned n);     // a board command
    int (*cancel_station)(void);
    int (*save_config)(void);
    int (*post_operate)(OPERATE_ENTRY op);
    int (*send_event)(uint8_t event, int8_t status, uint8_t cnt);
    void (*expander_pin)(unsigned pin, int level);     // physical pin, direction unchanged
    void (*radio_power)(unsigned char on);
    void (*lcd_power)(unsigned char on);
    int (*format_card)(void);
    void (*beep)(uint32_t ms);
    int (*unlog_record)(uint8_t cmd_type);
    void (*cmpversion)(unsigned port);
    int (*radio_transfer)(void); // 0 success, -1 failure, -2 no image
    int (*panel_transfer)(void); // 0 success, -1 failure
    int (*panel_handshake)(void);
} Uart2Calls;
extern Uart2Calls uart2_calls;
void Uart2_Calls_Default(void);

void *UART2_Thread(void *arg);
// Switches UART2: transfor 0 or 1 sets the maintenance-port bridge, any other
// value leaves it.
void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor);
UART2_SELECT get_Uart2_state(void);
int Radio_InitUartPort(void);
int LASER_InitUartPort(int nspeed);
// The once-a-second host frame and transfer step.
void DISPLAY_M904_Func(void);
// Builds and sends message 904, raises its status events and runs the relay
// automatics.
void M925ToDisplayInfo(void);
// Fills PanelShowInfo and builds message 904 into out (PANEL_FRAME_LEN bytes)
// without the relay automatics or sending; its length.
int BuildPanelFrame(uint8_t *out);
void relay_mode_ctrl(uint8_t enable);

// One line from UART2 holding one of the panel's text commands: carries it
// out and returns non-zero, or 0 when the line holds none or the command is
// refused. Acts only while UART2 is switched to an identified panel.
int HandlePanelCommand(char *line, int len);

// Cuts the bytes of UART2's latest read (pUart2->s_buf, len bytes) into lines
// and hands each to the UART2 line handler; the number of lines (at most 64).
int COM2_ReadHandle_Func(pUartInfo pUart2, int len);

// The Bluetooth update's radio and panel steps: hand the transfer to the
// UART2 thread and wait for its result (1 done or skipped, 2 failed).
int uart2_radio_update_step(void);
int uart2_panel_update_step(void);

#endif
