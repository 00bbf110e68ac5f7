// The internal UHF radio on UART2: reader, line assembler and line handler,
// the "$$" frame checks, the channel frame and the radio feature settings.
#include "controller/radio.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/gnss.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "core/config.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "plat_clock.h"
#include "update/uart2flash.h"

// Hardware ids of the radio models in their handshake answers. None is part
// of another, so the first match names the model.
const char Nusk_ID[] = "RNSK";
const char Pelko_ID[] = "RPLK";
const char Pelko3_ID[] = "RPL3";
const char Nusk_ID_GD[] = "RNSG";
const char Pelko_ID_GD[] = "RPLG";
const char PelkoE_ID[] = "RPLE";
const char Pelko_ID_L[] = "";

std::atomic<uint8_t> bt_to_radio_wait_ans;
std::atomic<uint8_t> radioVersionNum;
char radio_version_text[50];

static const char kPollInfo[] = "$$01log radioinfo\r\n";
static const char kPollOutput[] = "$$01set com3 output\r\n";
static const char kPollOutputUpper[] = "$$01SET COM3 OUTPUT\r\n";
// What the PC tool on the maintenance port gets when a device ends its update.
static const uint8_t kUpdateDone[13] = {'$', '$', 'S', 'X', 0x11, 0x85, 0, 0, 0, 0, 0, 0x0D, 0x0A};

// The unlogall stands first because it clears the port's earlier logs; placed later it would also
// drop the requests before it.
const char *const radio_base_logs[9] = {
    "unlogall com3\r\n",
    "log com3 rtcm1074b ontime 3.00\r\n",
    "log com3 rtcm1084b ontime 3.00 2\r\n",
    "log com3 rtcm1124b ontime 3.00 1\r\n",
    "log com3 rtcm1094b ontime 3.00 1\r\n",
    "log com3 rtcm1005b ontime 3.00 2\r\n",
    "log com3 rtcm1033b ontime 3.00 2\r\n",
    "log com3 rtcm1114b ontime 3.00\r\n",
    "log com3 rtcm1230b ontime 10.00\r\n",
};

/* ---------------- calls outside ---------------- */

static int uart2_write(const uint8_t *p, unsigned n)
{
    return WriteMsgToUartx(&Uart2Info, (unsigned char *)p, n);
}

// Writes straight to the descriptor, for a caller that runs while another thread already holds
// UART2's write lock; see update_handshake.
static int uart2_write_nolock(const uint8_t *p, unsigned n)
{
    return Write_UartPort(Uart2Info.fd, (const char *)p, n);
}

static int com1_write(const uint8_t *p, unsigned n)
{
    return Write_Msg_To_Uart(&Com1Info, (const char *)p, n);
}

// Set before any thread starts: no thread writes them while another calls them.
static constexpr RadioCalls kRadioCalls = {uart2_write,    uart2_write_nolock, Crale_Uart2Ctrl, Crale_RadioCtrl,
                                       Crale_RadioCtrl_temp, SendMsg2BT,   send_event_msg,  GNSS_WriteCMDToOEM,
                                       GNSS_Saveconfig, com1_write,         os_save_config_file, HandlePanelCommand};
// A writable copy of the constant table, so single entries can be replaced; Radio_Calls_Default
// puts all of them back.
RadioCalls radio_calls = kRadioCalls;

void Radio_Calls_Default(void)
{
    radio_calls = kRadioCalls;
}

static void uart2_text(const char *t)
{
    radio_calls.write_uart2((const uint8_t *)t, (unsigned)strlen(t));
}

/* ---------------- frame checks ---------------- */

static uint8_t xor_of(const char *p, int from, int to)
{
    // Both ends are included, so from 2 to 5 covers four bytes.
    uint8_t x = 0;
    for (int i = from; i <= to; i++)
        x ^= (uint8_t)p[i];
    return x;
}

// Channel and read frames carry no check byte; they only have to hold their
// settings.
static int check_$$00_radio_msg(const char *order, int len, int msg_type)
{
    (void)order;
    // A channel frame is read up to byte 16: "$$0000A" is 7 bytes, the frequency 7, then work
    // mode, protocol and power, 17 together.
    return len >= (msg_type == MSG_$$_00 ? 17 : 6);
}

