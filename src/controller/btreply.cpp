// Replies to the controller: model features (1329), component versions (1501),
// the "$$SI" identity reply and the NTRIP source table (318); the dotted-address
// parser and the XOR checks of the controller link.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "util/common.h"
#include "util/debug.h"
#include "board/decode.h"
#include "core/device.h"
#include "tilt/laser.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "net/ntripclient.h"

[[maybe_unused]] static const debug_level debug = DEBUG_LEVEL_ERR;

// build_cmpversion_msg takes the first nine characters of this name and computes the code from the
// eight after the V. A version text of another length needs both of those numbers adjusted.
#define PROGRAM_VERSION_FILE "V1.1.8.12.bin"

/* ---------------- XOR checks ---------------- */

char Xor(const char *buf, int len)
{
    // Starts at zero, so an empty range gives 0. The unsigned accumulator keeps sign extension of
    // char out of the calculation; for example 'S' and 'I' give 0x53 ^ 0x49 = 0x1A.
    uint8_t x = 0;
    for (int i = 0; i < len; i++)
        x ^= (uint8_t)buf[i];
    return (char)x;
}

char XORCheckSum(const char *inbuf, int num)
{
    return Xor(inbuf, num);
}

/* ---------------- model features ---------------- */

typedef enum {
    // These numbers are sent as the type of each record, so an existing value must not be
    // renumbered. An id added here also needs a row in model_features to be sent and one in
    // featuresname_list to be printed with a name.
    FEA_RTK_BASE = 4,
    FEA_RTK_ROVER = 5,
    FEA_RADIO = 10,
    FEA_GPRS = 11,
    FEA_EXT_COM = 12,
    FEA_BLUETOOTH = 13,
    FEA_WIFI = 14,
    FEA_PPP = 19,
    FEA_INS = 22,
    FEA_ANT = 28,
    FEA_TILT = 29,
    FEA_EXT_RADIO = 30,
    FEA_BASEMOVED_ALARM = 31,
    FEA_BLUETOOTH_UPDATE = 32,
    FEA_REC_AUTO_START = 33,
    FEA_RADIO_GPRS = 34,
    FEA_NAMED_SERIAL = 35,
    FEA_SIM_DETECT = 36,
    FEA_RTCMFORWARD = 37,
    FEA_KeyValue = 38,
    FEA_RADIO_VER = 39,
    FEA_LASER_RTK = 40,
    FEA_STATIC = 41,
    FEA_BAT_NUM = 42,
    FEA_INS_FAST_INIT = 43,
    FEA_RADIO_CONFIG_DISABLE = 44,
    FEA_UART_UPDATE = 45,
    FEA_INSRTK_SUPPORT_MAXFREQ = 49,
    FEA_M925_REMOVE_SUPPORT = 50,
    FEA_IONOSPHERIC_PARAMETER = 52,
    FEA_RADIO_REPEAT = 53,
    FEA_LASER_RANGING = 55,
    FEA_RADIO_TYPE = 58,
    FEA_LASER_PARA_CALIBRATION = 59,
    FEA_LASER_INIT = 60,
    FEA_GNSS_PPP = 61,
    FEA_UPGRADE_PUSH = 62,
    FEA_GNSS_SBAS = 63,
    FEA_RADIO_PROTOCOL_COMMON = 65,
    FEA_RADIO_PROTOCOL_CUSTOM = 66,
    FEA_LASER_RANGING_CAPABILITY = 68,
    FEA_RTK_FIX_MODE = 70,
    FEA_LASER_MULTI_MEASURE = 71,
    FEA_NMEA_CUSTOMIZED = 72,
    FEA_NMEA_CUSTOMIZED_RSV = 73,
    FEA_RADIO_CONFIG_IMPROVE = 75,
} modelfeature;

