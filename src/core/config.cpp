// The configuration file: 324 CR LF lines read by position into the
// configuration record, and rewritten whole from it on every save; the
// identity file beside it.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "util/common.h"
#include "core/config.h"
#include "util/debug.h"
#include "plat_clock.h"
#include "core/uart.h"

static const debug_level debug = DEBUG_LEVEL_DISABLE;

// Lines 15 and 16 are reserved: carried through from the last load as read.
static char reserved_line[2][MAX_FGET_NUM];

/* ---------------- line verdicts ---------------- */

// While a file is being checked on this thread: the number of lines the reader
// has read, and which of them (by their place in the writer's order) did not
// read.
typedef struct {
    size_t read;
    std::vector<bool> bad;
} LineVerdicts;
static thread_local LineVerdicts *verdicts;

void config_line_unreadable(void)
{
    if (verdicts != NULL && verdicts->read > 0 && verdicts->read <= verdicts->bad.size())
        verdicts->bad[verdicts->read - 1] = true;
}

/* ---------------- line input and output ---------------- */

char *read_config_line(FILE *fp, char *buf, size_t buf_size, size_t max_len)
{
    if (fp == NULL || buf == NULL || buf_size == 0)
        return NULL;
    memset(buf, 0, buf_size);
    if (max_len > buf_size - 1)
        max_len = buf_size - 1;
    size_t n = 0;
    bool any = false, cut = false;
    int c;
    while ((c = getc(fp)) != EOF) {
        any = true;
        if (n < max_len)
            buf[n++] = (char)c;
        else
            cut = true;
        if (c == '\n')
            break;
    }
    if (cut)
        DEBUG_ERR("over-long line cut");
    if (any && verdicts != NULL)
        verdicts->read++;
    return any ? buf : NULL;
}

int write_config_line(int fd, const char *fmt, ...)
{
    char line[MAX_FGET_NUM + 8];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (fd < 1 || n < 0 || (size_t)n >= sizeof(line))
        return -1;
    return write(fd, line, (size_t)n) == n ? 0 : -1;
}

int ReplaceEnterCharacterWithNULL(char *text)
{
    if (text == NULL)
        return -1;
    const size_t len = strlen(text);
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = '\0';
    return 0;
}

/* ---------------- line kinds ---------------- */

typedef enum {
    K_TEXT, // characters after the key up to CR or LF
    K_U32,  // decimal
    K_U8,   // decimal, low eight bits
    K_ADDR, // a.b.c.d into four words
    K_MAC,  // six hexadecimal numbers joined by ':' into six words
    K_F64,  // "%f"
    K_F32,  // "%f"
    K_CHAR, // one character
} LineKind;

// One setting line: key (with %d for the unit number where it has one), kind,
// place in its record, text width, and the length of the device prefix that
// the reader does not compare.
typedef struct {
    const char *key;
    uint8_t kind;
    uint16_t off;
    uint8_t width;
    uint8_t prefix;
} LineDesc;

#define DESC_COUNT(a) (sizeof(a) / sizeof((a)[0]))

static void format_key(const LineDesc *d, int unit, char *key, size_t size)
{
    snprintf(key, size, d->key, unit);
}

// Numbers separated by sep (base 10 or 16); the count read.
static int parse_numbers(const char *s, char sep, int base, uint32_t *out, int n)
{
    for (int i = 0; i < n; i++) {
        char *end;
        long long v = strtoll(s, &end, base);
        if (end == s)
            return i;
        out[i] = (uint32_t)v;
        s = end;
        if (i + 1 < n) {
            if (*s != sep)
                return i + 1;
            s++;
        }
    }
    return n;
}

// Stores the value of one line by its kind. Texts are taken from the fixed
// position after the key; every other kind needs its key (after the prefix).
// Returns false when a numeric line does not match its key or has no value.
static bool store_line(const char *line, const char *key, const LineDesc *d, uint8_t *rec)
{
    uint8_t *dst = rec + d->off;
    const size_t klen = strlen(key);
    if (d->kind == K_TEXT) {
        memset(dst, 0, d->width);
        if (strlen(line) > klen) {
            strncpy((char *)dst, line + klen, d->width - 1);
            ReplaceEnterCharacterWithNULL((char *)dst);
        }
        return true;
    }
    if (strlen(line) < klen || strncmp(line + d->prefix, key + d->prefix, klen - d->prefix) != 0)
        return false;
    const char *val = line + klen;
    char *end;
    switch (d->kind) {
    case K_U32:
    case K_U8: {
        long long v = strtoll(val, &end, 10);
        if (end == val)
            return false;
        if (d->kind == K_U8)
            *dst = (uint8_t)v;
        else {
            uint32_t u = (uint32_t)v;
            memcpy(dst, &u, sizeof(u));
        }
        return true;
    }
    case K_ADDR:
    case K_MAC: {
        const int n = d->kind == K_ADDR ? 4 : 6;
        uint32_t words[6];
        if (parse_numbers(val, d->kind == K_ADDR ? '.' : ':', d->kind == K_ADDR ? 10 : 16, words, n) != n)
            return false;
        memcpy(dst, words, n * sizeof(uint32_t));
        return true;
    }
    case K_F64:
    case K_F32: {
        double v = strtod(val, &end);
        if (end == val)
            return false;
        if (d->kind == K_F64)
            memcpy(dst, &v, sizeof(v));
        else {
            float f = (float)v;
            memcpy(dst, &f, sizeof(f));
        }
        return true;
    }
    case K_CHAR:
        if (*val == '\0' || *val == '\r' || *val == '\n')
            return false;
        *dst = (uint8_t)*val;
        return true;
    }
    return false;
}

// Reads the next line into one setting; false at the end of the file.
static bool read_desc(FILE *fp, char *msg, uint8_t *rec, const LineDesc *d)
{
    if (read_config_line(fp, msg, MAX_FGET_NUM, MAX_FGET_NUM - 1) == NULL) {
        DEBUG_DEBUG("read file fail!");
        return false;
    }
    char key[64];
    format_key(d, 1, key, sizeof(key)); // unit numbers do not change a key's length
    if (!store_line(msg, key, d, rec))
        config_line_unreadable();
    return true;
}

static void read_descs(FILE *fp, char *msg, void *rec, const LineDesc *d, size_t n)
{
    for (size_t i = 0; i < n; i++)
        read_desc(fp, msg, (uint8_t *)rec, &d[i]);
}

// Length of a text as the file holds it: within its width, up to CR or LF.
static int text_len(const char *t, size_t width)
{
    size_t n = 0;
    while (n < width - 1 && t[n] != '\0' && t[n] != '\r' && t[n] != '\n')
        n++;
    return (int)n;
}