// XOR of bytes 2..last against byte last+1, when the frame holds them.
static int xor_check(const char *order, int len, int last)
{
    // The check byte sits at last + 1, so last + 2 bytes must be there. With last = 5, bytes 2 to
    // 5 are compared with byte 6 and the frame needs 7 bytes. The leading "$$" is not part of the
    // XOR.
    if (len < last + 2)
        return 0;
    return xor_of(order, 2, last) == (uint8_t)order[last + 1];
}

static int check_$$xx_radio_msg(const char *order, int len, int msg_type)
{
    switch (msg_type) {
    case MSG_$$_RS: {
        // By the frame's own length byte: the data are bytes 6..5+n.
        if (len < 6)
            return 0;
        // Read as unsigned, so n is 0 to 255 and cannot move the check byte backwards. With n = 8
        // the XOR runs over bytes 2 to 13, byte 14 is the check and 15 bytes are needed.
        int n = (uint8_t)order[5];
        return xor_check(order, len, 5 + n);
    }
    case MSG_$$_RC:
    case MSG_$$_RA:
        return xor_check(order, len, 5);
    case MSG_$$_SR:
        return xor_check(order, len, 6);
    case MSG_$$_SW:
        return xor_check(order, len, 15);
    case MSG_$$_RI:
        return xor_check(order, len, 69);
    case MSG_$$_RSII:
        return xor_check(order, len, 14);
    // A kind without a rule here, such as MSG_$$_RD, fails the check.
    default:
        return 0;
    }
}

int DecodeRadioMessage(const char *order, int len, int msg_type)
{
    if (order == NULL || len <= 0)
        return 0;
    if (msg_type == MSG_$$_00 || msg_type == MSG_$$_READ)
        return check_$$00_radio_msg(order, len, msg_type);
    return check_$$xx_radio_msg(order, len, msg_type);
}

/* ---------------- radio features ---------------- */

static uint8_t config_byte(uint8_t entry)
{
    // Zero is the result if the read leaves v unwritten.
    uint8_t v = 0;
    GetReceiverConfigParaFromShareMemory(entry, &v);
    return v;
}

// Each call saves the configuration, even for an unchanged value, so a caller that sets two
// features saves twice.
static void set_config_byte(uint8_t entry, uint8_t value)
{
    SetReceiverConfigParaToShareMemory(entry, &value);
    radio_calls.save_config();
}

void SetRadioType(uint8_t type) { set_config_byte(ENTRY_RADIO_TYPE, type); }
void SetRadioRelayFeature(uint8_t value) { set_config_byte(ENTRY_RADIO_RELAY_FEA, value); }
void SetRadioModulationSchemeFeature(uint8_t value) { set_config_byte(ENTRY_MODULATION_SCHEME_FEA, value); }
void SetRadioRelayStatus(uint8_t value) { set_config_byte(ENTRY_RADIO_RELAY_STATUS, value); }
uint8_t GetRadioType(void) { return config_byte(ENTRY_RADIO_TYPE); }
uint8_t GetRadioRelayFeature(void) { return config_byte(ENTRY_RADIO_RELAY_FEA); }
uint8_t GetRadioModulationSchemeFeature(void) { return config_byte(ENTRY_MODULATION_SCHEME_FEA); }
uint8_t GetRadioRelayStatus(void) { return config_byte(ENTRY_RADIO_RELAY_STATUS); }

void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom)
{
    // These four bits add up to 30. A Pelko type reports 1 in *common, or 31 with the modulation
    // scheme feature, and 32 more at level RADIO_V213. A type outside the cases leaves both words
    // as the caller passed them.
    const uint32_t nusk = RADIO_TRANS | RADIO_MAC | RADIO_TT450S | RADIO_HARLO;
    switch (GetRadioType()) {
    case RADIO_TYPE_Nusk:
    case RADIO_TYPE_NuskG:
        *common |= nusk;
        break;
    case RADIO_TYPE_HX:
        *common |= nusk;
        *custom |= RADIO_SATAL_3AS_9600 | RADIO_SATAL_3AS_19200 | RADIO_SATAL_T_9600 | RADIO_SATAL_T_19200 |
                   RADIO_TRIMTAIK | RADIO_TRIMTAIK3;
        break;
    case RADIO_TYPE_Pelko:
    case RADIO_TYPE_Pelko3:
    case RADIO_TYPE_PelkoG:
    case RADIO_TYPE_PelkoL:
        if (radioVersionNum == RADIO_V213)
            *common |= RADIO_LONGLINK1;
        *common |= GetRadioModulationSchemeFeature() ? (uint32_t)RADIO_Pelko_TRANS | nusk : (uint32_t)RADIO_Pelko_TRANS;
        break;
    default:
        break;
    }
}