// Values for the status half of a record. Many features send a plain 0 or 1; the larger numbers
// qualify a feature, as FEA_STS_INS_4_0 does for the INS record.
typedef enum {
    FEA_STS_UNAUTH = 0,
    FEA_STS_AUTHORIZED = 1,
    FEA_STS_INIT_FAILED = 2,
    FEA_STS_ALL = 3,
    FEA_STS_SINGLE_ANT = 25,
    FEA_STS_DUAL_ANT = 26,
    FEA_STS_PPP_LBAND = 35,
    FEA_STS_PPP_RTCM3 = 36,
    FEA_STS_PPP_QXWZ = 37,
    FEA_STS_PPP_BDS = 38,
    FEA_STS_BTUPDATA = 101,
    FEA_STS_INS_3_5 = 103,
    FEA_STS_INS_4_0 = 104,
    FEA_STS_INS_5_0 = 105,
    FEA_STS_INS_7_0 = 107,
} FEA_TYPE_STATUS;

#pragma pack(push, 1)
// One record as it lies in the frame: four bytes, type before status. EncodeM905B copies the array
// out in one piece, so member order, widths and packing are all part of the message layout.
typedef struct {
    uint16_t type;
    uint16_t status;
} fea_type_t;
#pragma pack(pop)

// Used only for the console listing; nothing from this table enters the message. It may hold ids
// that modelfeature does not define.
static const struct {
    uint8_t id;
    const char *name;
} featuresname_list[] = {
    {4, "RTK-BASE"}, {5, "RTK-ROVER"}, {10, "RADIO"}, {11, "NET"}, {12, "COM1"}, {13, "BLUETOOTH"},
    {14, "WIFI"}, {19, "PPP"}, {22, "INS"}, {28, "ANTENNA"}, {29, "TILT_COMP"}, {30, "EXT_RADIO"},
    {31, "BASE_MOVED_ALARM"}, {32, "BT_UPDATE"}, {33, "AUTO_START"}, {34, "INDEP_RADIO_GPRS_COM"},
    {35, "NAMED_SERIAL"}, {36, "CHECK_SIM"}, {38, "MAP_STRUCT"}, {39, "RADIO_ONLY_TRANS"},
    {40, "LASER_RTK"}, {41, "STATIC_SAVE"}, {42, "BATTERY_COUNT"}, {43, "INSRTK_FAST_INIT"},
    {44, "RADIO_POWER_CONFIG_DIS"}, {45, "UART_UPDATE"}, {46, "JM_MODE_SUPPORT"}, {47, "JM_MODE"},
    {48, "SMARTBASE"}, {49, "INSRTK_SUPPORT_MAXFREQ"}, {50, "FEA_M925_REMOVE_SUPPORT"},
    {52, "IONOSPHERIC_PARAMETER"}, {53, "FEA_RADIO_REPEAT"}, {55, "FEA_LASER_RANGING"},
    {58, "FEA_RADIO_TYPE"}, {59, "FEA_LASER_PARA_CALIBRATION"}, {60, "FEA_LASER_INIT"},
    {61, "FEA_GNSS_PPP"}, {62, "FEA_UPGRADE_PUSH"}, {63, "FEA_GNSS_SBAS"},
    {65, "FEA_RADIO_PROTOCOL_COMMON"}, {66, "FEA_RADIO_PROTOCOL_CUSTOM"},
    {68, "FEA_LASER_RANGING_CAPABILITY"}, {70, "FEA_RTK_FIX_MODE"}, {71, "FEA_LASER_MULTI_MEASURE"},
    {72, "FEA_NMEA_CUSTOMIZED"}, {73, "FEA_NMEA_CUSTOMIZED_RSV"}, {75, "FEA_RADIO_CONFIG_IMPROVE"},
};

static const char *featuresname(unsigned id)
{
    for (const auto &f : featuresname_list)
        if (f.id == id)
            return f.name;
    // An id without a name yields an empty text rather than NULL, which keeps the %s of the
    // listing valid.
    return "";
}

// Reduces any nonzero answer to 1, such as the 2 that DevCheckRadio can return. A bool also fits
// the braced uint16_t member without the cast a wider integer would need.
static bool nz(unsigned v)
{
    return v != 0;
}

