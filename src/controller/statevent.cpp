// Receiver-built frames and the status events (message 1320): sent on change
// by their owners, all together on the controller's request.
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "util/common.h"
#include "util/debug.h"
#include "board/gnssframe.h"
#include "board/decode.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/power.h"
#include "tilt/laser.h"
#include "controller/hostinfo.h"
#include "controller/radio.h"
#include "core/sharememory.h"
#include "net/netmanage.h"

// Packs status events into binary receiver frames and hands them to the Bluetooth sender. A single
// raise goes through send_event_msg, which compares the value with the last one stored for its id
// and sends on a change or a nonzero count; send_all_event_msg gathers the current states,
// overwrites the stored values and sends one frame. Both hold event_mutex while storing and
// sending, and both end in send_status_event_msg_toBT, which sends nothing while the switch is off
// or no controller is connected. A frame is built in a fixed order: header, time and body, then
// the seal, whose checksum covers everything before it.
[[maybe_unused]] static const debug_level debug = DEBUG_LEVEL_ERR;

/* ---------------- receiver frame ---------------- */

void ReceiverFrameHeader(uint8_t *buf, uint16_t id, uint16_t payload_len)
{
    // Clears the whole header, so this must run before the time fields are written; header bytes
    // not set here or later go out as 0.
    memset(buf, 0, RECEIVER_FRAME_HEAD);
    buf[0] = 0xAA;
    buf[1] = 0x44;
    buf[2] = 0x12;
    buf[3] = RECEIVER_FRAME_HEAD;
    // Multi-byte fields go low byte first, whatever the processor's own order.
    buf[4] = (uint8_t)(id & 0xFF);
    buf[5] = (uint8_t)(id >> 8);
    buf[8] = (uint8_t)(payload_len & 0xFF);
    buf[9] = (uint8_t)(payload_len >> 8);
}

// Call it last, as a later change to header or payload would no longer match the checksum. The
// buffer needs four bytes beyond the payload; the result is the full length to send.
int ReceiverFrameSeal(uint8_t *buf, uint16_t payload_len)
{
    int n = RECEIVER_FRAME_HEAD + payload_len;
    uint32_t crc = CalCRC(buf, n);
    for (int i = 0; i < 4; i++)
        buf[n + i] = (uint8_t)(crc >> (8 * i));
    return n + 4;
}

/* ---------------- module state ---------------- */

static std::atomic<int> status_event_msg_sw{0};
// Any nonzero value turns on the printed listing of sent events; the value itself selects nothing.
static std::atomic<uint8_t> statevent_debug_index{0};
static std::atomic<uint8_t> ionospheric_parameter_val{0};
// Last status sent per id; checked and stored under one lock, and the message
// is queued under it too, so the controller sees the raises in table order.
static uint8_t o_event_status[256];
static pthread_mutex_t event_mutex = PTHREAD_MUTEX_INITIALIZER;

// The event id is the index, so a name inserted in the middle would shift all later ones.
static const char *const statevent_name[78] = {
    "", "EVENT_ID_KEY1", "EVENT_ID_KEY2", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "EVENT_ID_DiffDataType", "EVENT_ID_WorkMode", "EVENT_ID_DataLink", "EVENT_ID_BatteryAStatus",
    "EVENT_ID_BatteryBStatus", "EVENT_ID_GPRSstr", "EVENT_ID_RADIO", "EVENT_ID_INS", "EVENT_ID_LASER",
    "EVENT_ID_REBOOT", "EVENT_ID_RESET", "EVENT_ID_RESUME", "EVENT_ID_NET", "EVENT_ID_WIFI", "EVENT_ID_STATIC",
    "EVENT_ID_RTKDEADRECKON", "EVENT_ID_INS_FASTINIT", "EVENT_ID_PPP_STATUS", "EVENT_ID_GNSS_ENABLE", "",
    "EVENT_ID_Ext_Power", "EVENT_ID_IONOSPHERIC_PARAMETER", "EVENT_ID_RADIO_REPEAT",
    "EVENT_ID_NTRIP_CON_STATUS", "EVENT_ID_LASER_EXTERNAL_REFERENCE", "EVENT_ID_BOARD_PPP_SOURCE",
    "EVENT_ID_PPP_RTK_COORD_FRAME", "EVENT_ID_BOARD_SBAS", "EVENT_ID_PPP_RTK_FUSION",
    "EVENT_ID_CORS_RETRANSMISSION", "", "EVENT_ID_FREE_ALIGNMENT_MODE", "EVENT_ID_RTK_QUALITY_LEVEL",
    "EVENT_ID_CONFIG_NOT_SAVED",
};