/* ---------------- channel frame ---------------- */

int BuildRadioChannelFrame(const RadioMsg *radio, char out[32])
{
    // The seven frequency bytes carry no zero of their own, so they are copied and ended here for
    // the %s below.
    char freq[8];
    memcpy(freq, radio->frequency_buf, 7);
    freq[7] = '\0';
    // The XOR starts with the 'A' and covers frequency, work mode, protocol and power, but not
    // "$$0000". Frequency "4631250" with '0', '2', '0' gives 0x44, so the frame is
    // "$$0000A4631250020*44", 20 characters.
    uint8_t x = 'A';
    for (int i = 0; i < 7; i++)
        x ^= (uint8_t)freq[i];
    x ^= radio->Workmode ^ radio->Protocol ^ radio->RadioPower;
    int n = snprintf(out, 32, "$$0000A%s%c%c%c*%02X", freq, radio->Workmode, radio->Protocol, radio->RadioPower, x);
    // snprintf returns the length it wanted, so a cut text is reported as the 31 characters that
    // out really holds.
    return n < 32 ? n : 31;
}

void SendConfig2Radio(void)
{
    // The power comes first, since this call waits for the radio; a frame written earlier could
    // meet a radio that is not ready to receive it.
    radio_calls.radio_ctrl(1);
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    char frame[32];
    int n = BuildRadioChannelFrame(&radio, frame);
    radio_calls.write_uart2((const uint8_t *)frame, (unsigned)n);
    plat_sleep_ms(100);
}

/* ---------------- line handler ---------------- */

