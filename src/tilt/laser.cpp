// The laser range finder link: both module protocols, the reader thread, the
// hand-off of distances, switching and the watchdog, message 5001.
#include "tilt/laser.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/gnssframe.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "util/common.h"

// Drives a laser range finder on UART2 that may be one of two modules, one speaking text frames in
// angle brackets and one speaking binary register frames. The reader thread fills the port's ring
// buffer, a framer cuts frames out of it, and a decoder turns each frame into a distance, a status
// or a version. set_laser_data passes a distance on to get_laser_data, to shared memory in LASER
// mode and to the controller message, while laser_s carries the last status. Power and switching
// sequences run under laser_sw_mutex, results under laser_result_mutex. LaserDetectModule chooses
// the module kind, and with it the framer and the commands used afterwards.
unsigned char new_laser_module = 1;
unsigned char bt_laser_status;
unsigned char laser_sw;
// Compared by check_laser_sw to see whether frames still arrive. The different start values (0 and
// 100) make the first check after start-up count as live, so no restart is tried before the module
// had time to answer.
unsigned int laser_count, laser_count_o = 100;
int laser_s;
// What becomes of incoming distances: 0 drops them, 1 takes the next one and falls back to 0, 2
// takes them continuously.
int laser_upload_data;
float LASR_laser_result;
bool LaserRangingFlag;
unsigned char LaserMultiMeasMark;
int laser_debug;
int calibration_flage;
uint8_t LaserErrCodeRefreshFlag;

// Set while a distance waits to be fetched; get_laser_data clears it. Guarded by
// laser_result_mutex, as are the time and distance that belong to it.
static int isdata_avail;
static unsigned int gps_week_ms, laser_result;
static pthread_mutex_t laser_result_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t laser_sw_mutex = PTHREAD_MUTEX_INITIALIZER;
static int laser_version;        // 1 to 3 once the new module answered the query
static int last_err_digit;       // new module
static uint64_t last_distance_ms; // new module
static int rep_status, rep_count; // old module's repeat filter
// Last level driven on PIN_GRO_EN. GetLaserVersion reads it to put the power back as it was, so
// that pin must be changed through pin() and not through laser_pin directly.
static STAT_HIGHLOW gro_level = TCA_PIN_LOW;

static int uart2_write(const uint8_t *p, unsigned int len)
{
    return Write_Msg_To_Uart(&Uart2Info, (const char *)p, len);
}

static void expander_pin(TCA_PIN pin, STAT_HIGHLOW hl)
{
    tca6424_pin_config(pin, TCA_PIN_OUTPUT, hl);
}

// Output goes through these three pointers, so the port, the expander and the controller link can
// be replaced without touching the logic.
int (*laser_write)(const uint8_t *p, unsigned int len) = uart2_write;
void (*laser_pin)(TCA_PIN pin, STAT_HIGHLOW hl) = expander_pin;
int (*laser_send)(uint8_t *msg, int len) = SendMsg2BT;

static void pin(TCA_PIN p, STAT_HIGHLOW hl)
{
    if (p == PIN_GRO_EN)
        gro_level = hl;
    laser_pin(p, hl);
}

static void text(const char *s)
{
    laser_write((const uint8_t *)s, (unsigned int)strlen(s));
}

// Indexed by LASER_CMD, so the row order must follow that enum. Short rows are zero-filled to
// MAX_LASER_STR_LEN; the number of bytes really sent comes from laser_cmd_len, which must be kept
// in step row by row.
static const uint8_t laser_cmd[LASER_CMD_COUNT][MAX_LASER_STR_LEN] = {
    {0xAA, 0x80, 0x00, 0x00, 0x80},
    {0xAA, 0x80, 0x00, 0x0A, 0x8A},
    {0xAA, 0x80, 0x00, 0x0C, 0x8C},
    {0xAA, 0x80, 0x00, 0x0E, 0x8E},
    {0xAA, 0x80, 0x00, 0x06, 0x86},
    {0xAA, 0x80, 0x00, 0x22, 0xA2},
    {0xAA, 0x00, 0x00, 0x10, 0x00, 0x01},
    {0xAA, 0x00, 0x00, 0x12, 0x00, 0x01},
    {0xAA, 0x00, 0x01, 0xBE, 0x00, 0x01, 0x00, 0x00, 0xBE},
    {0xAA, 0x00, 0x01, 0xBE, 0x00, 0x01, 0x00, 0x01, 0xBF},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x21},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x01, 0x22},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x02, 0x23},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x04, 0x25},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x05, 0x26},
    {0xAA, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x06, 0x27},
    {0x58},
};
static const uint8_t laser_cmd_len[LASER_CMD_COUNT] = {5, 5, 5, 5, 5, 5, 9, 9, 9, 9,
                                                       9, 9, 9, 9, 9, 9, 1};