static int write_desc(int fd, const uint8_t *rec, const LineDesc *d, int unit)
{
    char key[64];
    format_key(d, unit, key, sizeof(key));
    const uint8_t *src = rec + d->off;
    uint32_t w[6];
    switch (d->kind) {
    case K_TEXT:
        return write_config_line(fd, "%s%.*s\r\n", key, text_len((const char *)src, d->width),
                                 (const char *)src);
    case K_U32:
        memcpy(w, src, 4);
        return write_config_line(fd, "%s%d\r\n", key, (int)w[0]);
    case K_U8:
        return write_config_line(fd, "%s%d\r\n", key, *src);
    case K_ADDR:
        memcpy(w, src, 16);
        return write_config_line(fd, "%s%d.%d.%d.%d\r\n", key, (int)w[0], (int)w[1], (int)w[2],
                                 (int)w[3]);
    case K_MAC:
        memcpy(w, src, 24);
        return write_config_line(fd, "%s%02x:%02x:%02x:%02x:%02x:%02x\r\n", key, w[0], w[1], w[2],
                                 w[3], w[4], w[5]);
    case K_F64: {
        double v;
        memcpy(&v, src, sizeof(v));
        return write_config_line(fd, "%s%f\r\n", key, v);
    }
    case K_F32: {
        float v;
        memcpy(&v, src, sizeof(v));
        return write_config_line(fd, "%s%f\r\n", key, (double)v);
    }
    case K_CHAR:
        // A member without a character leaves the value empty rather than
        // putting a NUL byte into the text file.
        if (*src == 0)
            return write_config_line(fd, "%s\r\n", key);
        return write_config_line(fd, "%s%c\r\n", key, *src);
    }
    return -1;
}

static int write_descs(int fd, const void *rec, const LineDesc *d, size_t n, int unit)
{
    int rc = 0;
    for (size_t i = 0; i < n; i++)
        rc |= write_desc(fd, (const uint8_t *)rec, &d[i], unit);
    return rc != 0 ? -1 : 0;
}

/* ---------------- the line map ---------------- */

#define RC(key, kind, m, w) {key, kind, (uint16_t)offsetof(ReceiverConfig, m), w, 0}

static const LineDesc lines_1_2[] = {
    RC("SerialNumber:", K_TEXT, SerialNum, SN_MAX_L),
    RC("HWVersion:", K_TEXT, HWVersion, HWV_MAX_L),
};

static const LineDesc lines_4_14[] = {
    RC("SWDate:", K_TEXT, SWDate, SWD_MAX_L),
    RC("DeviceName:", K_TEXT, DeviceName, DEVICE_NAME_L),
    RC("MAC:", K_MAC, MAC, 0),
    RC("IP:", K_ADDR, IP, 0),
    RC("NetMask:", K_ADDR, NetMask, 0),
    RC("Gateway:", K_ADDR, Gateway, 0),
    RC("HttpPort:", K_U32, HttpPort, 0),
    RC("FtpPort:", K_U32, FtpPort, 0),
    RC("DNS1:", K_ADDR, DNS1, 0),
    RC("DNS2:", K_ADDR, DNS2, 0),
    RC("AutoGetIP:", K_U8, AutoGetIP, 0),
};

static const LineDesc lines_17_39[] = {
    RC("WorkSpeed:", K_U32, WorkSpeed, 0),
    RC("WorkMode:", K_U8, WorkMode, 0),
    RC("DataLink:", K_U8, DataLink, 0),
    RC("PPS:", K_U8, PPS, 0),
    RC("Event:", K_U8, Event, 0),
    RC("MaskAngle:", K_U32, MaskAngle, 0),
    RC("MoothFun:", K_U8, MoothFun, 0),
    RC("GPSEnable:", K_U8, GPSEnable, 0),
    RC("BDEnable:", K_U8, BDEnable, 0),
    RC("GLOEnable:", K_U8, GLOEnable, 0),
    RC("GALEnable:", K_U8, GALEnable, 0),
    RC("StationID:", K_TEXT, StationID, SID_MAX_L),
    RC("StationPos-LG:", K_F64, StationPos.Longitude, 0),
    RC("StationPos-LGD:", K_CHAR, StationPos.LonDirection, 0),
    RC("StationPos-LT:", K_F64, StationPos.Latitude, 0),
    RC("StationPos-LTD:", K_CHAR, StationPos.LatDirection, 0),
    RC("StationPos-ET:", K_F64, StationPos.Elevation, 0),
    RC("Antenna-RinexName:", K_TEXT, Antenna.RinexName, ANT_RN_L),
    RC("Antenna-High:", K_F32, Antenna.High, 0),
    RC("Antenna-MeasurementType:", K_U8, Antenna.MeasurementType, 0),
    RC("Antenna-Type:", K_TEXT, Antenna.CurAntType, ANT_TYPE_L),
    RC("RinexHeader-ObserverName:", K_TEXT, RinexHeader.ObserverName, RHI_ON_L),
    RC("RinexHeader-AgencyName:", K_TEXT, RinexHeader.AgencyName, RHI_AN_L),
};

static const LineDesc lines_270_272[] = {
    RC("Uart2-Channel-Select:", K_U8, Uart2.Channel_Select, 0),
    RC("Radio_Enable:", K_U8, Uart2.Radio_Enable, 0),
    RC("GNSS_Enable:", K_U8, Uart2.GNSS_Enable, 0),
};

static const LineDesc lines_303_309[] = {
    RC("BT-SW:", K_U8, BT_INFO.BT_sw, 0),
    RC("BT-NAME:", K_TEXT, BT_INFO.name, BT_NAME_L + 1),
    RC("BT-MAC:", K_TEXT, BT_INFO.mac, BT_MAC_L + 1),
    RC("InsRTKSW:", K_U32, InsRTK.InsRTK_sw, 0),
    RC("InsRTKRod:", K_U32, InsRTK.InsRTKCenterRod, 0),
    RC("Update:", K_U8, Update_Enable, 0),
    RC("Relay_mode:", K_U8, Relay_Enable, 0),
};

static const LineDesc line_310 = RC("RTKdeadreckon:", K_U8, RTKdeadreckon, 0);
static const LineDesc line_311 = RC("Typec_usb_com:", K_U8, Typec_usb_com, 0);

// Lines 312 to 324, with the value a member takes when the file ends before it.
static const LineDesc lines_312_324[] = {
    RC("Board_PPP_stat:", K_U8, BoardPPP.Board_PPP_stat, 0),
    RC("Board_PPP_coord_sys:", K_U8, BoardPPP.Board_PPP_coord_sys, 0),
    RC("Board_PPP_source:", K_U8, BoardPPP.Board_PPP_source, 0),
    RC("Board_PPP_to_rtk_time:", K_U32, BoardPPP.Board_PPP_to_rtk_time, 0),
    RC("Board_SBAS_Enable:", K_U8, BoardSBAS.Board_SBAS_Enable, 0),
    RC("Board_SBAS_Mode:", K_U8, BoardSBAS.Board_SBAS_Mode, 0),
    RC("RadioType:", K_U8, RadioType, 0),
    RC("RadioRelayFeature:", K_U8, RadioRelayFeature, 0),
    RC("RadioRelayStatus:", K_U8, RadioRelayStatus, 0),
    RC("CorsRetransmission:", K_U8, CorsRetransmission, 0),
    RC("GnssModuleType:", K_U8, GnssModuleType, 0),
    RC("RadioModulationScheme:", K_U8, RadioModulationScheme, 0),
    RC("RtkFixMode:", K_U8, RtkFixMode, 0),
};
static const uint32_t defaults_312_324[] = {0, COORDSYS_ITRF, SOURCE_BHS, 20, 0, 0, 0, 0, 0, 0, 0, 0, 2};
static_assert(DESC_COUNT(lines_312_324) == DESC_COUNT(defaults_312_324), "one default per line");