namespace {

// One received line: its bytes and the search in them.
struct Line {
    // Not const, because identify_panel and radio_level change the line in place. It points into
    // the assembler's buffer and is valid only until HandleRadioMsg returns.
    char *p;
    int len;
    // Frames can hold zero bytes in their data, where strstr would stop; memmem searches the whole
    // length.
    const char *find(const char *text) const
    {
        return (const char *)memmem(p, (size_t)len, text, strlen(text));
    }
    bool has(const char *text) const { return find(text) != NULL; }
    // Bytes from at to the end of the line, the line end included; the frame checks and the
    // forwarding use this as the available length.
    int from(const char *at) const { return len - (int)(at - p); }
};

// Compares the six characters of a version text with a level "Vx.y.z".
int level_cmp(const char *ver, const char *level)
{
    // The comparison goes character by character, so it orders versions correctly while each part
    // is one digit: "V2.1.0" is above "V2.0.7" because '1' is above '0'.
    return strncmp(ver, level, 6);
}

void identify_panel(const Line &l, const char *at)
{
    // Skips the 8 characters of "VERSION:". The rest of the line may be shorter than a version, so
    // each use below is limited by rest.
    char *v = (char *)at + 8;
    int rest = l.from(v);
    a2A_func(v, rest < 6 ? rest : 6);
    char text[SWV_MAX_L];
    memset(text, 0, sizeof(text));
    memcpy(text, v, rest < SWV_MAX_L - 1 ? rest : SWV_MAX_L - 1);
    SetReceiverConfigParaToShareMemory(ENTRY_DPV, text);
    SetDevLcd(LCD_DETECTED);
    M925ToDisplayInfo();
    plat_sleep_ms(200);
    // With the panel known, UART2 is switched to the radio and the radio is powered and asked for
    // its data. The answers return later as lines of their own, handled by radio_level and
    // radio_model.
    radio_calls.uart2_ctrl(UART2_RADIO, -1);
    radio_calls.radio_pin(1);
    plat_sleep_ms(20);
    uart2_text(kPollInfo);
    plat_sleep_ms(20);
    uart2_text(kPollOutputUpper);
}

void radio_level(const Line &l, const char *at)
{
    if (RadioUpdateStatus == RADIO_UPDATING)
        RadioUpdateStatus = RADIO_UPDATE_SUCCESS;
    // The colon is overwritten to form the text without another buffer: "Version:2.0.7" gives
    // "V2.0.7". Later steps for this line, the bridge included, see the changed byte.
    char *v = (char *)at + 7; // the colon
    *v = 'V';
    int rest = l.from(v);
    memset(radio_version_text, 0, sizeof(radio_version_text));
    memcpy(radio_version_text, v, rest < 6 ? rest : 6);
    if (level_cmp(radio_version_text, "V2.0.5") < 0) {
        SetRadioModulationSchemeFeature(0);
        SetRadioRelayFeature(0);
        return;
    }
    // The levels build on each other. V2.0.6 turns on the relay feature alone and stays at
    // RADIO_V205, V2.1.0 has both features at RADIO_V207, and V2.1.3 raises the number to
    // RADIO_V213.
    radioVersionNum = RADIO_V205;
    SetRadioRelayFeature(1);
    if (level_cmp(radio_version_text, "V2.0.7") < 0) {
        SetRadioModulationSchemeFeature(0);
        return;
    }
    SetRadioModulationSchemeFeature(1);
    radioVersionNum = RADIO_V207;
    if (level_cmp(radio_version_text, "V2.1.3") >= 0)
        radioVersionNum = RADIO_V213;
}

void radio_model(const Line &l)
{
    const char *model = NULL;
    int type = -1;
    // "Pelko" is part of the longer names, so those are tested first and the plain name is what
    // remains. PelkoE shares the type of PelkoG and differs only in its text.
    if (l.has("Pelko")) {
        if (l.has("PelkoG"))
            type = RADIO_TYPE_PelkoG, model = "(PelkoG)";
        else if (l.has("PelkoE"))
            type = RADIO_TYPE_PelkoG, model = "(PelkoE)";
        else if (l.has("Pelko3"))
            type = RADIO_TYPE_Pelko3, model = "(Pelko3)";
        else if (l.has("PelkoL"))
            type = RADIO_TYPE_PelkoL, model = "(PelkoL)";
        else
            type = RADIO_TYPE_Pelko, model = "(Pelko)";
    } else if (l.has("Nusk")) {
        if (l.has("NuskG"))
            type = RADIO_TYPE_NuskG, model = "(NuskG)";
        else
            type = RADIO_TYPE_Nusk, model = "(Nusk)";
    }
    // The model is appended to the level that radio_level stored, giving for example
    // "V2.1.3(PelkoG)". An unknown name leaves the stored type and the text alone, but the radio
    // still counts as detected below.
    if (model != NULL) {
        SetRadioType((uint8_t)type);
        size_t used = strlen(radio_version_text);
        snprintf(radio_version_text + used, sizeof(radio_version_text) - used, "%s", model);
    }
    char text[SWV_MAX_L];
    memset(text, 0, sizeof(text));
    snprintf(text, sizeof(text), "%s", radio_version_text);
    SetReceiverConfigParaToShareMemory(ENTRY_RDV, text);
    // The radio's power as the configuration has it.
    radio_calls.radio_ctrl(GetRadio_Enable() != 0 ? 1 : 0);
    // Radio_Read_Pass polls only in the Radio_EXIST state, so this ends the polling, and UART2 can
    // go back to the panel.
    SetDevRadio(Radio_DETECTED);
    radio_calls.uart2_ctrl(UART2_OLED, -1);
}

void update_handshake(const Line &l)
{
    // In this handler 2 goes with a radio's update and 1 with the panel's; other values ignore the
    // handshake.
    const int flag = UartCom1.lemo_updata_flag;
    if (flag == 2) {
        // The id is searched after the first 5 bytes. A shorter line gives an empty range, and
        // like an answer with none of the tested ids it ends as UPDATE_Pelko_L.
        Line id = {l.p + 5, l.len > 5 ? l.len - 5 : 0};
        if (id.has(Nusk_ID))
            start_flag = UPDATE_Nusk;
        else if (id.has(Pelko_ID))
            start_flag = UPDATE_Pelko;
        else if (id.has(Nusk_ID_GD))
            start_flag = UPDATE_Nusk_GD;
        else if (id.has(Pelko_ID_GD) || id.has(PelkoE_ID))
            start_flag = UPDATE_Pelko_GD;
        else if (id.has(Pelko3_ID))
            start_flag = UPDATE_Pelko3;
        else
            start_flag = UPDATE_Pelko_L;
    } else if (flag == 1) {
        // The panel transfer holds UART2's write lock while it waits for this.
        static const uint8_t at[9] = {'$', '$', 'A', 'T', 0x18, 0x00, 0x0D, 0x0D, 0x0A};
        radio_calls.write_uart2_nolock(at, sizeof(at));
    }
}

// The update answers; true when the line has been copied to the maintenance
// port already.
bool update_answers(const Line &l)
{
    const int flag = UartCom1.lemo_updata_flag;
    bool copied = false;
    if (flag == 1 && l.has("$$AT"))
        start_flag = UPDATE_Bresk_LCD;
    if (const char *sx = l.find("$$SX")) {
        if (flag == 1) {
            // The value fills bytes 6 to 9, so 10 bytes are needed. It is copied with memcpy
            // because its address need not be aligned: 05 00 00 00 gives 5.
            if (l.from(sx) >= 10) {
                int32_t v;
                memcpy(&v, sx + 6, 4); // little-endian, as the receiver
                ack_update = v;
            } else {
                printf("radio: short update answer dropped\r\n");
            }
        } else if (flag == 2) {
            ack_update = 0;
        }
    }
    if (l.has("$$SC")) {
        if (flag == 1 || flag == 2)
            finish = 1;
        if (UartCom1.lemo_to_uart2) {
            // The device's own line goes to the PC tool before the closing frame. Setting copied
            // stops the last step of HandleRadioMsg from sending the same line twice.
            radio_calls.write_com1((const uint8_t *)l.p, (unsigned)l.len);
            copied = true;
        }
        radio_calls.write_com1(kUpdateDone, sizeof(kUpdateDone));
        radio_calls.uart2_ctrl(UART2_OLED, 0);
        printf("*********screen update success******\r\r\n");
    }
    return copied;
}

void read_settings(RadioMsg *r)
{
    memset(r, 0, sizeof(*r));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, r);
}