// The macro stores the enum name as text beside its value, so the printed name cannot drift from
// the code.
#define LASER_ERR_ROW(e) {#e, e}
const LASER_ERR LaserErrBuff[LASER_ERR_COUNT] = {
    LASER_ERR_ROW(LASER_STATUS_OK),        LASER_ERR_ROW(LASER_LOW_VOLTAGE),
    LASER_ERR_ROW(LASER_CONNENT_ERR),      LASER_ERR_ROW(LASER_LOW_TEMPER),
    LASER_ERR_ROW(LASER_HIGH_TEMPER),      LASER_ERR_ROW(LASER_OUT_RANGE),
    LASER_ERR_ROW(LASER_INVAILD_MEANSURE), LASER_ERR_ROW(LASER_HIGH_BACKLIGHT),
    LASER_ERR_ROW(LASER_LOW_REFLECTED),    LASER_ERR_ROW(LASER_HIGH_REFLECTED),
    LASER_ERR_ROW(LASER_HW_ERR1),          LASER_ERR_ROW(LASER_HW_ERR2),
    LASER_ERR_ROW(LASER_HW_ERR3),          LASER_ERR_ROW(LASER_HW_ERR4),
    LASER_ERR_ROW(LASER_HW_ERR5),          LASER_ERR_ROW(LASER_UNSTABLE_REFLECTED),
    LASER_ERR_ROW(LASER_HW_ERR6),          LASER_ERR_ROW(LASER_HW_ERR7),
    LASER_ERR_ROW(LASER_INVAILD_STRUCT),
};
#undef LASER_ERR_ROW

// Gives NULL for a code outside the table, so callers must test the result before printing it.
const char *LaserErrName(int id)
{
    for (const LASER_ERR &e : LaserErrBuff)
        if (e.IdErr == id)
            return e.ErrStr;
    return NULL;
}

// Returns 0 for a command outside the table and 1 once the bytes were handed to laser_write, whose
// own result is not looked at. The value matters just for LASER_SET_ADD and LASER_SET_OFFSET and
// is ignored otherwise.
int laser_SendCmd_old_module(LASER_CMD cmd, uint16_t value)
{
    if ((int)cmd < 0 || cmd >= LASER_CMD_COUNT)
        return 0;
    uint8_t b[MAX_LASER_STR_LEN];
    // Works on a copy, since the table is constant and the two commands with a value need their
    // bytes patched.
    memcpy(b, laser_cmd[cmd], sizeof(b));
    if (cmd == LASER_SET_ADD || cmd == LASER_SET_OFFSET) {
        // The value goes high byte first: 0x1234 puts 0x12 in byte 6 and 0x34 in byte 7.
        b[6] = (uint8_t)(value >> 8);
        b[7] = (uint8_t)value;
        uint8_t x = 0;
        for (int i = 1; i < 8; i++)
            x ^= b[i];
        b[8] = x;
    }
    laser_write(b, laser_cmd_len[cmd]);
    return 1;
}

void set_new_laser_module(unsigned char kind)
{
    // Values above 1 are ignored and the former kind stays.
    if (kind <= 1)
        new_laser_module = kind;
}

unsigned char get_new_laser_module(void)
{
    return new_laser_module;
}

// Puts the link's variables back to their start values. No pin is driven and no command is sent,
// so gro_level matches the hardware only if the power is already off.
void LaserLinkReset(void)
{
    new_laser_module = 1;
    bt_laser_status = laser_sw = 0;
    laser_count = 0;
    laser_count_o = 100;
    laser_s = 0;
    laser_upload_data = 0;
    LASR_laser_result = 0;
    LaserRangingFlag = false;
    LaserMultiMeasMark = 0;
    laser_debug = 0;
    calibration_flage = 0;
    LaserErrCodeRefreshFlag = 0;
    isdata_avail = 0;
    gps_week_ms = laser_result = 0;
    laser_version = 0;
    last_err_digit = 0;
    last_distance_ms = 0;
    rep_status = rep_count = 0;
    gro_level = TCA_PIN_LOW;
}