// Switching off stops the frames but not the bookkeeping: send_event_msg and send_all_event_msg go
// on storing statuses.
void status_event_msg(int on_off)
{
    status_event_msg_sw = on_off;
}

void set_statevent_debug(uint8_t index)
{
    statevent_debug_index = index;
}

void IonosphericPparameter_Set(uint8_t set_val)
{
    ionospheric_parameter_val = set_val;
}

uint8_t IonosphericPparameter_Get(void)
{
    return ionospheric_parameter_val;
}

// The table has 256 entries, so no value of the 8-bit id can index outside it.
uint8_t status_event_stored(uint8_t event)
{
    pthread_mutex_lock(&event_mutex);
    uint8_t v = o_event_status[event];
    pthread_mutex_unlock(&event_mutex);
    return v;
}

// After this the stored status of each id is 0, so a first raise with status 0 and count 0 is not
// sent, while a nonzero status is.
void status_events_reset(void)
{
    pthread_mutex_lock(&event_mutex);
    memset(o_event_status, 0, sizeof(o_event_status));
    pthread_mutex_unlock(&event_mutex);
    status_event_msg_sw = 0;
    statevent_debug_index = 0;
    ionospheric_parameter_val = 0;
}

/* ---------------- time ---------------- */

static bool leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from the start of GPS time (1980-01-06) to the date; -1 for a date
// before it or out of range.
static long gps_days(int year, int month, int day)
{
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1980 || year > 9999 || month < 1 || month > 12 || day < 1)
        return -1;
    // February gets its leap day here, so 29 February passes in 2024 and is refused in 2023.
    int dim = mdays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
    if (day > dim)
        return -1;
    long days = 0;
    for (int y = 1980; y < year; y++)
        days += leap_year(y) ? 366 : 365;
    for (int m = 1; m < month; m++)
        days += mdays[m - 1] + (m == 2 && leap_year(year) ? 1 : 0);
    // Counting starts at 1 January 1980, so the start date's day 6 is taken off: 1980-01-06 gives
    // 0 and 1980-01-05 gives -1. For 2024-01-07 the years add 16071 days and the result is 16072.
    days += day - 6;
    return days < 0 ? -1 : days;
}

// Whole weeks since the start of GPS time, without the 1024-week rollover: 2024-01-07 is day
// 16072, thus week 2296. On failure weekNo is left untouched.
int UTC2GPS(int year, int month, int day, uint16_t *weekNo)
{
    long days = gps_days(year, month, day);
    if (days < 0 || weekNo == NULL)
        return -1;
    *weekNo = (uint16_t)(days / 7);
    return 0;
}

// Week and milliseconds of the week of the system clock, on GPS time, from one
// reading of the clock. False until the board has reported a date (the ZDA
// record is marked available), before which the clock is not trusted.
static bool now_gps_time(uint16_t *week, uint32_t *ms)
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    if (GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda) != 0 || !zda.available)
        return false;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // 1980-01-06 00:00:00 UTC, the start of GPS time.
    int64_t gps = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 - 315964800000LL +
                  GPS_UTC_LEAP_SECONDS * 1000LL;
    // A clock still near 1970 gives a negative value here, from which the division below could
    // make no valid week.
    if (gps < 0)
        return false;
    // Milliseconds in seven days. A value of 604800000 gives week 1 and 0 ms, so the remainder
    // always stays below one week.
    const int64_t week_ms = 604800000LL;
    *week = (uint16_t)(gps / week_ms);
    *ms = (uint32_t)(gps % week_ms);
    return true;
}

/* ---------------- sending ---------------- */