// The feature records in the order sent; the number written.
static int model_features(fea_type_t *rec)
{
    int t = GetRadioType();
    int v = Get_OEM_Version_Flag();
    // Filled as 32-bit values, but a record's status has 16 bits, so only the low half of each is
    // sent.
    uint32_t common = 0, custom = 0;
    GetRadioProtocolFeature(&common, &custom);
    // Zero is kept for units without a laser: when a laser is present and its version reads 0, 1
    // is sent instead.
    unsigned laser_cap = 0;
    if (DevCheckLaser()) {
        laser_cap = GetLaserVersion(1);
        if (laser_cap == 0)
            laser_cap = 1;
    }
    // The rows go out in this order, which is not sorted by id. Several depend on the OEM version
    // flag v: with v = 5 the PPP row is 1, the SBAS row 0 and the fix mode 3, while v = 10 gives
    // 1, 1 and 7.
    const fea_type_t list[] = {
        {FEA_RTK_BASE, nz(DevCheckBase())},
        {FEA_RTK_ROVER, 1},
        {FEA_RADIO, nz(DevCheckRadio())},
        {FEA_GPRS, nz(DevCheckNet())},
        {FEA_EXT_COM, 0},
        {FEA_BLUETOOTH, 1},
        {FEA_WIFI, nz(DevCheckWIFI())},
        {FEA_PPP, FEA_STS_PPP_BDS},
        {FEA_INS, (uint16_t)(DevCheckIns() == 1 ? FEA_STS_INS_4_0 : 0)},
        {FEA_ANT, 1},
        {FEA_TILT, 0},
        {FEA_EXT_RADIO, nz(DevCheckExtermal_radio())},
        {FEA_BASEMOVED_ALARM, 1},
        {FEA_REC_AUTO_START, 1},
        {FEA_RADIO_GPRS, 1},
        {FEA_NAMED_SERIAL, 1},
        {FEA_SIM_DETECT, nz(DevCheckNet())},
        {FEA_KeyValue, 0},
        {FEA_RADIO_VER, t >= 2 && t <= 5},
        {FEA_BLUETOOTH_UPDATE, FEA_STS_BTUPDATA},
        {FEA_LASER_RTK, nz(DevCheckLaser())},
        {FEA_STATIC, nz(DevCheckStatic())},
        {FEA_BAT_NUM, DevCheckBat_num()},
        {FEA_INS_FAST_INIT, nz(DevCheckFast_init())},
        {FEA_RADIO_CONFIG_DISABLE, 0},
        {FEA_UART_UPDATE, FEA_STS_BTUPDATA},
        {FEA_INSRTK_SUPPORT_MAXFREQ, 10},
        {FEA_M925_REMOVE_SUPPORT, v == 0 || v > 2},
        {FEA_IONOSPHERIC_PARAMETER, v > 1},
        {FEA_RADIO_REPEAT, GetRadioRelayFeature()},
        {FEA_LASER_RANGING, (uint16_t)(DevCheckLaser() ? FEA_STS_BTUPDATA : 0)},
        {FEA_RADIO_TYPE, GetRadioType() == 1},
        {FEA_LASER_PARA_CALIBRATION, nz(DevCheckLaser())},
        {FEA_LASER_INIT, nz(DevCheckLaser())},
        {FEA_GNSS_PPP, v > 4},
        {FEA_UPGRADE_PUSH, 1},
        {FEA_GNSS_SBAS, v > 5},
        {FEA_RADIO_PROTOCOL_COMMON, (uint16_t)common},
        {FEA_RADIO_PROTOCOL_CUSTOM, (uint16_t)custom},
        {FEA_LASER_RANGING_CAPABILITY, (uint16_t)laser_cap},
        {FEA_RTK_FIX_MODE, (uint16_t)(v > 9 ? 7 : 3)},
        {FEA_LASER_MULTI_MEASURE, 0},
        {FEA_NMEA_CUSTOMIZED, 7},
        {FEA_NMEA_CUSTOMIZED_RSV, 0},
        {FEA_RADIO_CONFIG_IMPROVE, !(t == 0 || t == 1 || t == 6)},
    };
    int k = (int)(sizeof(list) / sizeof(list[0]));
    // Copies all rows without knowing the size of rec, so the caller has to provide the room;
    // EncodeM905B offers 2048 / 4 = 512 records.
    memcpy(rec, list, sizeof(list));
    return k;
}