/* ---------------- message 5001 and the hand-off ---------------- */

int BuildLaserRangingFrame(unsigned int mm, int status, uint16_t week, uint32_t ms, uint8_t *buf)
{
    // The frame is 28 header bytes, 8 body bytes and a 4-byte CRC. Clearing it first keeps the
    // unset header fields and the three bytes after the status at zero, which the CRC also covers.
    // The buffer must hold at least 40 bytes.
    memset(buf, 0, 40);
    buf[0] = 0xAA;
    buf[1] = 0x44;
    buf[2] = 0x12;
    buf[3] = 0x1C;
    buf[4] = (uint8_t)(LASER_RANGING_ID & 0xFF);
    buf[5] = (uint8_t)(LASER_RANGING_ID >> 8);
    buf[8] = 8;
    buf[14] = (uint8_t)week;
    buf[15] = (uint8_t)(week >> 8);
    for (int i = 0; i < 4; i++)
        buf[16 + i] = (uint8_t)(ms >> (8 * i));
    // The distance travels in metres as a float: 1234 mm becomes 1.234.
    float d = mm / 1000.0f;
    memcpy(buf + 28, &d, 4);
    buf[32] = (uint8_t)status;
    // Must come last: the CRC covers bytes 0 to 35, so a field changed afterwards would make the
    // frame invalid.
    uint32_t crc = CalCRC(buf, 36);
    for (int i = 0; i < 4; i++)
        buf[36 + i] = (uint8_t)(crc >> (8 * i));
    return 40;
}

// Sends one distance with the current laser_s as its status, so a caller has to set laser_s first.
// Error reports pass 0 mm.
void EncodeLaserRangingInfo(unsigned int mm)
{
    uint16_t week = 0;
    uint32_t ms = 0;
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    // Without an available time entry the message still goes out, with week and milliseconds both
    // 0.
    if (zda.available == 1) {
        UTC2GPS(zda.year, zda.month, zda.day, &week);
        ms = GetTimestamp_gps_week_ms();
    }
    uint8_t buf[40];
    laser_send(buf, BuildLaserRangingFrame(mm, laser_s, week, ms, buf));
}

void set_laser_data(unsigned int ms, unsigned int raw_mm)
{
    pthread_mutex_lock(&laser_result_mutex);
    // With no distance asked for, the new one is dropped and one still waiting is discarded too,
    // so a later get_laser_data cannot return a stale value.
    if (laser_upload_data == 0) {
        isdata_avail = 0;
        gps_week_ms = laser_result = 0;
        pthread_mutex_unlock(&laser_result_mutex);
        return;
    }
    // A fixed amount is cut from the raw distance, 4 mm for the new module and 6 mm for the old
    // one. The comparison keeps the unsigned subtraction from wrapping: with the new module 1000
    // gives 996, while 4 and 3 both give 0.
    unsigned int cut = new_laser_module ? 4 : 6;
    unsigned int mm = raw_mm > cut - 1 ? raw_mm - cut : 0;
    if (raw_mm <= cut - 1)
        mm = 0;
    isdata_avail = 1;
    gps_week_ms = ms;
    laser_result = mm;
    // A single measurement is used up here; continuous mode (2) stays on.
    if (laser_upload_data == 1)
        laser_upload_data = 0;
    pthread_mutex_unlock(&laser_result_mutex);
    // The entry is read, changed in one field and written back, so the other values of the entry
    // are kept.
    if (insrtk_mode == LASER) {
        GNCLCInfo clc;
        memset(&clc, 0, sizeof(clc));
        GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
        clc.height = mm / 1000.0f;
        SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
    }
    LASR_laser_result = mm / 1000.0f;
    if (LaserRangingFlag)
        EncodeLaserRangingInfo(mm);
    if (laser_debug)
        printf("laser_result:%dmm\r\n", (int)mm);
}

// Hands out a waiting distance once. A second call before the next distance gives valid 0 with
// time and distance 0, so callers must look at valid and not at the distance, which can itself be
// 0.
void get_laser_data(uint32_t *ms, uint32_t *mm, uint8_t *valid)
{
    pthread_mutex_lock(&laser_result_mutex);
    if (isdata_avail) {
        *ms = gps_week_ms;
        *mm = laser_result;
        *valid = 1;
        isdata_avail = 0;
    } else {
        *ms = *mm = 0;
        *valid = 0;
    }
    pthread_mutex_unlock(&laser_result_mutex);
}

