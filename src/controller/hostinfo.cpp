// The host-information frame to the GNSS board: network settings and signal,
// batteries, data link, device type, serial number and program version, once
// a second; building it refreshes the matching status events.
#include "controller/hostinfo.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/config.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/power.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "ql_gpio.h"
#include "ql_modem.h"
#include "util/common.h"

// Gathers configuration, modem, battery and link state into one packed record, raises a status
// event for many of the values on the way, and wraps the record with a header and CRC.
// SendHostInfoToOEMBoard does this under host_info_mutex, which HostInfo_Signal takes too, since
// the record is global and is refilled in place. The caller gets the frame in its buffer and has
// to send it. The "$$FF" functions are separate: they write straight to the board through
// hostinfo_calls.
HostToOemInfo tmpHostInfo;
int8_t host_net_status;

// Signal quality the modem reports when it does not know it.
#define CSQ_UNKNOWN 99

static int write_board(const uint8_t *p, unsigned n)
{
    return Write_Msg_To_Uart(&GNSSUartInfo, (const char *)p, n);
}

HostInfoCalls hostinfo_calls = {send_event_msg, write_board};

void HostInfo_Calls_Default(void)
{
    hostinfo_calls = HostInfoCalls{send_event_msg, write_board};
}

void SetDataLink(uint8_t link)
{
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
    bt.data_link = link;
}

uint8_t GetDataLink(void)
{
    uint8_t link = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_DATA_LINK, &link);
    return link;
}

static void event(uint8_t id, int v)
{
    // The status travels as int8_t, so a value above 127 would not arrive unchanged.
    hostinfo_calls.send_event(id, (int8_t)v, 0);
}

// A text into a fixed field: at most size - 1 bytes, the rest zeros.
static void put_text(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    memcpy(field, text, strnlen(text, size - 1));
}

static int battery_event_percent(int percent)
{
    // 99 is reported as 100 while 98 stays 98. Only the events are rounded; the frame carries the
    // percentage as read.
    return percent > 98 ? 100 : percent;
}

// tmpHostInfo is filled by whoever sends the frame (the start-up and the
// UART2 thread) and read by the status snapshot: one at a time.
static pthread_mutex_t host_info_mutex = PTHREAD_MUTEX_INITIALIZER;

static int build_host_frame(char *outbuf);

int SendHostInfoToOEMBoard(char *outbuf)
{
    if (outbuf == NULL)
        return 0;
    // The mutex is not recursive and is held while the events are raised, so an event sender must
    // not call HostInfo_Signal or this function on the same thread.
    pthread_mutex_lock(&host_info_mutex);
    int n = build_host_frame(outbuf);
    pthread_mutex_unlock(&host_info_mutex);
    return n;
}

uint16_t HostInfo_Signal(void)
{
    pthread_mutex_lock(&host_info_mutex);
    uint16_t v = tmpHostInfo.Signal_Gprs;
    pthread_mutex_unlock(&host_info_mutex);
    return v;
}