// Builds message 1329 in pSendBuf and returns the length to send. The listing on the console
// appears only when send_com1 is 1 and does not alter the message.
int EncodeM905B(char *pSendBuf, int send_com1)
{
    uint8_t *out = (uint8_t *)pSendBuf;
    fea_type_t rec[2048 / sizeof(fea_type_t)];
    memset(rec, 0, sizeof(rec));
    int k = model_features(rec);
    if (send_com1 == 1) {
        printf("-----------------modelfeature-------------------------%d\r\n", k);
        for (int i = 0; i < k; i++)
            printf("%03d:%-30s%3d\r\n", rec[i].type, featuresname(rec[i].type), rec[i].status);
        printf("-----------------modelfeature-------------------------\r\n");
    }
    if (4 * k > 2048) {
        printf("size of features is short!!!!\r\n");
        return 0;
    }
    // The payload is a 32-bit record count followed by the records; the 45 rows of the present
    // list make 4 + 4 * 45 = 184 bytes.
    uint16_t plen = (uint16_t)(4 + 4 * k);
    ReceiverFrameHeader(out, MODEL_FEATURE_MSG_ID, plen);
    out[26] = 1;
    uint32_t kk = (uint32_t)k;
    // Copied bytewise, since the position in a caller's byte buffer need not be aligned for a
    // 32-bit store.
    memcpy(out + 28, &kk, 4);
    memcpy(out + 32, rec, (size_t)(4 * k));
    // Sealing comes last, once header, count and records are all in place.
    return ReceiverFrameSeal(out, plen);
}

// Both replies are built at their first request and then repeated from here. A later change of the
// device data shows in them only after reply_caches_reset.
static uint8_t feature_cache[1024];
static int feature_cache_len;
static char si_cache[256];
static int si_cache_len;

void reply_caches_reset(void)
{
    // Clearing the length or the first byte alone would already force a rebuild, because the
    // senders test both.
    memset(feature_cache, 0, sizeof(feature_cache));
    feature_cache_len = 0;
    memset(si_cache, 0, sizeof(si_cache));
    si_cache_len = 0;
}

// Sends the cached message five times with a 10 ms pause after each, so a call holds its caller
// for at least about 50 ms.
void send_modelfeature(void)
{
    if (feature_cache[0] == 0 || feature_cache_len == 0)
        feature_cache_len = EncodeM905B((char *)feature_cache, 0);
    for (int i = 0; i < 5; i++) {
        SendMsg2BT(feature_cache, feature_cache_len);
        plat_sleep_ms(10);
    }
}

/* ---------------- component versions ---------------- */

char *delchar(char *str, char c)
{
    if (str == NULL)
        return NULL;
    char *w = str;
    for (char *r = str; *r; r++)
        if (*r != c)
            *w++ = *r;
    *w = 0;
    return str;
}

// Turns a version text into a number in one of two ways, chosen by a leading 'V'. Only the 'V'
// form uses n, the count of characters read after that letter. NULL and texts that do not fit the
// second form give 0.
unsigned get_vercode_1(const char *buf, int n)
{
    char s[32];
    memset(s, 0, sizeof(s));
    if (buf == NULL)
        return 0;
    if (buf[0] == 'V') {
        // The limit of 30 leaves the zeroed 32-byte buffer terminated. A negative n copies nothing
        // and ends as 0.
        if (n > 30)
            n = 30;
        strncpy(s, buf + 1, (size_t)(n > 0 ? n : 0));
        delchar(s, '.');
        if (strlen(s) == 3)
            strcat(s, "00");
        return (unsigned)strtoul(s, NULL, 10);
    }
    strncpy(s, buf, 3);
    // A text shorter than three characters stops here, before buf[3] is read; a text ending at
    // buf[3] is turned away in the loop before buf[4] is.
    if (strlen(s) < 3)
        return 0;
    // Each of the next two characters becomes two decimal digits, letters counting from A = 10.
    // "100B3" yields "100", "11", "03" and the closing "00", hence 100110300. Lower-case letters
    // are not accepted.
    for (int i = 3; i < 5; i++) {
        char c = buf[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'Z')
            v = c - 'A' + 10;
        else
            return 0;
        char two[3];
        snprintf(two, sizeof(two), "%02d", v);
        strcat(s, two);
    }
    strcat(s, "00");
    return (unsigned)strtoul(s, NULL, 10);
}