#define SUB(T, key, kind, m, w, p) {key, kind, (uint16_t)offsetof(T, m), w, p}

static const LineDesc com_lines[] = {
    SUB(SerialPortConfig, "COM%d-Baudrate:", K_U32, Baudrate, 0, 4),
    SUB(SerialPortConfig, "COM%d-Verify:", K_U8, Verify, 0, 4),
};

static const LineDesc tcp_lines[] = {
    SUB(EthTCPConfig, "TCP%d-WorkMode:", K_U32, WorkMode, 0, 4),
    SUB(EthTCPConfig, "TCP%d-LocalPort:", K_U32, LocalPort, 0, 4),
    SUB(EthTCPConfig, "TCP%d-ServerIP:", K_ADDR, ServerIP, 0, 4),
    SUB(EthTCPConfig, "TCP%d-ServerPort:", K_U32, ServerPort, 0, 4),
};

static const LineDesc nc_lines[] = {
    SUB(NtripClientConfig, "NRPC-EN:", K_U8, ClientEnable, 0, 0),
    SUB(NtripClientConfig, "NRPC-SIP:", K_ADDR, ServerIP, 0, 0),
    SUB(NtripClientConfig, "NRPC-SP:", K_U32, ServerPort, 0, 0),
    SUB(NtripClientConfig, "NRPC-UN:", K_TEXT, UserName, UN_L + 1, 0),
    SUB(NtripClientConfig, "NRPC-UP:", K_TEXT, UserPwd, PW_L + 1, 0),
    SUB(NtripClientConfig, "NRPC-MP:", K_TEXT, MountPoint, UN_L + 1, 0),
};

static const LineDesc ns_lines[] = {
    SUB(NtripServerConfig, "NRPS-VS:", K_U8, Version, 0, 0),
    SUB(NtripServerConfig, "NRPS-CIP:", K_ADDR, CasterIP, 0, 0),
    SUB(NtripServerConfig, "NRPS-CP:", K_U32, CasterPort, 0, 0),
    SUB(NtripServerConfig, "NRPS-UN:", K_TEXT, UserName, UN_L + 1, 0),
    SUB(NtripServerConfig, "NRPS-UP:", K_TEXT, UserPwd, PW_L + 1, 0),
    SUB(NtripServerConfig, "NRPS-MP:", K_TEXT, MountPoint, UN_L + 1, 0),
};

static const LineDesc rec_lines[] = {
    SUB(RecFileConfig, "REC%d-RecFolderName:", K_TEXT, RecFolderName, FOLDER_NAME_LEN + 1, 4),
    SUB(RecFileConfig, "REC%d-FileType:", K_U8, FileType, 0, 4),
    SUB(RecFileConfig, "REC%d-RecMode:", K_U8, RecMode, 0, 4),
    SUB(RecFileConfig, "REC%d-RecInterval:", K_F32, RecInterval, 0, 4),
    SUB(RecFileConfig, "REC%d-RecMaxSpace:", K_U32, RecMaxSpace, 0, 4),
    SUB(RecFileConfig, "REC%d-RecFreeSpace:", K_F32, RecFreeSpace, 0, 4),
    SUB(RecFileConfig, "REC%d-RecCircular:", K_U8, RecCircular, 0, 4),
};

static const LineDesc ftp_lines[] = {
    SUB(FtpPushConfig, "FtpPush%d-Enable:", K_U8, Enable, 0, 8),
    SUB(FtpPushConfig, "FtpPush%d-ServerIP:", K_ADDR, ServerIP, 0, 8),
    SUB(FtpPushConfig, "FtpPush%d-ServerPort:", K_U32, ServerPort, 0, 8),
    SUB(FtpPushConfig, "FtpPush%d-UsrName:", K_TEXT, UsrName, UN_L + 1, 8),
    SUB(FtpPushConfig, "FtpPush%d-Password:", K_TEXT, Password, PW_L + 1, 8),
    SUB(FtpPushConfig, "FtpPush%d-RemotePath:", K_TEXT, RemotePath, PT_L + 1, 8),
    SUB(FtpPushConfig, "FtpPush%d-LocalPath:", K_TEXT, LocalPath, PT_L + 1, 8),
    SUB(FtpPushConfig, "FtpPush%d-RecID:", K_U8, RecID, 0, 8),
    SUB(FtpPushConfig, "FtpPush%d-RecDevice:", K_U8, RecDevice, 0, 8),
};

static const LineDesc mail_lines[] = {
    SUB(MailServiceConfig, "MailService-Enable:", K_U8, Enable, 0, 11),
    SUB(MailServiceConfig, "MailService-MailServer:", K_TEXT, MailServer, ML_L + 1, 11),
    SUB(MailServiceConfig, "MailService-ServerPort:", K_U32, ServerPort, 0, 11),
    SUB(MailServiceConfig, "MailService-MailFrom:", K_TEXT, MailFrom, ML_L + 1, 11),
    SUB(MailServiceConfig, "MailService-MailPwd:", K_TEXT, MailPwd, PW_L + 1, 11),
    SUB(MailServiceConfig, "MailService-Mail2Usr1:", K_TEXT, Mail2Usr1, ML_L + 1, 11),
    SUB(MailServiceConfig, "MailService-Mail2Usr2:", K_TEXT, Mail2Usr2, ML_L + 1, 11),
    SUB(MailServiceConfig, "MailService-Mail2Usr3:", K_TEXT, Mail2Usr3, ML_L + 1, 11),
    SUB(MailServiceConfig, "MailService-MailContent:", K_U32, MailContent, 0, 11),
};

static const LineDesc call_lines[] = {
    SUB(DataCallConfig, "DataCall-E:", K_U8, enable, 0, 0),
    SUB(DataCallConfig, "DataCall-APN:", K_TEXT, apn, APN_L, 0),
    SUB(DataCallConfig, "DataCall-UNAME:", K_TEXT, uname, APN_L, 0),
    SUB(DataCallConfig, "DataCall-UPWD:", K_TEXT, upwd, APN_L, 0),
};

static const LineDesc wlan_lines[] = {
    SUB(WlanConfig, "Wlan-E:", K_U8, sw, 0, 0),
    SUB(WlanConfig, "Wlan-Mode:", K_U8, mode, 0, 0),
    SUB(WlanConfig, "Wlan-AP-SSID:", K_TEXT, ap_ssid, UN_L + 1, 0),
    SUB(WlanConfig, "Wlan-AP-PWD:", K_TEXT, ap_pwd, PW_L + 1, 0),
    SUB(WlanConfig, "Wlan-STA-SSID:", K_TEXT, sta_ssid, UN_L + 1, 0),
    SUB(WlanConfig, "Wlan-KeyType:", K_U8, key_type, 0, 0),
    SUB(WlanConfig, "Wlan-STA-PWD:", K_TEXT, sta_pwd, PW_L + 1, 0),
    SUB(WlanConfig, "Wlan-AP-IP:", K_ADDR, ip, 0, 0),
};