int send_status_event_msg_toBT(const EventType *events, int k)
{
    // The count travels in one byte, hence the limit of 255 events. A return of 0 means that no
    // frame was built.
    if (events == NULL || k <= 0 || k > 255 || !status_event_msg_sw || !bt.is_connect_kw5820)
        return 0;
    uint8_t *buf = (uint8_t *)calloc(1, (size_t)(3 * k + 156));
    if (buf == NULL) {
        printf("%s malloc err!\r\n", "send_status_event_msg_toBT");
        return 0;
    }
    // One count byte plus three bytes per event: two events make a payload of 7.
    uint16_t plen = (uint16_t)(3 * k + 1);
    ReceiverFrameHeader(buf, STATUS_EVENT_MSG_ID, plen);
    uint16_t week;
    uint32_t ms;
    // Without a usable time, week and milliseconds keep the zeros the header call left in bytes 14
    // to 19, and the frame is still sent.
    if (now_gps_time(&week, &ms)) {
        buf[14] = (uint8_t)week;
        buf[15] = (uint8_t)(week >> 8);
        for (int i = 0; i < 4; i++)
            buf[16 + i] = (uint8_t)(ms >> (8 * i));
    }
    // The payload starts at byte 28, while the seal reckons from RECEIVER_FRAME_HEAD; the two must
    // stay equal or the checksum lands in the wrong place.
    buf[28] = (uint8_t)k;
    // Copies the structures as they lie in memory, so EventType must stay exactly three bytes, in
    // the order id, status, count.
    memcpy(buf + 29, events, (size_t)(3 * k));
    int n = ReceiverFrameSeal(buf, plen);
    SendMsg2BT(buf, n);
    if (statevent_debug_index) {
        printf("\r\nStateEvent:\r\n");
        for (int i = 0; i < k; i++) {
            uint8_t id = events[i].event_ID;
            // The bound is tested before the name is read, since ids run up to 255 and the table
            // has 78 entries.
            if (id < sizeof(statevent_name) / sizeof(statevent_name[0]) && statevent_name[id][0])
                printf("%03d:%-30sstate:%d\tcnt:%d\r\n", id, statevent_name[id], events[i].event_status,
                       events[i].event_cnt);
        }
        printf("\r\n");
    }
    // The frame is gone once this function returns, so the sender must not hold on to the pointer.
    free(buf);
    return n;
}

int send_event_msg(uint8_t event, int8_t event_status, uint8_t event_cnt)
{
    int n = 0;
    // The lock is held through the send. It is not recursive, so nothing called from there may
    // raise another event.
    pthread_mutex_lock(&event_mutex);
    // The cast matters for negative statuses: -1 is stored as 255, and compared without the cast
    // it would count as a change each time. A nonzero count is sent even with an unchanged status,
    // so repeated key presses get through.
    if (o_event_status[event] != (uint8_t)event_status || event_cnt != 0) {
        // Stored whether or not the frame goes out. A change raised while output is off is
        // therefore not sent by a later raise of the same value; the snapshot delivers it.
        o_event_status[event] = (uint8_t)event_status;
        EventType e = {event, event_status, event_cnt};
        n = send_status_event_msg_toBT(&e, 1);
    }
    pthread_mutex_unlock(&event_mutex);
    return n;
}

/* ---------------- status sources ---------------- */

// One byte of the configuration record that has no accessor code of its own.
static uint8_t config_byte(size_t offset)
{
    // Stays 0 when the record is not attached or its semaphore cannot be taken, so the caller
    // cannot tell that from a stored 0.
    uint8_t v = 0;
    if (OrvaneConfig.para != NULL && semaphore_p(OrvaneConfig.sem) == 0) {
        v = ((const uint8_t *)OrvaneConfig.para)[offset];
        semaphore_v(OrvaneConfig.sem);
    }
    return v;
}

// For entries that hold a single byte only: the read is given the address of one byte, and a
// larger record would write past it.
static uint8_t config_u8(uint8_t entry)
{
    uint8_t v = 0;
    GetReceiverConfigParaFromShareMemory(entry, &v);
    return v;
}

static BoardPPPInfo board_ppp(void)
{
    BoardPPPInfo p;
    memset(&p, 0, sizeof(p));
    GetReceiverConfigParaFromShareMemory(ENTRY_BOARD_PPP, &p);
    return p;
}

static BoardSBASInfo board_sbas(void)
{
    BoardSBASInfo s;
    memset(&s, 0, sizeof(s));
    GetReceiverConfigParaFromShareMemory(ENTRY_BOARD_SBAS, &s);
    return s;
}

static uint8_t ppp_mode(void)
{
    PPPInfo p;
    memset(&p, 0, sizeof(p));
    GetReceiverConfigParaFromShareMemory(ENTRY_PPP, &p);
    return p.PPP_mode;
}

static uint8_t fast_init_switch(void)
{
    uint8_t sw = 0;
    double h = 0, a = 0;
    GetInitFastConfig(&sw, &h, &a);
    return sw;
}

static uint8_t battery_percent(int percent)
{
    // 99 and above are shown as full, while 98 stays 98.
    return (uint8_t)(percent > 98 ? 100 : percent);
}

static uint8_t fusion_status(void)
{
    M1874Info f;
    memset(&f, 0, sizeof(f));
    GetGNSSInfoFromShareMemory(ENTRY_M1874, &f);
    // The state counts only while the time is nonzero and board PPP is on; otherwise 255 is
    // reported, which leaves as -1 in the signed status field.
    return f.ppp2RTKTime != 0 && board_ppp().Board_PPP_stat ? f.delta_state : 255;
}