// Back to the panel unless the PC tool talks to the radio.
void release_uart2(void)
{
    // While the waiter is 4, UART2 must stay where it is, or the PC tool would lose its connection
    // to the radio.
    if (bt_to_radio_wait_ans != 4)
        radio_calls.uart2_ctrl(UART2_OLED, -1);
}

void to_controller(const Line &l, const char *at)
{
    radio_calls.send_bt((uint8_t *)at, l.from(at));
}

void become_base(void)
{
    uint8_t mode = STATION_MODE;
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &mode);
    // A pending relay request is used up here by the change to 2, and relay_mode_ctrl takes over;
    // the board's logs and both saves below are then skipped.
    if (relay_flag == 1) {
        relay_flag = 2;
        relay_mode_ctrl(1);
        return;
    }
    set_radio_trans();
    for (const char *c : radio_base_logs)
        radio_calls.write_board(c, (unsigned)strlen(c));
    // The board saves after its logs are set, so the save holds them.
    radio_calls.board_save();
    radio_calls.save_config();
}

void radio_confirmed(const Line &l, const char *at)
{
    // Runs for a $$SR frame that passed its check. UART2 is released before the waiter is served,
    // since a waiting panel is reached over the same port. With a waiter of 0 or 4 nothing is
    // passed on.
    radio_$$00_timer = 0;
    radio_calls.send_event(EVENT_ID_RADIO, 4, 0);
    release_uart2();
    if (bt_to_radio_wait_ans == 1) {
        bt_to_radio_wait_ans = 0;
        to_controller(l, at);
        radio_calls.send_event(EVENT_ID_RADIO, 1, 0);
    } else if (bt_to_radio_wait_ans == 2) {
        bt_to_radio_wait_ans = 0;
        // UART2 was just switched to the panel, so this write reaches the panel and not the radio;
        // the pause lets the switch settle first.
        plat_sleep_ms(100);
        radio_calls.write_uart2((const uint8_t *)at, (unsigned)l.from(at));
        radio_calls.send_event(EVENT_ID_RADIO, 1, 0);
        RadioMsg r;
        // These are the settings the "$$0000" branch stored before it forwarded the request, so
        // the work mode is the one now confirmed.
        read_settings(&r);
        if (r.Workmode == '0')
            become_base();
        else if (r.Workmode == '1')
            PostMonitorOperate(ENTRY_RADIO_OP);
    }
}