static const LineDesc radio_lines[] = {
    SUB(RadioMsg, "Radio-E:", K_U8, sw, 0, 0),
    SUB(RadioMsg, "Radio-Frequency:", K_TEXT, frequency_buf, 8, 0),
    SUB(RadioMsg, "Radio-Workmode:", K_U8, Workmode, 0, 0),
    SUB(RadioMsg, "Radio-Protocol:", K_U8, Protocol, 0, 0),
    SUB(RadioMsg, "Radio-Power:", K_U8, RadioPower, 0, 0),
};

/* ---------------- group readers and writers ---------------- */

static void read_trans_groups(FILE *fp, char *msg, pTransDSPara ds)
{
    for (uint8_t type = NMEA_DS_TYPE; type <= CUSTOM_DS_TYPE; type++) {
        uint16_t cap = 0;
        pMsgCfgPara rows = TransDSGroup(ds, type, &cap);
        ParsingDSMessagePara(fp, msg, rows, cap);
        ParsingDSParaPrint(rows, (uint8_t)cap);
    }
}

static void read_diff_groups(FILE *fp, char *msg, pDiffDSPara ds)
{
    static const uint8_t types[] = {RTCM23_DS_TYPE, RTCM30_DS_TYPE, RTCM32_DS_TYPE, CMR_DS_TYPE,
                                    CUSTOM_DS_TYPE};
    for (uint8_t type : types) {
        uint16_t cap = 0;
        pMsgCfgPara rows = DiffDSGroup(ds, type, &cap);
        ParsingDSMessagePara(fp, msg, rows, cap);
        ParsingDSParaPrint(rows, (uint8_t)cap);
    }
}

int GetSerialPortConfigPara(FILE *fp, char *msg, pSerialPortConfig com)
{
    if (fp == NULL || msg == NULL || com == NULL)
        return -1;
    read_descs(fp, msg, com, com_lines, DESC_COUNT(com_lines));
    ParsingDSConfigPara(fp, msg, &com->COMDSPara.Switch);
    read_trans_groups(fp, msg, &com->COMDSPara);
    return 0;
}

int WriteSerialPortConfigPara(int fd, pSerialPortConfig com, uint8_t num)
{
    if (fd < 1 || com == NULL)
        return -1;
    int rc = write_descs(fd, com, com_lines, DESC_COUNT(com_lines), num);
    rc |= WriteDSConfigPara(fd, &com->COMDSPara.Switch, DS_DEV_COM, num);
    return rc != 0 ? -1 : 0;
}

int GetTCPLinkConfigPara(FILE *fp, char *msg, pEthTCPConfig tcp)
{
    if (fp == NULL || msg == NULL || tcp == NULL)
        return -1;
    read_descs(fp, msg, tcp, tcp_lines, DESC_COUNT(tcp_lines));
    ParsingDSConfigPara(fp, msg, &tcp->TCPDSPara.Switch);
    read_trans_groups(fp, msg, &tcp->TCPDSPara);
    return 0;
}

int WriteTCPTransConfigPara(int fd, pEthTCPConfig tcp, uint8_t num)
{
    if (fd < 1 || tcp == NULL)
        return -1;
    int rc = write_descs(fd, tcp, tcp_lines, DESC_COUNT(tcp_lines), num);
    rc |= WriteDSConfigPara(fd, &tcp->TCPDSPara.Switch, DS_DEV_TCP, num);
    return rc != 0 ? -1 : 0;
}

int GetNtripClientConfigPara(FILE *fp, char *msg, pNtripClientConfig nc)
{
    if (fp == NULL || msg == NULL || nc == NULL)
        return -1;
    read_descs(fp, msg, nc, nc_lines, DESC_COUNT(nc_lines));
    return 0;
}

int WriteNtripClientConfigPara(int fd, pNtripClientConfig nc)
{
    if (fd < 1 || nc == NULL)
        return -1;
    return write_descs(fd, nc, nc_lines, DESC_COUNT(nc_lines), 0);
}

int GetNtripServerConfigPara(FILE *fp, char *msg, pNtripServerConfig ns)
{
    if (fp == NULL || msg == NULL || ns == NULL)
        return -1;
    read_descs(fp, msg, ns, ns_lines, DESC_COUNT(ns_lines));
    ParsingDSConfigPara(fp, msg, &ns->ServerDSPara.Switch);
    read_diff_groups(fp, msg, &ns->ServerDSPara);
    return 0;
}

int WriteNtripServerConfigPara(int fd, pNtripServerConfig ns)
{
    if (fd < 1 || ns == NULL)
        return -1;
    int rc = write_descs(fd, ns, ns_lines, DESC_COUNT(ns_lines), 0);
    rc |= WriteDSConfigPara(fd, &ns->ServerDSPara.Switch, DS_DEV_NTRIP_SERVER, 0);
    return rc != 0 ? -1 : 0;
}

int GetFileRecordConfigPara(FILE *fp, char *msg, pRecFileConfig rec)
{
    if (fp == NULL || msg == NULL || rec == NULL)
        return -1;
    read_descs(fp, msg, rec, rec_lines, DESC_COUNT(rec_lines));
    ParsingDSConfigPara(fp, msg, &rec->RecDSPara.Switch);
    ParsingDSMessagePara(fp, msg, rec->RecDSPara.EPH, EPH_MAX_NUM);
    ParsingDSParaPrint(rec->RecDSPara.EPH, EPH_MAX_NUM);
    ParsingDSMessagePara(fp, msg, rec->RecDSPara.Custom, CUSTOM_MAX_NUM);
    ParsingDSParaPrint(rec->RecDSPara.Custom, CUSTOM_MAX_NUM);
    return 0;
}

int WriteFileRecordConfigPara(int fd, pRecFileConfig rec, uint8_t num)
{
    if (fd < 1 || rec == NULL)
        return -1;
    int rc = write_descs(fd, rec, rec_lines, DESC_COUNT(rec_lines), num);
    rc |= WriteDSConfigPara(fd, &rec->RecDSPara.Switch, DS_DEV_RECORD, num);
    return rc != 0 ? -1 : 0;
}

int GetFtpPushConfigPara(FILE *fp, char *msg, pFtpPushConfig ftp)
{
    if (fp == NULL || msg == NULL || ftp == NULL)
        return -1;
    read_descs(fp, msg, ftp, ftp_lines, DESC_COUNT(ftp_lines));
    return 0;
}

int WriteFtpPushConfigPara(int fd, pFtpPushConfig ftp, uint8_t num)
{
    if (fd < 1 || ftp == NULL)
        return -1;
    return write_descs(fd, ftp, ftp_lines, DESC_COUNT(ftp_lines), num);
}

int GetMailServiceConfigPara(FILE *fp, char *msg, pMailServiceConfig mail)
{
    if (fp == NULL || msg == NULL || mail == NULL)
        return -1;
    read_descs(fp, msg, mail, mail_lines, DESC_COUNT(mail_lines));
    return 0;
}

int WriteMailServiceConfigPara(int fd, pMailServiceConfig mail)
{
    if (fd < 1 || mail == NULL)
        return -1;
    return write_descs(fd, mail, mail_lines, DESC_COUNT(mail_lines), 0);
}

int GetDataCallConfigPara(FILE *fp, char *msg, pDataCallConfig call)
{
    if (fp == NULL || msg == NULL || call == NULL)
        return -1;
    read_descs(fp, msg, call, call_lines, DESC_COUNT(call_lines));
    return 0;
}