int encode_cmpversion(void *buf, unsigned Pid, unsigned VersionCode, unsigned VersionLen, const char *VersionStr)
{
    uint8_t *p = (uint8_t *)buf;
    uint16_t pid = (uint16_t)Pid, len = (uint16_t)VersionLen;
    uint32_t code = VersionCode;
    memcpy(p, &pid, 2);
    memcpy(p + 2, &code, 4);
    memcpy(p + 6, &len, 2);
    memcpy(p + 8, VersionStr, VersionLen);
    return 8 + (int)VersionLen;
}

uint32_t uhf_pid; // the radio's component id, set when message 1501 is built

static unsigned radio_pid(int type)
{
    // The ids do not rise with the type: 6 maps to 3004, between the ids of types 2 and 4.
    switch (type) {
    case 0: return 3002;
    case 2: return 3003;
    case 3: return 3008;
    case 4: return 3005;
    case 5: return 3006;
    case 6: return 3004;
    // A type not listed, 1 among them, keeps the id already stored, which is 0 until a listed type
    // has been seen.
    default: return uhf_pid;
    }
}

// Version texts are read NUL-terminated within their 64-byte members, so the
// five records (at most 29 + 2 * 71 + 2 * 16 + 18 + 4 bytes) fit the frame.
static unsigned text_len(const char *s)
{
    // The limit is one less than the member size because the radio text is read from rdv + 1,
    // where only that many bytes remain.
    return (unsigned)strnlen(s, SWV_MAX_L - 1);
}