int get_laser_err(void)
{
    return laser_s & 0xFF;
}

int get_laser_status(void)
{
    return bt_laser_status;
}

int GetLaserSw(void)
{
    return laser_sw;
}

// Reading the mark also clears it, so a mark is seen by one reader only.
void GetLaserMultiMeasMark(uint8_t *mark)
{
    *mark = LaserMultiMeasMark;
    LaserMultiMeasMark = 0;
}

/* ---------------- decoders ---------------- */

int LaserMsgHandle(const char *frame, int len)
{
    (void)len;
    const char *p;
    // The frame must be NUL-terminated, as the framer leaves it, because the tests search it as a
    // string. The distance test comes first, so a frame holding "0m" is never examined for the
    // other forms.
    if ((p = strstr(frame, "0m")) != NULL) {
        // When the last error digit was 1 and a refresh is asked for, the low-reflection status is
        // reported once with distance 0 before the good distance. last_err_digit is not cleared by
        // a distance; it holds until the next error frame.
        if (last_err_digit == 1 && LaserErrCodeRefreshFlag) {
            LaserErrCodeRefreshFlag = 0;
            laser_s = LASER_LOW_REFLECTED;
            EncodeLaserRangingInfo(0);
        }
        // Status first, then the distance: set_laser_data may send the message, which carries
        // laser_s. Base 10 keeps leading zeros from being read as octal, so "0m01234>" gives 1234.
        laser_s = LASER_STATUS_OK;
        set_laser_data(GetTimestamp_gps_week_ms(), (unsigned int)strtoul(p + 2, NULL, 10));
        // With this module only distance frames count as life. While nothing but errors arrives
        // the counter stands still, and that is what lets check_laser_sw restart the module.
        laser_count++;
        last_distance_ms = plat_monotonic_ms();
    } else if ((p = strstr(frame, "<0E00")) != NULL) {
        // A character that is not a digit gives -1, which falls to the default case and leaves
        // laser_s as it was.
        int digit = p[5] >= '0' && p[5] <= '9' ? p[5] - '0' : -1;
        last_err_digit = digit;
        switch (digit) {
        case LASER_WEAK_SIGNAL:
            // A weak signal shortly after a good distance is passed over. With the last distance
            // at 10000 ms, an error at 11000 leaves laser_s alone and one at 11800 sets it; a
            // requested refresh skips the wait.
            if (plat_monotonic_ms() - last_distance_ms >= 1800 || LaserErrCodeRefreshFlag) {
                LaserErrCodeRefreshFlag = 0;
                laser_s = LASER_LOW_REFLECTED;
            }
            break;
        case LASER_NEW_OUT_RANGE:
            laser_s = LASER_OUT_RANGE;
            break;
        case LASER_STRONG_SIGNAL:
            laser_s = LASER_HIGH_REFLECTED;
            break;
        case LASER_LD_ERROR:
            laser_s = LASER_HW_ERR2;
            break;
        case LASER_STRONG_BACKLIGTH:
            laser_s = LASER_HIGH_BACKLIGHT;
            break;
        case LASER_HARDWARE_ERR:
            laser_s = LASER_HW_ERR1;
            break;
        case LASER_UNKNOW_ERROR:
            laser_s = LASER_INVAILD_STRUCT;
            break;
        default:
            break;
        }
        // Tests the stored status, not this frame's digit: a passed-over weak signal after a good
        // distance sends nothing, because laser_s is still 0.
        if (laser_s != 0 && LaserRangingFlag)
            EncodeLaserRangingInfo(0);
        if (laser_debug)
            printf("laser err:%d\r\n", laser_s);
    } else if (strstr(frame, "AD") != NULL) {
        // The second "AD" reply ends the calibration. set_laser_off runs here on the decoding
        // thread and sleeps about a second with this module, during which no further frames are
        // decoded.
        if (++calibration_flage >= 2) {
            calibration_flage = 0;
            set_laser_off();
            printf("Compensation Value Set OK\r\n");
        }
    } else if (strncmp(frame, "<V1.00", 6) == 0 && frame[6] >= '1' && frame[6] <= '3' &&
               frame[7] == '>') {
        // "<V1.002>" stores 2. GetLaserVersion polls this variable from another thread.
        laser_version = frame[6] - '0';
    }
    // The last error digit, possibly from an earlier frame, not a result for this one.
    return last_err_digit;
}