static uint8_t ntrip_state(void)
{
    // A nonzero isNsTransOk hides the other state: with isNcTransOk at 3 the result is 10 if it is
    // set and 3 if not.
    return isNcTransOk == 10 || isNsTransOk ? 10 : (uint8_t)isNcTransOk;
}

uint8_t get_work_mode(void)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    // A zeroed record also yields 0, so the mode reads 0 until a position record says otherwise.
    return gga.fix_status == 7 ? 1 : 0;
}

uint8_t get_diff_type(void)
{
    // The type is reported only in work mode 1; in mode 0 the outputs' settings are not even read.
    if (!get_work_mode())
        return 0;
    NtripServerConfig ns;
    RadioMsg radio;
    const DiffDSPara *ds = NULL;
    memset(&ns, 0, sizeof(ns));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    Uart2ConfigInfo u2;
    memset(&u2, 0, sizeof(u2));
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &u2);
    // The NTRIP server output wins when both are enabled, and the radio record is read only if it
    // is needed. With neither enabled ds stays NULL and the result is 0.
    if (ns.ServerDSPara.Switch.Enable == 1) {
        ds = &ns.ServerDSPara;
    } else if (u2.Radio_Enable == 1) {
        memset(&radio, 0, sizeof(radio));
        GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
        ds = &radio.RadioDSPara;
    }
    uint8_t t = 0;
    if (ds != NULL) {
        switch (ds->Switch.Type) {
        case CMR_DS_TYPE: t = 1; break;
        case RTCM23_DS_TYPE: t = 2; break;
        case RTCM30_DS_TYPE: t = 3; break;
        // Row 0 is the rtcm1074 flag. config_rtcm_flag clears it when rtcm1075 is requested, so
        // the code moves from 4 to 5 with that request.
        case RTCM32_DS_TYPE: t = ds->RTCM32[0].Available ? 4 : 5; break;
        default: t = 0; break;
        }
    }
    return t;
}

uint8_t GetCorsRetransmission(void)
{
    return config_u8(ENTRY_OEM_RELAY);
}

uint8_t GetRtkFixMode(void)
{
    return config_u8(ENRTY_RTK_FIX_MODE);
}

/* ---------------- single senders ---------------- */

void send_INS_event_msg(void)
{
    // Like the other single senders it passes a count of 0, so calling it repeatedly sends nothing
    // until the value changes.
    send_event_msg(EVENT_ID_INS, (int8_t)GetInsRTK_sw(), 0);
}

void send_laser_event_msg(void)
{
    send_event_msg(EVENT_ID_LASER, (int8_t)get_laser_status(), 0);
}

void send_RTKdeadreckon_event_msg(void)
{
    send_event_msg(EVENT_ID_RTKDEADRECKON, (int8_t)config_byte(offsetof(ReceiverConfig, RTKdeadreckon)), 0);
}

void send_INS_FASTINIT_event_msg(void)
{
    send_event_msg(EVENT_ID_INS_FASTINIT, (int8_t)fast_init_switch(), 0);
}

void send_PPP_MODE_event_msg(void)
{
    send_event_msg(EVENT_ID_PPP_STATUS, (int8_t)ppp_mode(), 0);
}

void SendRadioRepeatStateEvent_msg(void)
{
    send_event_msg(EVENT_ID_RADIO_REPEAT, (int8_t)GetRadioRelayStatus(), 0);
}

void send_Board_PPP_Source_event_msg(void)
{
    send_event_msg(EVENT_ID_BOARD_PPP_SOURCE, (int8_t)board_ppp().Board_PPP_source, 0);
}

void send_Board_PPP_CoordFrame_event_msg(void)
{
    // The same generation limit as in the snapshot. A nonzero time of whatever length is reported
    // as 1.
    if (Get_OEM_Version_Flag() > 6)
        send_event_msg(EVENT_ID_PPP_RTK_COORD_FRAME, board_ppp().Board_PPP_to_rtk_time ? 1 : 0, 0);
}

void send_Board_SBAS_Mode_event_msg(void)
{
    BoardSBASInfo s = board_sbas();
    // For lower generations, or with SBAS disabled, 0 is reported instead of skipping the event.
    uint8_t v = Get_OEM_Version_Flag() > 5 && s.Board_SBAS_Enable ? s.Board_SBAS_Mode : 0;
    send_event_msg(EVENT_ID_BOARD_SBAS, (int8_t)v, 0);
}