// A request of the panel forwarded to the radio.
void forward_to_radio(const Line &l, const char *at)
{
    // The switch and the power must come before the write, or the frame would go to the panel or
    // to a radio without power.
    radio_calls.uart2_ctrl(UART2_RADIO, -1);
    radio_calls.radio_ctrl(1);
    radio_calls.write_uart2((const uint8_t *)at, (unsigned)l.from(at));
}

// Frequency, work mode, protocol and power from bytes 6..15 of a frame.
void take_settings(const char *at, bool save)
{
    RadioMsg r;
    // The stored settings are read first so that fields the frame does not carry keep their
    // values. The caller must have checked the frame, since bytes up to 15 are read without a
    // length test.
    read_settings(&r);
    memcpy(r.frequency_buf, at + 6, 7);
    r.Workmode = (uint8_t)at[13];
    r.Protocol = (uint8_t)at[14];
    r.RadioPower = (uint8_t)at[15];
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);
    if (save)
        radio_calls.save_config();
}

void radio_frames(const Line &l)
{
    const char *at;
    // Only the first kind found is handled, in the order of these tests, even if a line holds
    // several frames.
    if ((at = l.find("$$0000")) != NULL) {
        if (!DecodeRadioMessage(at, l.from(at), MSG_$$_00)) {
            printf("radio: short channel frame dropped\r\n");
            return;
        }
        RadioMsg r;
        read_settings(&r);
        bt_to_radio_wait_ans = 2;
        // The 'A' at byte 6 moves the settings one place on from those in take_settings: frequency
        // at 7 to 13, then work mode, protocol and power at 14, 15 and 16.
        memcpy(r.frequency_buf, at + 7, 7);
        r.Workmode = (uint8_t)at[14];
        r.Protocol = (uint8_t)at[15];
        r.RadioPower = (uint8_t)at[16];
        SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);
        forward_to_radio(l, at);
    } else if ((at = l.find("$$SR")) != NULL) {
        if (DecodeRadioMessage(at, l.from(at), MSG_$$_SR))
            radio_confirmed(l, at);
    } else if ((at = l.find("$$RS")) != NULL) {
        if (!DecodeRadioMessage(at, l.from(at), MSG_$$_RS))
            return;
        // Byte 4 tells the direction: 0x1B is a request to pass on to the radio, 0xB1 is the
        // radio's answer.
        const uint8_t cmd = (uint8_t)at[4];
        if (cmd == 0x1B) {
            bt_to_radio_wait_ans = 2;
            forward_to_radio(l, at);
        } else if (cmd == 0xB1) {
            release_uart2();
            if (bt_to_radio_wait_ans == 1) {
                bt_to_radio_wait_ans = 0;
                to_controller(l, at);
            } else if (bt_to_radio_wait_ans == 2) {
                // The check only proves that the announced data are present. Frequency and
                // protocol take 7 + 1 bytes, so fewer than 8 would make the copy below read past
                // them.
                if ((uint8_t)at[5] < 8) {
                    printf("radio: short settings answer dropped\r\n");
                    return;
                }
                RadioMsg r;
                read_settings(&r);
                memcpy(r.frequency_buf, at + 6, 7);
                r.Protocol = (uint8_t)at[13];
                SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);
            }
        }
    } else if ((at = l.find("$$SW")) != NULL) {
        if (!DecodeRadioMessage(at, l.from(at), MSG_$$_SW))
            return;
        // Settings are stored before the frame is passed on, so a controller that reacts to it
        // finds the new values.
        take_settings(at, true);
        release_uart2();
        if (bt_to_radio_wait_ans == 1) {
            bt_to_radio_wait_ans = 0;
            to_controller(l, at);
        }
    } else if ((at = l.find("$$RI")) != NULL) {
        if (DecodeRadioMessage(at, l.from(at), MSG_$$_RI))
            take_settings(at, true);
    }
}

} // namespace