int LaserMsgHandle_old_module(const uint8_t *f, int len)
{
    // Byte 7 is read below in both frame kinds, so shorter frames are refused before they count as
    // life.
    if (len < 8)
        return 0;
    // Here error frames count as well, so the watchdog regards a module that only reports errors
    // as alive.
    laser_count++;
    if (f[0] == 0xAA) {
        int reg = f[2] << 8 | f[3];
        if (reg == 0x0000)
            return f[7];
        // The reply to the version query. This return value is how LaserDetectModule recognises
        // the old module.
        if (reg == 0x000C)
            return LASER_MODULE_CHECK;
        // Two registers make an 11-byte frame with the distance in bytes 6 to 9, high byte first:
        // 00 00 04 D2 is 1234 mm.
        if (reg == 0x0022 && len >= 11) {
            unsigned int mm = (unsigned int)f[6] << 24 | (unsigned int)f[7] << 16 |
                              (unsigned int)f[8] << 8 | f[9];
            set_laser_data(GetTimestamp_gps_week_ms(), mm);
            rep_status = 0;
            laser_s = 0;
        }
        return 0;
    }
    if (f[0] == 0xEE) {
        int st = f[7];
        if (st == 1 || st == 2) {
            // These two codes are recorded at once, and the laser is left running.
            laser_s = st;
        } else if (st == 3 || st == 4 || (st >= 10 && st <= 14) || st == 16 || st == 17) {
            // For these codes the laser is stopped and switched off as well. check_laser_sw tests
            // the same list so that it does not switch it on again; change both together.
            laser_s = st;
            LaserStopMeansure();
            plat_sleep_ms(10);
            laser_SendCmd_old_module(LASER_SET_OFF, 0);
        }
        // Other codes reach laser_s only after repeating. From a zero count the first frame sets
        // rep_status, the next three raise rep_count to 3, and the fifth equal frame stores the
        // status and starts over. A good distance resets rep_status.
        if (st != rep_status) {
            rep_status = st;
        } else {
            int before = rep_count++;
            if (before > 2) {
                laser_s = st;
                rep_status = 0;
                rep_count = 0;
            }
        }
        printf("err reg:0x%04x status:0x%02x\r\n", f[2] << 8 | f[3], st);
        return st;
    }
    printf("msg err!msg[0]:0x%02x\r\n", f[0]);
    return 0;
}

/* ---------------- framers ---------------- */

static uint8_t new_frame[LASER_NEW_FRAME_MAX + 1];
// Kept between calls, so a frame split over two reads is completed by the next one. State 0 means
// waiting for '<', state 1 means collecting.
static int new_len, new_state;

// Takes bytes from the ring until one frame is complete and returns 1 for it, else 0. Bytes after
// that frame stay in the ring for the next call.
int UART2_ReadHandle_Func_new_laser(pUartInfo u)
{
    int handed = 0;
    pthread_mutex_lock(&u->buf_mutex);
    while (u->r_index != u->w_index) {
        uint8_t c = u->r_buf[u->r_index];
        u->r_index = (u->r_index + 1) & RBUF_INDEX_MASK;
        // A '<' in the middle of a frame drops the part collected so far and starts again, so a
        // lost '>' costs one frame and not two.
        if (c == '<') {
            new_len = 0;
            new_state = 1;
        }
        if (new_state == 0)
            continue;
        // Checked before storing, so the longest accepted frame has LASER_NEW_FRAME_MAX - 1
        // characters including '>', and the closing NUL still fits.
        if (new_len >= LASER_NEW_FRAME_MAX - 1) {
            // Longer than any frame: dropped whole, the framer waits for the next '<'.
            printf("laser frame too long, dropped\r\n");
            new_state = 0;
            new_len = 0;
            continue;
        }
        new_frame[new_len++] = c;
        if (c == '>') {
            new_frame[new_len] = '\0';
            new_state = 0;
            handed = 1;
            break;
        }
    }
    pthread_mutex_unlock(&u->buf_mutex);
    // Decoded after the unlock, since the handler may sleep while switching the laser off and
    // would otherwise hold up the port's reader.
    if (handed)
        LaserMsgHandle((const char *)new_frame, new_len);
    return handed;
}