// Builds message 1501 and returns its sealed length. The buffer must hold at least 256 bytes, as
// that many are cleared. The product, GNSS and OS records are always present; radio and panel
// records follow only when their check returns 2.
int build_cmpversion_msg(uint8_t *buf, int print_com1)
{
    char prog_v[16];
    snprintf(prog_v, sizeof(prog_v), "%.9s", PROGRAM_VERSION_FILE); // "V1.1.8.12"
    // The product and OS records carry the text without its V, while the code is computed from
    // prog_v, since the V selects the conversion in get_vercode_1.
    const char *prog = prog_v + 1;
    unsigned prog_code = get_vercode_1(prog_v, 8);
    char rtk[SWV_MAX_L], rdv[SWV_MAX_L], dpv[SWV_MAX_L];
    memset(rtk, 0, sizeof(rtk));
    memset(rdv, 0, sizeof(rdv));
    memset(dpv, 0, sizeof(dpv));
    GetReceiverConfigParaFromShareMemory(ENTRY_RTKV, rtk);
    unsigned gnss_pid = IsBdsDevice() ? 1042 : 1040;
    unsigned gnss_code = get_vercode_1(rtk, 5);
    // With the present version text the code is 11812, and an OMRIK_DEV unit reports 118120 for
    // the OS.
    unsigned os_code = prog_code * (DevTypeNum == OMRIK_DEV ? 10 : 1);

    memset(buf, 0, 256);
    // One byte after the header is left free for the record count, which is known only at the end.
    uint8_t *p = buf + RECEIVER_FRAME_HEAD + 1;
    int count = 0;
    p += encode_cmpversion(p, (unsigned)DevProductPid(), prog_code, (unsigned)strlen(prog), prog);
    count++;
    p += encode_cmpversion(p, gnss_pid, gnss_code, text_len(rtk), rtk);
    count++;
    p += encode_cmpversion(p, 2004, os_code, (unsigned)strlen(prog), prog);
    count++;
    unsigned radio_code = 0;
    if (DevCheckRadio() == 2) {
        GetReceiverConfigParaFromShareMemory(ENTRY_RDV, rdv);
        // Overwriting the first character makes get_vercode_1 take its 'V' form whatever was
        // stored there. The record's text starts one character later, so the letter is not sent.
        rdv[0] = 'V';
        // Stored globally before the record is written, and it remains there as the fallback for a
        // later unlisted radio type.
        uhf_pid = radio_pid(GetRadioType());
        radio_code = get_vercode_1(rdv, 5);
        p += encode_cmpversion(p, uhf_pid, radio_code, text_len(rdv + 1), rdv + 1);
        count++;
    }
    unsigned panel_code = 0;
    if (DevCheckLcd() == 2) {
        GetReceiverConfigParaFromShareMemory(ENTRY_DPV, dpv);
        panel_code = get_vercode_1(dpv, 5);
        // The panel text has a fixed width of 10 bytes, filled up with zeros and entirely zero
        // when no version is stored, so this record always takes 18 bytes.
        char ten[11];
        memset(ten, 0, sizeof(ten));
        if (dpv[0])
            memcpy(ten, dpv + 1, 10);
        p += encode_cmpversion(p, 4006, panel_code, 10, ten);
        count++;
    }
    // Count and header are written after the records because both depend on them: the payload
    // length is the count byte plus all records.
    buf[RECEIVER_FRAME_HEAD] = (uint8_t)count;
    uint16_t plen = (uint16_t)(p - buf - RECEIVER_FRAME_HEAD);
    ReceiverFrameHeader(buf, CMP_VERSION_MSG_ID, plen);
    buf[26] = 1;
    int len = ReceiverFrameSeal(buf, plen);
    if (print_com1) {
        printf("\r\nProject Pid : %d\r\n", DevProductPid());
        printf("Project Version : %s\r\n", prog_v);
        printf("Product VersionCode : %u\r\n", prog_code);
        printf("Gnss Pid : %u\r\n", gnss_pid);
        printf("Gnss Version : %s\r\n", rtk);
        printf("Gnss VersionCode : %u\r\n", gnss_code);
        printf("Os Pid : %d\r\n", 2004);
        printf("Os Version : %s\r\n", prog_v);
        printf("Os VersionCode : %u\r\n", os_code);
        if (DevCheckRadio() == 2) {
            printf("Uhf Pid : %u\r\n", uhf_pid);
            printf("Uhf Version : %s\r\n", rdv);
            printf("Uhf VersionCode : %u\r\n", radio_code);
        }
        if (DevCheckLcd() == 2) {
            printf("Screen Pid : %d\r\n", 4006);
            printf("Screen Version : %s\r\n", dpv);
            printf("Screen VersionCode : %u\r\n", panel_code);
        }
    }
    return len;
}

// Starts a new row before every sixteenth byte, the first included, so the dump begins on a line
// of its own.
static void print_hex(const uint8_t *buf, int len)
{
    for (int i = 0; i < len; i++) {
        if (i % 16 == 0)
            printf("\r\n");
        printf("%02x ", buf[i]);
    }
    printf("\r\n");
}

// Sends the version message to the port that asked: 1 is COM1, which also gets the readable
// listing printed, 2 is UART2, and other values go to the Bluetooth link.
void encode_cmpversion_msg(unsigned bt_com)
{
    uint8_t buf[256];
    int len = build_cmpversion_msg(buf, bt_com == 1);
    if (bt.flag_bt_debug) {
        printf("\r\nsendbuf compversion len %d\r\n", len);
        print_hex(buf, len);
    }
    if (bt_com == 1)
        Write_Msg_To_Uart(&Com1Info, (const char *)buf, (unsigned)len);
    else if (bt_com == 2)
        Write_Msg_To_Uart(&Uart2Info, (const char *)buf, (unsigned)len);
    else
        SendMsg2BT(buf, len);
}

/* ---------------- identity reply ---------------- */