int WriteDataCallConfigPara(int fd, pDataCallConfig call)
{
    if (fd < 1 || call == NULL)
        return -1;
    return write_descs(fd, call, call_lines, DESC_COUNT(call_lines), 0);
}

int GetWlanConfigPara(FILE *fp, char *msg, pWlanConfig wlan)
{
    if (fp == NULL || msg == NULL || wlan == NULL)
        return -1;
    read_descs(fp, msg, wlan, wlan_lines, DESC_COUNT(wlan_lines));
    return 0;
}

int WriteWlanConfigPara(int fd, pWlanConfig wlan)
{
    if (fd < 1 || wlan == NULL)
        return -1;
    return write_descs(fd, wlan, wlan_lines, DESC_COUNT(wlan_lines), 0);
}

int GetRadioConfigPara(FILE *fp, char *msg, pRadioMsg radio)
{
    if (fp == NULL || msg == NULL || radio == NULL)
        return -1;
    read_descs(fp, msg, radio, radio_lines, DESC_COUNT(radio_lines));
    ParsingDSConfigPara_Radio(fp, msg, &radio->RadioDSPara.Switch);
    read_diff_groups(fp, msg, &radio->RadioDSPara);
    return 0;
}

int WriteRadioConfigPara(int fd, pRadioMsg radio)
{
    if (fd < 1 || radio == NULL)
        return -1;
    int rc = write_descs(fd, radio, radio_lines, DESC_COUNT(radio_lines), 0);
    rc |= WriteDSConfigPara(fd, &radio->RadioDSPara.Switch, DS_DEV_RADIO, 0);
    return rc != 0 ? -1 : 0;
}

/* ---------------- whole-file replacement ---------------- */