// Handles each whole frame in the ring, taking buf_mutex anew per frame so that the decoder runs
// without it. Returns LASER_MODULE_CHECK if a version reply was among them, otherwise the last
// frame's result, or 0 when there was none.
int UART2_ReadHandle_Func_old_laser(pUartInfo u)
{
    int result = 0, any_version = 0;
    for (;;) {
        uint8_t f[LASER_OLD_FRAME_MAX];
        int n = 0;
        pthread_mutex_lock(&u->buf_mutex);
        // The mask makes the difference right after the write index has wrapped: with a ring of
        // 1024, w 3 and r 1022 give 5 bytes.
        uint32_t avail = (u->w_index - u->r_index) & RBUF_INDEX_MASK;
        if (avail == 0) {
            pthread_mutex_unlock(&u->buf_mutex);
            break;
        }
        uint8_t c = u->r_buf[u->r_index];
        // Bytes that cannot start a frame are skipped one at a time until 0xAA or 0xEE is found.
        if (c != 0xAA && c != 0xEE) {
            printf("uart2 err!! 0x%x r:%u w:%u\r\n", c, u->r_index, u->w_index);
            u->r_index = (u->r_index + 1) & RBUF_INDEX_MASK;
            pthread_mutex_unlock(&u->buf_mutex);
            continue;
        }
        // The register count sits in bytes 4 and 5, so six bytes are needed before the length can
        // be known.
        if (avail < 6) {
            pthread_mutex_unlock(&u->buf_mutex);
            break;
        }
        int regs = u->r_buf[(u->r_index + 4) & RBUF_INDEX_MASK] * 256 +
                   u->r_buf[(u->r_index + 5) & RBUF_INDEX_MASK];
        // Six leading bytes, two per register and one closing byte: 2 registers give 11 bytes.
        int len = regs * 2 + 7;
        // A length beyond the local buffer discards everything buffered, and framing starts afresh
        // with the next bytes received.
        if (len > LASER_OLD_FRAME_MAX) {
            printf("uart2buff too_long\r\n");
            u->r_index = u->w_index;
            pthread_mutex_unlock(&u->buf_mutex);
            break;
        }
        // The read index has not moved yet, so an incomplete frame stays in the ring and is tried
        // again when more bytes have come.
        if (avail < (uint32_t)len) {
            pthread_mutex_unlock(&u->buf_mutex);
            break;
        }
        for (int i = 0; i < len; i++)
            f[i] = u->r_buf[(u->r_index + i) & RBUF_INDEX_MASK];
        n = len;
        u->r_index = (u->r_index + len) & RBUF_INDEX_MASK;
        pthread_mutex_unlock(&u->buf_mutex);
        result = LaserMsgHandle_old_module(f, n);
        if (result == LASER_MODULE_CHECK)
            any_version = 1;
        if (result != LASER_STATUS_OK && LaserErrName(result) != NULL)
            printf("\r\nERR!!:%s\r\n", LaserErrName(result));
    }
    // A version reply anywhere in the read tells the old module, whatever followed it.
    return any_version ? LASER_MODULE_CHECK : result;
}

/* ---------------- switching, modes, watchdog ---------------- */

static void laseron_body(int print_kind)
{
    // Held through the whole sequence, at least 2.2 s for the new module and 3 s for the old one.
    // A switch-off meanwhile waits and then acts on a laser that is fully on.
    pthread_mutex_lock(&laser_sw_mutex);
    bt_laser_status = 1;
    laser_sw = 1;
    pin(PIN_GRO_EN, TCA_PIN_HIGH);
    pin(PIN_UART2_EN, TCA_PIN_HIGH);
    // The module gets two seconds after power-up before the first command.
    plat_sleep_ms(2000);
    if (print_kind)
        printf("new_laser_module %d\r\n", new_laser_module);
    if (new_laser_module) {
        text("<mAo>");
        plat_sleep_ms(100);
        text("<mAc3>");
        plat_sleep_ms(100);
    } else {
        plat_sleep_ms(1000);
        laser_SendCmd_old_module(LASER_SET_ON, 0);
    }
    pthread_mutex_unlock(&laser_sw_mutex);
}

// Has a thread entry's signature, but set_laser_on calls it directly, so the caller waits for the
// whole sequence.
void *laseron_handle_pthread(void *arg)
{
    (void)arg;
    laseron_body(0);
    return NULL;
}

void set_laser_on(void)
{
    // Already on, or being switched on: nothing is repeated.
    if (bt_laser_status == 1)
        return;
    bt_laser_status = 1;
    laseron_handle_pthread(NULL);
}