void send_PPPRTK_fusion_event_msg(void)
{
    if (Get_OEM_Version_Flag() >= 8)
        send_event_msg(EVENT_ID_PPP_RTK_FUSION, (int8_t)fusion_status(), 0);
}

/* ---------------- snapshot ---------------- */

int send_all_event_msg(void)
{
    // The snapshot adds at most 33 events, for generations above 7, and add does not check the
    // bound; enlarge the array before adding more than seven.
    EventType ev[40];
    int k = 0;
    auto add = [&](uint8_t id, uint8_t status, uint8_t cnt) { ev[k++] = {id, (int8_t)status, cnt}; };
    int gen = Get_OEM_Version_Flag();
    BoardPPPInfo ppp = board_ppp();
    uint8_t link = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_DATA_LINK, &link);
    add(EVENT_ID_KEY1, 0, get_button_press_count());
    add(EVENT_ID_KEY2, 0, 0);
    add(EVENT_ID_DiffDataType, get_diff_type(), 0);
    add(EVENT_ID_WorkMode, get_work_mode(), 0);
    add(EVENT_ID_DataLink, link, 0);
    add(EVENT_ID_BatteryAStatus, battery_percent(bat_get(&bat_msg.bat1_percent)), 0);
    add(EVENT_ID_BatteryBStatus, battery_percent(bat_get(&bat_msg.bat2_percent)), 0);
    add(EVENT_ID_GPRSstr, (uint8_t)(HostInfo_Signal() & 0xFF), 0);
    add(EVENT_ID_RADIO, 0, 0);
    add(EVENT_ID_INS, (uint8_t)GetInsRTK_sw(), 0);
    add(EVENT_ID_LASER, (uint8_t)get_laser_status(), 0);
    // Entries given a constant 0 also reset their stored status below, so the next nonzero raise
    // of that id counts as a change and is sent.
    add(EVENT_ID_REBOOT, 0, 0);
    add(EVENT_ID_RESET, 0, 0);
    add(EVENT_ID_RESUME, 0, 0);
    // Coded as the host frame raises it (1, 255, 254, 253), not the raw state bits.
    add(EVENT_ID_NET, (uint8_t)host_net_status, 0);
    add(EVENT_ID_WIFI, 0, 0);
    add(EVENT_ID_STATIC, 0, 0);
    add(EVENT_ID_RTKDEADRECKON, config_byte(offsetof(ReceiverConfig, RTKdeadreckon)), 0);
    add(EVENT_ID_INS_FASTINIT, fast_init_switch(), 0);
    add(EVENT_ID_PPP_STATUS, ppp_mode(), 0);
    add(EVENT_ID_GNSS_ENABLE, GetGNSS_Enable(), 0);
    add(EVENT_ID_Ext_Power, is_ext_power(), 0);
    add(EVENT_ID_IONOSPHERIC_PARAMETER, IonosphericPparameter_Get(), 0);
    add(EVENT_ID_RADIO_REPEAT, GetRadioRelayStatus(), 0);
    add(EVENT_ID_NTRIP_CON_STATUS, ntrip_state(), 0);
    add(EVENT_ID_LASER_EXTERNAL_REFERENCE, (uint8_t)GetCalibration_Angle_flag(), 0);
    if (gen > 4) {
        add(EVENT_ID_BOARD_PPP_SOURCE, ppp.Board_PPP_source, 0);
        if (gen > 6)
            add(EVENT_ID_PPP_RTK_COORD_FRAME, ppp.Board_PPP_to_rtk_time ? 1 : 0, 0);
    }
    if (gen > 5)
        add(EVENT_ID_BOARD_SBAS, board_sbas().Board_SBAS_Mode, 0);
    if (gen > 7)
        add(EVENT_ID_PPP_RTK_FUSION, fusion_status(), 0);
    add(EVENT_ID_CORS_RETRANSMISSION, GetCorsRetransmission(), 0);
    add(EVENT_ID_FREE_ALIGNMENT_MODE, 0, 0);
    add(EVENT_ID_RTK_QUALITY_LEVEL, GetRtkFixMode(), 0);
    // The states are collected before the lock is taken, so the configuration semaphore is not
    // waited for under it. Storing and sending share one locked section, so no single raise can
    // slip in between.
    pthread_mutex_lock(&event_mutex);
    // Bringing the stored values up to date keeps later single raises of the same states silent.
    for (int i = 0; i < k; i++)
        o_event_status[ev[i].event_ID] = (uint8_t)ev[i].event_status;
    int n = send_status_event_msg_toBT(ev, k);
    pthread_mutex_unlock(&event_mutex);
    return n;
}