// Makes a rename in the directory of path durable.
static void sync_dir_of(const char *path)
{
    char dir[256];
    snprintf(dir, sizeof(dir), "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return;
    slash[slash == dir ? 1 : 0] = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes a whole file through a temporary file in the same directory: the old
// file is replaced only once the new one is complete and on the disk, so a
// write cut short (power loss, kill) leaves the previous file whole. The new
// file keeps the owner and mode of the old one.
static int replace_file(const char *path, mode_t new_mode, int (*fill)(int fd, const void *ctx),
                        const void *ctx)
{
    char tmp[256];
    snprintf(tmp, sizeof(tmp), "%s.new", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, new_mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (stat(path, &st) == 0) {
        (void)!fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    }
    bool ok = fill(fd, ctx) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    sync_dir_of(path);
    return 0;
}

/* ---------------- identity file ---------------- */

// The identity text of a record.
static int identity_text(pReceiverConfig cfg, char *out, size_t size)
{
    return snprintf(out, size, "SerialNumber:%.*s\r\nHWVersion:%.*s\r\n",
                    text_len(cfg->SerialNum, SN_MAX_L), cfg->SerialNum,
                    text_len(cfg->HWVersion, HWV_MAX_L), cfg->HWVersion);
}

static int fill_text(int fd, const void *text)
{
    return write_config_line(fd, "%s", (const char *)text);
}

// Writes the identity file and makes it read-only.
static int store_identity(const char *text)
{
    int rc = replace_file(SHADOW_FILE_PATH, 0644, fill_text, text);
    SystemCallExe("sync");
    SystemCallExe("chmod 444 /app/shadow.txt");
    SystemCallExe("sync");
    return rc;
}

// Applies the identity file to a record just read. An empty identity file is
// written from the record (when may_write), a non-empty one overrides the
// serial number and the hardware code.
static void apply_identity(pReceiverConfig cfg, bool may_write)
{
    File_Status st = check_shadow_file();
    if (st == FILE_EMPTY) {
        printf("shadow_file empty!----------\r");
        if (!may_write)
            return;
        char text[128];
        identity_text(cfg, text, sizeof(text));
        store_identity(text);
        return;
    }
    FILE *fp = fopen(SHADOW_FILE_PATH, "r");
    if (fp == NULL)
        return;
    ParseIdentityStream(fp, cfg);
    fclose(fp);
}

int ParseIdentityStream(FILE *fp, pReceiverConfig cfg)
{
    if (fp == NULL || cfg == NULL)
        return -1;
    char line[SHADOW_LINE_NUM];
    for (const LineDesc &d : lines_1_2) {
        if (read_config_line(fp, line, sizeof(line), sizeof(line) - 1) == NULL)
            break;
        store_line(line, d.key, &d, (uint8_t *)cfg);
    }
    return 0;
}

int write_shadow_file(void)
{
    char text[128];
    int n = -1;
    if (OrvaneConfig.para != NULL && semaphore_p(OrvaneConfig.sem) == 0) {
        n = identity_text(OrvaneConfig.para, text, sizeof(text));
        semaphore_v(OrvaneConfig.sem);
    }
    plat_sleep_ms(1);
    int rc = n < 0 ? -1 : store_identity(text);
    if (rc != 0)
        printf("open shadow err\r");
    plat_sleep_ms(1);
    return rc == 0 ? 1 : 0;
}

/* ---------------- reader ---------------- */

// Lines 310 and 311: a value, the default when the line holds its key and no
// number, 0 when what follows the key is not a number or the key differs.
static void read_flag_line(FILE *fp, char *msg, pReceiverConfig cfg, const LineDesc *d,
                           uint8_t def, const char *err)
{
    uint8_t *dst = (uint8_t *)cfg + d->off;
    // A check of a file says nothing on the console; a load does.
    const bool quiet = verdicts != NULL;
    if (read_config_line(fp, msg, MAX_FGET_NUM, MAX_FGET_NUM - 1) == NULL) {
        if (!quiet)
            printf("read file fail!");
        *dst = def;
        return;
    }
    const size_t klen = strlen(d->key);
    const bool key_ok = strncmp(msg, d->key, klen) == 0;
    const char *rest = msg + (key_ok ? klen : 0);
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n')
        rest++;
    if (key_ok && *rest == '\0')
        *dst = def;
    else if (!store_line(msg, d->key, d, (uint8_t *)cfg)) {
        if (!quiet)
            printf("%s", err);
        config_line_unreadable();
        *dst = 0;
    }
    if (!quiet)
        printf("%.*s%d\n", (int)klen, d->key, *dst);
}

/* ---------------- lines found by their keys ---------------- */

static int fill_config(int fd, const void *ctx);

// Lines 15 and 16 are carried through as they stand and have no key.
static bool reserved_position(size_t i)
{
    return i == 14 || i == 15;
}

// The key of a line: its text up to and including the first ':' (empty when
// the line has none).
static std::string line_key(const std::string &line)
{
    size_t c = line.find(':');
    return c == std::string::npos ? std::string() : line.substr(0, c + 1);
}

// The key of every line of a whole file, in the order the writer writes them
// (empty at the reserved lines).
static const std::vector<std::string> &expected_keys(void)
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        static ReceiverConfig blank;
        FILE *t = tmpfile();
        if (t == NULL)
            return k;
        fill_config(fileno(t), &blank);
        rewind(t);
        std::string line;
        int c;
        while ((c = getc(t)) != EOF) {
            line.push_back((char)c);
            if (c == '\n') {
                k.push_back(reserved_position(k.size()) ? std::string() : line_key(line));
                line.clear();
            }
        }
        fclose(t);
        return k;
    }();
    return keys;
}

static std::vector<std::string> stream_lines(FILE *fp)
{
    std::vector<std::string> lines;
    std::string line;
    int c;
    while ((c = getc(fp)) != EOF) {
        line.push_back((char)c);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Puts the lines of a file in the writer's order by their keys, so that a
// duplicated, missing or moved line costs only its own setting instead of
// shifting every value after it. A key found nowhere leaves an empty line in
// its place; a line whose key is unknown (or a repeat of one already taken)
// keeps its position. Missing lines at the end stay missing, as in a file
// written by older software. Returns false when the file is already in order.
static bool align_config_lines(const std::vector<std::string> &in, std::vector<std::string> &out)
{
    const std::vector<std::string> &keys = expected_keys();
    const size_t n = keys.size();
    bool in_order = in.size() <= n && n > 0;
    for (size_t i = 0; in_order && i < in.size(); i++)
        in_order = reserved_position(i) || line_key(in[i]) == keys[i];
    if (in_order || n == 0)
        return false;

    std::set<std::string> known;
    for (const std::string &k : keys)
        if (!k.empty())
            known.insert(k);
    std::vector<bool> used(in.size(), false);
    std::set<std::string> taken;
    auto free_line = [&](size_t j) {
        const std::string k = line_key(in[j]);
        return known.count(k) == 0 || taken.count(k) != 0;
    };
    size_t cursor = 0, last = 0;
    out.assign(n, std::string("\r\n"));
    for (size_t i = 0; i < n; i++) {
        while (cursor < in.size() && used[cursor])
            cursor++;
        if (reserved_position(i)) {
            if (cursor < in.size() && free_line(cursor)) {
                out[i] = in[cursor];
                used[cursor++] = true;
                last = i + 1;
            }
            continue;
        }
        size_t found = in.size();
        if (cursor < in.size() && line_key(in[cursor]) == keys[i]) {
            found = cursor;
        } else {
            for (size_t j = 0; j < in.size(); j++)
                if (!used[j] && line_key(in[j]) == keys[i]) {
                    found = j;
                    break;
                }
        }
        if (found == in.size() && cursor < in.size() && free_line(cursor))
            found = cursor; // an unknown key in the line's place
        if (found == in.size())
            continue;
        out[i] = in[found];
        used[found] = true;
        taken.insert(keys[i]);
        cursor = found + 1;
        last = i + 1;
    }
    out.resize(last);
    return true;
}

static int parse_config_lines(FILE *fp, pReceiverConfig cfg, int with_identity);

int ParseOrvaneConfigStream(FILE *fp, pReceiverConfig cfg, int with_identity)
{
    if (fp == NULL || cfg == NULL)
        return -1;
    std::vector<std::string> lines = stream_lines(fp), aligned;
    if (!align_config_lines(lines, aligned))
        aligned.swap(lines);
    else
        printf("configuration file: lines out of place, read by their keys\r\n");
    std::string text;
    for (const std::string &l : aligned)
        text += l;
    if (text.empty()) // nothing to read: every line takes its missing-line value
        return parse_config_lines(fp, cfg, with_identity);
    FILE *mem = fmemopen((void *)text.data(), text.size(), "r");
    if (mem == NULL)
        return -1;
    int rc = parse_config_lines(mem, cfg, with_identity);
    fclose(mem);
    return rc;
}

static int parse_config_lines(FILE *fp, pReceiverConfig cfg, int with_identity)
{
    if (fp == NULL || cfg == NULL)
        return -1;
    char msg[MAX_FGET_NUM];
    uint8_t *rec = (uint8_t *)cfg;

    read_descs(fp, msg, rec, lines_1_2, DESC_COUNT(lines_1_2));
    if (with_identity)
        apply_identity(cfg, true);
    if (read_config_line(fp, msg, MAX_FGET_NUM, MAX_FGET_NUM - 1) != NULL)
        snprintf(cfg->SWVersion, sizeof(cfg->SWVersion), "%.6s", UPDATE_VERSION);
    read_descs(fp, msg, rec, lines_4_14, DESC_COUNT(lines_4_14));
    // A check of a file leaves the lines the next save carries through alone.
    for (int i = 0; i < 2; i++) {
        const bool got = read_config_line(fp, msg, MAX_FGET_NUM, MAX_FGET_NUM - 1) != NULL;
        if (verdicts != NULL)
            continue;
        memset(reserved_line[i], 0, sizeof(reserved_line[i]));
        if (got) {
            snprintf(reserved_line[i], sizeof(reserved_line[i]), "%s", msg);
            ReplaceEnterCharacterWithNULL(reserved_line[i]);
        }
    }
    read_descs(fp, msg, rec, lines_17_39, DESC_COUNT(lines_17_39));
    for (int n = 0; n < COM_AVAILABLE_NUM; n++)
        GetSerialPortConfigPara(fp, msg, &cfg->COM[n]);
    for (int n = 0; n < TCPTRANS_THREAD_NUM; n++)
        GetTCPLinkConfigPara(fp, msg, &cfg->TCP[n]);
    GetNtripClientConfigPara(fp, msg, &cfg->NtripClientUsr);
    GetNtripServerConfigPara(fp, msg, &cfg->NtripServerUsr);
    for (int n = 0; n < RECORD_THREAD_NUM; n++)
        GetFileRecordConfigPara(fp, msg, &cfg->RecConf[n]);
    for (int n = 0; n < FTP_AVAILABLE_NUM; n++)
        GetFtpPushConfigPara(fp, msg, &cfg->FtpPush[n]);
    GetMailServiceConfigPara(fp, msg, &cfg->MailAlarm);
    GetDataCallConfigPara(fp, msg, &cfg->DataCall_C);
    read_descs(fp, msg, rec, lines_270_272, DESC_COUNT(lines_270_272));
    GetWlanConfigPara(fp, msg, &cfg->Wlan);
    GetRadioConfigPara(fp, msg, &cfg->RadioInfo);
    read_descs(fp, msg, rec, lines_303_309, DESC_COUNT(lines_303_309));

    const uint8_t dr_default = strstr(cfg->HWVersion, OMRIK_HW_Q64) != NULL ? 0 : 1;
    read_flag_line(fp, msg, cfg, &line_310, dr_default, "get RTKdeadreckon err!\r");
    read_flag_line(fp, msg, cfg, &line_311, 0, "get Typec_usb_com err!\r");
    for (size_t i = 0; i < DESC_COUNT(lines_312_324); i++) {
        if (read_desc(fp, msg, rec, &lines_312_324[i]))
            continue;
        const LineDesc *d = &lines_312_324[i];
        if (d->kind == K_U32)
            memcpy(rec + d->off, &defaults_312_324[i], sizeof(uint32_t));
        else
            rec[d->off] = (uint8_t)defaults_312_324[i];
    }
    GetSystemDSPara(cfg);
    return 0;
}

/* ---------------- checking and repairing a file ---------------- */

enum { LINE_READS = 0, LINE_UNREADABLE = 1, LINE_ABSENT = 2 };

// A configuration text checked line by line: its lines in the writer's order
// and, for each place of a whole file, whether its line reads. A place past
// the end is unreadable up to line CONFIG_FILE_MIN_LINES and absent after it
// (those lines have defaults).
typedef struct {
    std::vector<std::string> lines;
    std::vector<uint8_t> state;
    bool cut;     // the text ends inside a line (that line is dropped)
    bool damaged; // cut, or a place that does not read
} ConfigText;

// The lines of a text, each with its line end (the last one may have none).
static std::vector<std::string> text_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// Two keys name the same setting: they are equal, or differ only in the unit
// number of their device prefix ("COM1-" in the place of "COM2-"), which the
// reader does not compare.
static bool same_setting(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    const size_t da = a.find('-'), db = b.find('-');
    if (da == std::string::npos || da != db || a.compare(da, std::string::npos, b, db, std::string::npos) != 0)
        return false;
    for (size_t i = 0; i < da; i++)
        if (a[i] != b[i] && !(isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[i])))
            return false;
    return true;
}

static ConfigText check_config_text(const std::string &text)
{
    ConfigText c;
    std::vector<std::string> raw = text_lines(text);
    c.cut = !raw.empty() && raw.back().back() != '\n';
    if (c.cut)
        raw.pop_back();
    if (!align_config_lines(raw, c.lines))
        c.lines.swap(raw);
    const std::vector<std::string> &keys = expected_keys();
    const size_t n = keys.size();

    // The reader itself says which lines do not read.
    LineVerdicts v;
    v.read = 0;
    v.bad.assign(n, false);
    std::string joined;
    for (const std::string &l : c.lines)
        joined += l;
    ReceiverConfig *scratch = (ReceiverConfig *)calloc(1, sizeof(ReceiverConfig));
    FILE *mem = joined.empty() || scratch == NULL ? NULL : fmemopen((void *)joined.data(), joined.size(), "r");
    if (mem != NULL) {
        verdicts = &v;
        parse_config_lines(mem, scratch, 0);
        verdicts = NULL;
        fclose(mem);
    }
    free(scratch);

    c.state.assign(n, LINE_READS);
    c.damaged = c.cut;
    for (size_t i = 0; i < n; i++) {
        if (i >= c.lines.size())
            c.state[i] = i < CONFIG_FILE_MIN_LINES ? LINE_UNREADABLE : LINE_ABSENT;
        else if (!reserved_position(i) && (v.bad[i] || !same_setting(line_key(c.lines[i]), keys[i])))
            c.state[i] = LINE_UNREADABLE;
        if (c.state[i] == LINE_UNREADABLE)
            c.damaged = true;
    }
    return c;
}

// The whole content of a file; *exists tells a missing file from an empty one.
static std::string file_text(const char *path, bool *exists)
{
    std::string text;
    FILE *fp = fopen(path, "rb");
    *exists = fp != NULL;
    if (fp == NULL)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        text.append(buf, n);
    fclose(fp);
    return text;
}

int config_text_reads_whole(const char *text, size_t len)
{
    return text != NULL && len > 0 && !check_config_text(std::string(text, len)).damaged ? 1 : 0;
}

int config_file_reads_whole(const char *path)
{
    bool exists = false;
    std::string text = file_text(path, &exists);
    return config_text_reads_whole(text.data(), text.size());
}

// The places a repair took from one copy, as the console shows them: a single
// place as "KEY (line N)", a run as "lines A-B (KEY to KEY)".
static std::string describe_places(const std::vector<size_t> &places)
{
    const std::vector<std::string> &keys = expected_keys();
    auto name = [&](size_t i) { return keys[i].substr(0, keys[i].size() - 1); };
    std::string out;
    for (size_t a = 0; a < places.size();) {
        size_t b = a;
        while (b + 1 < places.size() && places[b + 1] == places[b] + 1)
            b++;
        char where[48];
        if (!out.empty())
            out += ", ";
        if (a == b) {
            snprintf(where, sizeof(where), " (line %zu)", places[a] + 1);
            out += name(places[a]) + where;
        } else {
            snprintf(where, sizeof(where), "lines %zu-%zu (", places[a] + 1, places[b] + 1);
            out += where + name(places[a]) + " to " + name(places[b]) + ")";
        }
        a = b + 1;
    }
    return out;
}

static int fill_string(int fd, const void *ctx)
{
    const std::string *text = (const std::string *)ctx;
    size_t done = 0;
    while (done < text->size()) {
        ssize_t w = write(fd, text->data() + done, text->size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        done += (size_t)w;
    }
    return 0;
}

// A repair that could not be written: what the start-up load reads instead.
static std::string pending_load;

int RepairOrvaneConfigFile(const char *const *copies, size_t ncopies)
{
    bool exists = false;
    const std::string text = file_text(CONFIG_FILE_PATH, &exists);
    const ConfigText cur = check_config_text(text);
    if (exists && !text.empty() && !cur.damaged)
        return CONFIG_FILE_WHOLE;
    const bool rebuild = !exists || text.empty();

    std::vector<ConfigText> src;
    std::vector<const char *> names;
    for (size_t k = 0; k < ncopies; k++) {
        bool e = false;
        std::string t = file_text(copies[k], &e);
        if (!e || t.empty())
            continue;
        src.push_back(check_config_text(t));
        names.push_back(copies[k]);
    }

    // Every line that reads is kept; every other one comes from the first copy
    // in which it reads, or stays as it is when none has it.
    const size_t n = expected_keys().size();
    std::vector<std::string> out(n, std::string("\r\n"));
    std::vector<std::vector<size_t>> taken(src.size());
    std::vector<size_t> lacking;
    size_t last = 0, from_copies = 0;
    for (size_t i = 0; i < n; i++) {
        if (cur.state[i] == LINE_READS) {
            out[i] = cur.lines[i];
            last = i + 1;
            continue;
        }
        size_t k = 0;
        while (k < src.size() && (src[k].state[i] != LINE_READS || i >= src[k].lines.size()))
            k++;
        if (k < src.size()) {
            out[i] = src[k].lines[i];
            if (!reserved_position(i))
                taken[k].push_back(i);
            from_copies++;
            last = i + 1;
        } else if (i < cur.lines.size()) {
            out[i] = cur.lines[i];
            last = i + 1;
        }
        if (k == src.size() && cur.state[i] == LINE_UNREADABLE && !reserved_position(i))
            lacking.push_back(i);
    }
    const char *what = rebuild ? (exists ? "empty" : "missing") : "damaged";
    if (from_copies == 0) {
        printf("configuration file %s and no copy to repair it from: %s keep their defaults\r\n", what,
               lacking.empty() ? "its settings" : describe_places(lacking).c_str());
        return CONFIG_REPAIR_NO_COPY;
    }
    // A file rebuilt whole carries the repair's marker in line 308.
    if (rebuild) {
        out[CONFIG_FILE_MIN_LINES - 1] = "Update:2\r\n";
        if (last < CONFIG_FILE_MIN_LINES)
            last = CONFIG_FILE_MIN_LINES;
    }
    out.resize(last);
    std::string repaired;
    for (const std::string &l : out)
        repaired += l;

    printf("configuration file %s%s: repaired from its copies\r\n", what, cur.cut ? " (its last line cut short)" : "");
    for (size_t k = 0; k < src.size(); k++)
        if (!taken[k].empty())
            printf("configuration file: from %s: %s\r\n", names[k], describe_places(taken[k]).c_str());
    if (!lacking.empty())
        printf("configuration file: in no copy, left to their defaults: %s\r\n", describe_places(lacking).c_str());

    errno = 0;
    if (replace_file(CONFIG_FILE_PATH, 0644, fill_string, &repaired) != 0) {
        printf("configuration file repair not written (%s): the repaired settings are loaded all the same\r\n",
               errno != 0 ? strerror(errno) : "write failed");
        pending_load = repaired;
        return CONFIG_REPAIR_NOT_WRITTEN;
    }
    return rebuild ? CONFIG_REPAIR_REBUILT : CONFIG_REPAIR_LINES;
}

int ReadOrvaneConfigPara(pShareConfig handle)
{
    if (handle == NULL || handle->para == NULL)
        return -1;
    if (semaphore_p(handle->sem) != 0)
        return -1;
    memset(handle->para, 0, sizeof(ReceiverConfig));
    int rc = 0;
    // A start-up repair that could not be written is loaded from memory.
    std::string pending;
    pending.swap(pending_load);
    FILE *fp = pending.empty() ? fopen(CONFIG_FILE_PATH, "r")
                               : fmemopen((void *)pending.data(), pending.size(), "r");
    if (fp == NULL) {
        printf("\r\nopen configfile failed!---------------\r");
        // The identity file still names this unit; never write it from an
        // empty record.
        apply_identity(handle->para, false);
        rc = -1;
    } else {
        ParseOrvaneConfigStream(fp, handle->para, 1);
        fclose(fp);
    }
    semaphore_v(handle->sem);
    return rc;
}

int ReadOrvaneConfigFile(pShareConfig handle)
{
    if (handle == NULL || handle->para == NULL)
        return -1;
    ReadOrvaneConfigPara(handle);
    return 0;
}

/* ---------------- writer ---------------- */

// The reason of the last save on this thread that did not write the file,
// until the thread's interpreter takes it (0: none).
static thread_local int save_failure;

static int fill_config(int fd, const void *ctx)
{
    pReceiverConfig cfg = (pReceiverConfig)ctx;
    int rc = write_descs(fd, cfg, lines_1_2, DESC_COUNT(lines_1_2), 0);
    rc |= write_config_line(fd, "SWVersion:%.9s\r\n", UPDATE_VERSION);
    rc |= write_descs(fd, cfg, lines_4_14, DESC_COUNT(lines_4_14), 0);
    for (int i = 0; i < 2; i++)
        rc |= write_config_line(fd, "%s\r\n", reserved_line[i]);
    rc |= write_descs(fd, cfg, lines_17_39, DESC_COUNT(lines_17_39), 0);
    for (int n = 0; n < COM_AVAILABLE_NUM; n++) {
        rc |= WriteSerialPortConfigPara(fd, &cfg->COM[n], (uint8_t)(n + 1));
        rc |= WriteDevDSMessagePara(fd, &cfg->COM[n].COMDSPara, DS_DEV_COM, (uint8_t)(n + 1));
    }
    for (int n = 0; n < TCPTRANS_THREAD_NUM; n++) {
        rc |= WriteTCPTransConfigPara(fd, &cfg->TCP[n], (uint8_t)(n + 1));
        rc |= WriteDevDSMessagePara(fd, &cfg->TCP[n].TCPDSPara, DS_DEV_TCP, (uint8_t)(n + 1));
    }
    rc |= WriteNtripClientConfigPara(fd, &cfg->NtripClientUsr);
    rc |= WriteNtripServerConfigPara(fd, &cfg->NtripServerUsr);
    rc |= WriteDevDSMessagePara(fd, &cfg->NtripServerUsr.ServerDSPara, DS_DEV_NTRIP_SERVER, 0);
    for (int n = 0; n < RECORD_THREAD_NUM; n++) {
        rc |= WriteFileRecordConfigPara(fd, &cfg->RecConf[n], (uint8_t)(n + 1));
        rc |= WriteDevDSMessagePara(fd, &cfg->RecConf[n].RecDSPara, DS_DEV_RECORD, (uint8_t)(n + 1));
    }
    for (int n = 0; n < FTP_AVAILABLE_NUM; n++)
        rc |= WriteFtpPushConfigPara(fd, &cfg->FtpPush[n], (uint8_t)(n + 1));
    rc |= WriteMailServiceConfigPara(fd, &cfg->MailAlarm);
    rc |= WriteDataCallConfigPara(fd, &cfg->DataCall_C);
    rc |= write_descs(fd, cfg, lines_270_272, DESC_COUNT(lines_270_272), 0);
    rc |= WriteWlanConfigPara(fd, &cfg->Wlan);
    rc |= WriteRadioConfigPara(fd, &cfg->RadioInfo);
    rc |= WriteDevDSMessagePara(fd, &cfg->RadioInfo.RadioDSPara, DS_DEV_RADIO, 0);
    rc |= write_descs(fd, cfg, lines_303_309, DESC_COUNT(lines_303_309), 0);
    rc |= write_desc(fd, (const uint8_t *)cfg, &line_310, 0);
    rc |= write_desc(fd, (const uint8_t *)cfg, &line_311, 0);
    rc |= write_descs(fd, cfg, lines_312_324, DESC_COUNT(lines_312_324), 0);
    return rc != 0 ? -1 : 0;
}

int WriteOrvaneConfigPara(pShareConfig handle)
{
    if (handle == NULL || handle->para == NULL)
        return -1;
    if (semaphore_p(handle->sem) != 0)
        return -1;
    errno = 0;
    int rc = replace_file(CONFIG_FILE_PATH, 0644, fill_config, handle->para);
    // Always printed: the settings in memory are no longer those of the file.
    if (rc != 0) {
        save_failure = errno != 0 ? errno : EIO;
        printf("configuration file not written (%s): the previous file is kept\r\n", strerror(save_failure));
    }
    semaphore_v(handle->sem);
    return rc;
}

int ConfigSaveFailureTake(char *why, size_t size)
{
    const int e = save_failure;
    save_failure = 0;
    if (e != 0 && why != NULL && size > 0)
        snprintf(why, size, "%s", strerror(e));
    return e != 0 ? 1 : 0;
}

int os_save_config_file(void)
{
    int file = WriteOrvaneConfigPara(&OrvaneConfig);
    // The board stores its own settings too; it is told even when the file
    // could not be written.
    static const char saveconfig[] = "saveconfig\r\n";
    int board = Write_Msg_To_Uart(&GNSSUartInfo, saveconfig, sizeof(saveconfig) - 1);
    return file != 0 ? -1 : board;
}

int write_config_AntType(const char *name)
{
    if (name == NULL || OrvaneConfig.para == NULL)
        return -1;
    if (semaphore_p(OrvaneConfig.sem) != 0)
        return -1;
    char *t = OrvaneConfig.para->Antenna.CurAntType;
    memset(t, 0, ANT_TYPE_L);
    snprintf(t, ANT_TYPE_L, "%s(NGS)", name);
    semaphore_v(OrvaneConfig.sem);
    return 0;
}