// Call only with host_info_mutex held.
static int build_host_frame(char *outbuf)
{
    HostToOemInfo &h = tmpHostInfo;
    DataCallConfig call;
    // Zeroed first, as are the other local records below, so that a read which fills nothing
    // yields zeros and not stack contents.
    memset(&call, 0, sizeof(call));
    GetReceiverConfigParaFromShareMemory(ENTRY_CALL_CONFIG, &call);
    // The board takes the APN field as it stands, unterminated when full.
    memcpy(h.strApn_Gprs, call.apn, sizeof(h.strApn_Gprs));
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    char ip[64];
    snprintf(ip, sizeof(ip), "%u.%u.%u.%u", (unsigned)nc.ServerIP[0], (unsigned)nc.ServerIP[1],
             (unsigned)nc.ServerIP[2], (unsigned)nc.ServerIP[3]);
    put_text(h.strIpAddr_Gprs, sizeof(h.strIpAddr_Gprs), ip);
    h.Baud_Com1 = 115200;
    uint32_t port = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_HTTP_PORT, &port);
    h.Port_Gprs = (uint16_t)(port & 0xFFFF);

    // A low level on the presence pin means a SIM is inserted.
    const int sim = Ql_GPIO_GetLevel(PINNAME_USIM_PRESENCE) == 0;
    if (!DevCheckNet()) {
        h.Signal_Gprs = 0;
        event(EVENT_ID_GPRSstr, 0);
    } else if (sim) {
        int csq = 0;
        // A failed read and "unknown" are no signal.
        if (QL_NW_GetCSQ(&csq) != 0 || csq == CSQ_UNKNOWN || csq < 0 || csq > 0xFFFF)
            csq = 0;
        h.Signal_Gprs = (uint16_t)csq;
        event(EVENT_ID_GPRSstr, csq);
    }

    // Call enabled sets bits 0 and 2, a SIM bit 1, and running corrections over TCP bit 3: all
    // together give 5 | 2 | 8 = 15.
    uint8_t st = call.enable ? 5 : 0;
    if (sim)
        st |= 2;
    if (bt.is_bt_set_tcp && (isNcTransOk || isNsTransOk))
        st |= 8;
    h.State_Gprs = st;
    // The first match wins: corrections running gives 1, no SIM -1, a signal of 12 or less -2, and
    // 13 or more -3.
    if (st & 8)
        host_net_status = 1;
    else if (!sim)
        host_net_status = -1;
    else if (h.Signal_Gprs <= 12)
        host_net_status = -2;
    else
        host_net_status = -3;
    event(EVENT_ID_NET, host_net_status);

    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    event(EVENT_ID_WorkMode, gga.fix_status == 7 ? 1 : 0);
    event(EVENT_ID_DiffDataType, get_diff_type());
    event(EVENT_ID_BatteryAStatus, battery_event_percent(bat_get(&bat_msg.bat1_percent)));
    event(EVENT_ID_BatteryBStatus, battery_event_percent(bat_get(&bat_msg.bat2_percent)));

    // The configuration owns the data link (a change from the web side or the
    // panel lands there); the controller link's code follows it.
    const uint8_t link = GetDataLink();
    bt.data_link = link;
    event(EVENT_ID_DataLink, link);
    event(EVENT_ID_STATIC, GetReceiverRecUsrState(1));
    event(EVENT_ID_Ext_Power, is_ext_power());

    h.BatElcQtyA = (uint8_t)bat_get(&bat_msg.bat1_percent);
    h.BatElcQtyB = (uint8_t)bat_get(&bat_msg.bat2_percent);
    // The link sits in the upper four bits, so 3 becomes 0x30, and only values up to 15 fit. The
    // event above carries it unshifted.
    h.DataLink = (uint8_t)(link << 4);
    h.bChargeMode = (uint8_t)bat_get(&bat_msg.bat_flag);
    WlanConfig wlan;
    memset(&wlan, 0, sizeof(wlan));
    GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &wlan);
    h.bWifiEnable = wlan.sw;
    h.bt_strength = bt.is_connect_kw5820 ? BT_STRENGTH_CONNECTED : 0;
    h.CmdLen = 0;
    memset(h.strCmdBuffer, 0, sizeof(h.strCmdBuffer));

    char type[64];
    // A short name is padded with blanks to six characters: "AB1" gives "EC_AB1   ". That is nine
    // bytes, exactly what the 10-byte field holds before its zero; longer names are cut.
    snprintf(type, sizeof(type), "%s_%-6s", "EC", DevProductName());
    put_text(h.strDev_Type, sizeof(h.strDev_Type), type);
    char sn[SN_MAX_L + 1];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigParaFromShareMemory(ENTRY_SN, sn);
    sn[SN_MAX_L] = '\0';
    memset(h.strDev_Sn, 0, sizeof(h.strDev_Sn));
    // Up to nine characters of the serial number plus six zeros make at most 15 bytes, so the
    // 16-byte field stays terminated. "12345" becomes "12345000000".
    const size_t sl = strnlen(sn, 9);
    memcpy(h.strDev_Sn, sn, sl);
    memcpy(h.strDev_Sn + sl, "000000", 6);
    memset(h.DO20_Version, 0, sizeof(h.DO20_Version));
    // At most six characters plus "_00" fill nine of the ten bytes: "1.2" gives "1.2_00".
    memcpy(h.DO20_Version, UPDATE_VERSION, strnlen(UPDATE_VERSION, 6));
    memcpy(h.DO20_Version + strnlen(UPDATE_VERSION, 6), "_00", 3);

    uint8_t *out = (uint8_t *)outbuf;
    out[0] = 0xB7;
    out[1] = 0x1F;
    out[2] = 0xE3;
    memcpy(out + 3, &h, sizeof(h));
    // 3 header bytes, the 116-byte record and 4 CRC bytes make 123. The CRC covers the first 119,
    // header included, and goes out lowest byte first: 0x11223344 is sent as 44 33 22 11.
    const uint32_t crc = CalCRC(out, HOST_FRAME_LEN - 4);
    for (int i = 0; i < 4; i++)
        out[HOST_FRAME_LEN - 4 + i] = (uint8_t)(crc >> (8 * i));
    return HOST_FRAME_LEN;
}

/* ---------------- "$$FF" frames ---------------- */

static void send_ff_frame(const unsigned char *data, int n)
{
    // Nine bytes surround the data: four of "$$FF", command, length, XOR and CR LF. n must lie in
    // 0 to 255, which both callers ensure.
    uint8_t f[9 + 255];
    memcpy(f, "$$FF", 4);
    f[4] = 0x18;
    f[5] = (uint8_t)n;
    // The XOR starts with command and length and leaves out "$$FF" and CR LF. One data byte 0x20
    // gives 0x18 ^ 0x01 ^ 0x20 = 0x39.
    uint8_t x = (uint8_t)(f[4] ^ f[5]);
    for (int i = 0; i < n; i++) {
        f[6 + i] = data[i];
        x ^= data[i];
    }
    f[6 + n] = x;
    f[7 + n] = '\r';
    f[8 + n] = '\n';
    hostinfo_calls.write_board(f, (unsigned)(n + 9));
}

int send_$$FF_to_oem_one_pack(unsigned char *tmpbuf, int len)
{
    // A length of 0 passes and sends a frame without data, whereas the multi-frame function sends
    // nothing for it.
    if (tmpbuf == NULL || len < 0 || len > 255)
        return 0;
    send_ff_frame(tmpbuf, len);
    return len;
}

int send_$$FF_to_oem_multi_pack(unsigned char *tmpbuf, int len)
{
    if (tmpbuf == NULL || len < 0)
        return 0;
    // The last frame takes what is left: 120 bytes go out as 55, 55 and 10.
    for (int at = 0; at < len; at += LEN_OF_FF)
        send_ff_frame(tmpbuf + at, len - at < LEN_OF_FF ? len - at : LEN_OF_FF);
    return len;
}