void HandleRadioMsg(char *pBuf, int nread)
{
    // The steps below run in order for each line, and the first may rewrite bytes that the later
    // ones read. Identification takes at most one branch, while the other steps look at the line
    // whatever that branch was.
    if (pBuf == NULL || nread <= 0)
        return;
    Line l = {pBuf, nread};
    const char *at;

    // 1. Identification and the update handshake.
    if (DevCheckLcd() == LCD_EXIST && (at = l.find("VERSION:")) != NULL) {
        // The search respects case: "VERSION:" comes from the panel, "Version:" from the radio.
        identify_panel(l, at);
    } else if (l.has("Boot_Version:")) {
        // the boot loader's level: nothing to identify
    } else if (DevCheckRadio() != 0 && (at = l.find("Version:")) != NULL) {
        // "Boot_Version:" contains "Version:" too, so the empty branch above has to be tested
        // first. Any non-zero radio state is accepted, which lets a radio already identified
        // report its level again after an update.
        radio_level(l, at);
    } else if (DevCheckRadio() == Radio_EXIST && l.has("Board Type:")) {
        radio_model(l);
    } else if (l.has("$$SS")) {
        update_handshake(l);
    }

    // 2. Update answers.
    bool copied = update_answers(l);

    // 3. The panel's text commands.
    radio_calls.handle_panel(pBuf, nread);

    // 4. Radio frames.
    radio_frames(l);

    // 5. The bridge to the maintenance port.
    if (UartCom1.lemo_to_uart2 && !copied)
        radio_calls.write_com1((const uint8_t *)pBuf, (unsigned)nread);
}

/* ---------------- line assembler and reader ---------------- */

void Radio_Assemble_Byte(RadioLineAssembler *a, uint8_t ch)
{
    a->buf[a->len++] = (char)ch;
    // Only CR followed by LF ends a line; a lone LF stays in it, so such a byte inside a frame's
    // data does not cut the frame.
    if (ch == '\n' && a->len >= 2 && a->buf[a->len - 2] == '\r') {
        int start = 0;
        while (start < a->len && a->buf[start] == '\0')
            start++;
        // There is room for this zero: len is at most RADIO_LINE_MAX here and the buffer has one
        // byte more.
        a->buf[a->len] = '\0';
        HandleRadioMsg(a->buf + start, a->len - start);
        // Reset only after the handler returns, as the handler works directly in this buffer.
        a->len = 0;
        return;
    }
    // A line of exactly 2048 bytes with its CR LF was already handled above. A longer one loses
    // these bytes, and what follows starts a new line.
    if (a->len >= RADIO_LINE_MAX) {
        printf("radio: line of %d bytes without its end dropped\r\n", a->len);
        a->len = 0;
    }
}

int Radio_Handle_Pass(pUartInfo pUart, RadioLineAssembler *a)
{
    // The overrun count last seen must survive between calls for a new loss to show. It is shared
    // by all callers, so only one thread may run this function.
    static uint32_t seen_overruns;
    uint8_t ch;
    int gap = 0;
    int got = Uart_ring_take_byte(pUart, &ch, &seen_overruns, &gap);
    // A line joined across lost bytes could look complete, so the part collected so far is thrown
    // away and this byte starts afresh.
    if (gap)
        a->len = 0; // bytes were lost before this one
    if (got)
        Radio_Assemble_Byte(a, ch);
    return got;
}

void *Radio_Handle_Thread(void *arg)
{
    pUartInfo pUart = arg != NULL ? (pUartInfo)arg : &Uart2Info;
    // Static storage keeps the 2 KB buffer off the thread's stack and starts len at 0.
    static RadioLineAssembler a;
    for (;;) {
        // Sleeps only when the ring is empty, so waiting bytes are taken without a pause between
        // them.
        if (!Radio_Handle_Pass(pUart, &a))
            plat_sleep_ms(1);
    }
    return NULL;
}

int Radio_Read_Pass(void)
{
    int n = Read_UartPort(&Uart2Info);
    // Both conditions are needed: the radio is not identified yet, and UART2 is switched to it, so
    // the poll texts do not reach the panel. The answers arrive through a later read.
    if (DevCheckRadio() == Radio_EXIST && get_Uart2_state() == UART2_RADIO) {
        uart2_text(kPollInfo);
        plat_sleep_ms(20);
        uart2_text(kPollOutput);
        plat_sleep_ms(20);
    }
    return n;
}

void *Radio_Read_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "Radio_Read_Thread", (long)syscall(SYS_gettid));
    for (;;) {
        if (Radio_Read_Pass() < 0)
            plat_sleep_ms(500); // the port is not open
    }
    return NULL;
}