int Encode$$SIInfo(char *outbuf)
{
    // The extra zeroed byte keeps the text terminated even when the stored version fills all
    // HWV_MAX_L bytes.
    char hw[HWV_MAX_L + 1];
    memset(hw, 0, sizeof(hw));
    GetReceiverConfigParaFromShareMemory(ENTRY_HWV, hw);
    // Three blocks in a row: two identical ones of 64 bytes and a shorter one from offset 128,
    // together 156 bytes. The caller's buffer must take all of them, because the whole array is
    // copied.
    uint8_t f[156];
    memset(f, 0, sizeof(f));
    memcpy(f, "$$SI", 4);
    f[4] = 0x81;
    f[5] = 0x37;
    memcpy(f + 6 + 23, hw, 3);
    // Byte 5 is the data length: 0x37 = 55 bytes from offset 6 put the check at 61. It covers
    // offsets 2 to 60, leaving out the "$$", and must be computed after the hardware version is
    // filled in.
    f[61] = (uint8_t)XORCheckSum((const char *)f + 2, 59);
    f[62] = '\r';
    f[63] = '\n';
    // Copied only once the first block is finished, so the second carries the same check and CR
    // LF.
    memcpy(f + 64, f, 64);
    uint8_t *b = f + 128;
    memcpy(b, "$$SI", 4);
    b[4] = 0x81;
    b[5] = 0x12;
    // The marker and seven version bytes are added only when the version has more than three
    // characters. They occupy offsets 15 to 23 of the block, up to the last data byte.
    if (strlen(hw) > 3) {
        b[6 + 9] = '#';
        b[6 + 10] = 1;
        memcpy(b + 6 + 11, hw, 7);
    }
    // Same layout with 0x12 = 18 data bytes: 6 + 18 = 24 is the check's place, and it covers
    // offsets 2 to 23.
    b[24] = (uint8_t)XORCheckSum((const char *)b + 2, 22);
    b[25] = '\r';
    b[26] = '\n';
    memcpy(outbuf, f, 156);
    return SI_REPLY_LEN;
}

// Builds the identity reply on first use and sends the cached bytes afterwards, so the hardware
// version is not read again for each request.
void send$$SItoBT(void)
{
    if (si_cache[0] == 0 || si_cache_len == 0)
        si_cache_len = Encode$$SIInfo(si_cache);
    SendMsg2BT((uint8_t *)si_cache, si_cache_len);
    if (bt.flag_bt_debug) {
        printf("\r\nsendbuf $$ToBt:sendlen:%d\r\n", si_cache_len);
        print_hex((const uint8_t *)si_cache, si_cache_len);
    }
}

/* ---------------- source table ---------------- */

int EncodeM318Info(char *outbuf)
{
    uint8_t *out = (uint8_t *)outbuf;
    // The scan stops at the array's end, so a table without a terminator is still bounded. The
    // frame carries the text without a NUL.
    uint16_t len = (uint16_t)strnlen(msg318.sourcelist, sizeof(msg318.sourcelist));
    ReceiverFrameHeader(out, SOURCE_TABLE_MSG_ID, len);
    memcpy(out + RECEIVER_FRAME_HEAD, msg318.sourcelist, len);
    return ReceiverFrameSeal(out, len);
}

/* ---------------- dotted addresses ---------------- */

int ipstr_to_numeric(const char *str, uint32_t addr[4])
{
    if (str == NULL || addr == NULL)
        return -1;
    uint32_t v = 0, weight = 256u * 256u * 256u;
    char part[4];
    int n = 0;
    for (const char *p = str;; p++) {
        // The terminator closes a part just as a dot does, so the last part is added before the
        // loop ends.
        if (*p == '.' || *p == 0) {
            part[n] = 0;
            unsigned num = (unsigned)atoi(part);
            if (num > 255) {
                printf("IP err\r\n");
                return -1;
            }
            v += num * weight;
            weight /= 256;
            n = 0;
            if (*p == 0)
                break;
            continue;
        }
        // A fourth character in one part is refused, which keeps the last byte of part free for
        // the terminator.
        if (n >= 3) {
            printf("IP err\r\n");
            return -1;
        }
        part[n++] = *p;
    }
    // The output is written only after the whole text was accepted; on -1 the caller's addr keeps
    // its old contents.
    addr[0] = (v >> 24) & 0xFF;
    addr[1] = (v >> 16) & 0xFF;
    addr[2] = (v >> 8) & 0xFF;
    addr[3] = v & 0xFF;
    return 0;
}