// Unlike set_laser_on it does not look at the present state, so the full sequence runs even when
// the laser is on.
void laseron_handle(void)
{
    laseron_body(1);
}

void send_laseroff_cmd(void)
{
    if (new_laser_module) {
        text("<mAs>");
        plat_sleep_ms(500);
        text("<mAp>");
    } else {
        LaserStopMeansure();
    }
}

void *laseroff_handle_pthread(void *arg)
{
    (void)arg;
    pthread_mutex_lock(&laser_sw_mutex);
    laser_sw = 0;
    // The stop commands must go out while power and port are still enabled; the pause leaves the
    // module time to act on them before both pins go low.
    send_laseroff_cmd();
    plat_sleep_ms(500);
    pin(PIN_UART2_EN, TCA_PIN_LOW);
    pin(PIN_GRO_EN, TCA_PIN_LOW);
    pthread_mutex_unlock(&laser_sw_mutex);
    return NULL;
}

void set_laser_off(void)
{
    if (bt_laser_status == 0)
        return;
    // Cleared before waiting for laser_sw_mutex, so a watchdog restart that gets the lock later
    // sees the laser as off and leaves the power alone.
    bt_laser_status = 0;
    calibration_flage = 0;
    laseroff_handle_pthread(NULL);
}

void LaserStopMeansure(void)
{
    laser_SendCmd_old_module(LASER_CTR_MEASURE_OFF, 0);
}

void set_survey_once(void)
{
    // The next distance to arrive is taken, after which set_laser_data puts this back to 0.
    laser_upload_data = 1;
}

void set_survey_auto(void)
{
    laser_upload_data = 2;
}

void set_survey_stop(void)
{
    // A distance already waiting can still be fetched until the next one arrives; stop_upload_data
    // discards it at once.
    laser_upload_data = 0;
}

void set_survey_exit(void)
{
    laser_upload_data = 0;
    text("<mAs>");
}

void set_survey_auto_3hz(void)
{
    text("<mAc3>");
}

void stop_upload_data(void)
{
    laser_upload_data = 0;
    pthread_mutex_lock(&laser_result_mutex);
    isdata_avail = 0;
    pthread_mutex_unlock(&laser_result_mutex);
}

void Once2Stop(void)
{
    // Withdraws a single measurement that has not come in yet; continuous mode is left as it is.
    if (laser_upload_data == 1)
        laser_upload_data = 0;
}

void set_laser_debug_on(void)
{
    laser_debug = 1;
}

void set_laser_debug_off(void)
{
    laser_debug = 0;
}

void SetLaserRangingSwitch(int on)
{
    // Zero and negative values both switch the messages off.
    LaserRangingFlag = on >= 1;
}

// Meant to be called at intervals: the laser counts as live when laser_count moved since the last
// call. If it stood at 7 both times, laser_sw becomes 0 and, provided the laser is meant to be on,
// a restart is considered.
void check_laser_sw(void)
{
    laser_sw = laser_count != laser_count_o ? 1 : 0;
    laser_count_o = laser_count;
    if (bt_laser_status != 1 || laser_sw != 0)
        return;
    if (new_laser_module) {
        // Only these statuses lead to a power cycle. Silence with another status, such as low
        // reflection, leaves the module running.
        if (laser_s == LASER_HW_ERR2 || laser_s == LASER_HW_ERR1 || laser_s == LASER_INVAILD_STRUCT) {
            pthread_mutex_lock(&laser_sw_mutex);
            // Switched off while waiting for the lock: the pulse would power it again.
            if (bt_laser_status == 1) {
                // Power off for 200 ms, a second to start up, then continuous measuring has to be
                // asked for again because the power was cut.
                pin(PIN_GRO_EN, TCA_PIN_LOW);
                plat_sleep_ms(200);
                pin(PIN_GRO_EN, TCA_PIN_HIGH);
                plat_sleep_ms(1000);
                text("<mAc3>");
            }
            pthread_mutex_unlock(&laser_sw_mutex);
        }
    } else {
        int s = laser_s;
        // For the listed codes the frame decoder has already switched the laser off, so it stays
        // off. Otherwise the module is stopped, switched off and on, and set measuring again.
        if (!(s == 3 || s == 4 || (s >= 10 && s <= 14) || s == 16 || s == 17)) {
            laser_s = LASER_SELF_PROTECTION;
            LaserStopMeansure();
            plat_sleep_ms(10);
            laser_SendCmd_old_module(LASER_SET_OFF, 0);
            plat_sleep_ms(10);
            laser_SendCmd_old_module(LASER_SET_ON, 0);
            plat_sleep_ms(100);
            laser_SendCmd_old_module(LASER_CTR_AUTO_MEASURE_CONTINUE, 0);
        }
    }
}

/* ---------------- version query ---------------- */

uint8_t GetLaserVersion(int Flag)
{
    // A version once read is kept and returned without touching the hardware. Flag 1 never starts
    // a query and gives 0 while no version is known.
    if (laser_version != 0 || Flag == 1)
        return (uint8_t)laser_version;
    // A switch on or off asked for meanwhile waits until the power is back as
    // it was, then acts: the query never undoes the user's switch.
    pthread_mutex_lock(&laser_sw_mutex);
    STAT_HIGHLOW was = gro_level;
    pin(PIN_GRO_EN, TCA_PIN_HIGH);
    plat_sleep_ms(1000);
    text("<sAVer:>");
    // The reader thread decodes the reply; poll its result, not the port's buffer.
    uint64_t t0 = plat_monotonic_ms();
    // Waits up to 5 s with laser_sw_mutex held. The reader thread has to be running, and this must
    // not be called on it, or the reply could not be decoded during the wait.
    while (laser_version == 0 && plat_monotonic_ms() - t0 < 5000)
        plat_sleep_ms(10);
    if (laser_version == 0)
        printf("Get laser version failed!\r\n");
    // The power stays as the user had it.
    pin(PIN_GRO_EN, was);
    pthread_mutex_unlock(&laser_sw_mutex);
    printf("Get laser version!!!\r\n");
    return (uint8_t)laser_version;
}

/* ---------------- reader ---------------- */

void laser_init(void)
{
    // Both mutexes are initialised statically.
}

void *Laser_Read_Thread(void *arg)
{
    (void)arg;
    laser_init();
    printf("\r\n%s id:%ld\r\n", "Laser_Read_Thread", (long)syscall(SYS_gettid));
    for (;;) {
        Read_UartPort(&Uart2Info);
        // The kind is looked at on each pass, so a change made by set_new_laser_module takes
        // effect with the next read.
        if (new_laser_module)
            UART2_ReadHandle_Func_new_laser(&Uart2Info);
        else
            UART2_ReadHandle_Func_old_laser(&Uart2Info);
    }
    return NULL;
}

/* ---------------- detection ---------------- */

static int uart2_read_once(void)
{
    return Read_UartPort(&Uart2Info);
}

static void uart2_rate(uint32_t rate)
{
    Set_Uart_Port(Uart2Info.fd, (int)rate, 8, 'N', 1, 0);
}

// Used by LaserDetectModule for its own read and for the change of baud rate, and replaceable like
// the output pointers above.
int (*laser_read_once)(void) = uart2_read_once;
void (*laser_set_rate)(uint32_t rate) = uart2_rate;

// Tries the old module's version query and takes any other outcome, silence included, as the new
// module. It blocks for about 4 s and reads the port itself, so the reader thread must not be
// consuming the same bytes.
int LaserDetectModule(void)
{
    pin(PIN_GRO_EN, TCA_PIN_HIGH);
    pin(PIN_UART2_EN, TCA_PIN_HIGH);
    set_new_laser_module(0);
    laser_set_rate(19200);
    plat_sleep_ms(2000);
    // Asked twice, a second apart. One answer is enough, since the framer reports a version reply
    // wherever it stands in the buffered data.
    laser_SendCmd_old_module(LASER_READ_SOFT_VERSION, 0);
    plat_sleep_ms(1000);
    laser_SendCmd_old_module(LASER_READ_SOFT_VERSION, 0);
    plat_sleep_ms(1000);
    laser_read_once();
    if (UART2_ReadHandle_Func_old_laser(&Uart2Info) == LASER_MODULE_CHECK) {
        printf("check laser module old!\r\n");
    } else {
        printf("check laser module failed! new\r\n");
        // The port was at the old module's 19200 for the query, so the rate has to change together
        // with the kind.
        laser_set_rate(9600);
        set_new_laser_module(1);
    }
    // Both pins end low whatever was found, so the laser has to be switched on separately
    // afterwards.
    pin(PIN_GRO_EN, TCA_PIN_LOW);
    pin(PIN_UART2_EN, TCA_PIN_LOW);
    return new_laser_module;
}
