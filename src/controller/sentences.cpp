// The periodic sentences to the controller.
#include "controller/sentences.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DR_IF.h"
#include "board/decode.h"
#include "board/gnssframe.h"
#include "controller/bluetooth.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"

std::atomic<uint8_t> GnetcMsgOpenFlag{0};
std::atomic<uint8_t> GnclcMsgOpenFlag{0};
std::atomic<uint8_t> LasrMsgOpenFlag{0};
std::atomic<float> gnetc_interval{1.0f};
std::atomic<double> gnclc_interval{1.0};
std::atomic<double> lasr_interval{1.0};

// GPS time runs ahead of UTC by this many seconds.
#define GPS_UTC_OFFSET_S 18

static int system_now(struct timeval *tv)
{
    return gettimeofday(tv, NULL);
}

// The tilt state the "$GNETC" body shows: the GNSS-information record of the
// sentence (ENTRY_ETC). Nothing in this program fills that record, and an
// all-zero record is no tilt state at all: then -1, so the body leaves the
// fields empty instead of showing zeros as values.
int GetTiltOutputsForETC(GNETCInfo *out)
{
    if (out == NULL)
        return -1;
    GNETCInfo etc;
    memset(&etc, 0, sizeof(etc));
    if (GetGNSSInfoFromShareMemory(ENTRY_ETC, &etc) != 0)
        return -1;
    static const GNETCInfo none = {};
    if (memcmp(&etc, &none, sizeof(etc)) == 0)
        return -1;
    *out = etc;
    return 0;
}

SentenceCalls sentence_calls = {system_now, SendMsg2BT, EncodeGNCLC, EncodeLASR, GetFreeAlignmentConfig,
                                GetTiltOutputsForETC};

void Sentences_Calls_Default(void)
{
    sentence_calls = SentenceCalls{system_now, SendMsg2BT, EncodeGNCLC, EncodeLASR, GetFreeAlignmentConfig,
                                   GetTiltOutputsForETC};
}

/* ---------------- clock text, bodies and checksums ---------------- */

void GetSystemTime(char *time_buf)
{
    struct timeval tv;
    memset(&tv, 0, sizeof(tv));
    sentence_calls.now(&tv);
    long day = (long)(tv.tv_sec % 86400);
    if (day < 0)
        day += 86400;
    int h = (int)(day / 3600), m = (int)(day / 60 % 60), s = (int)(day % 60);
    // Hundredths from the microseconds, 0 to 99 whatever the clock gave.
    long usec = (long)(tv.tv_usec % 1000000);
    if (usec < 0)
        usec += 1000000;
    int hund = (int)(usec / 10000);
    if (s >= GPS_UTC_OFFSET_S) {
        s -= GPS_UTC_OFFSET_S;
    } else {
        s += 60 - GPS_UTC_OFFSET_S;
        if (m != 0) {
            m -= 1;
        } else if (h != 0) {
            h -= 1;
            m = 59;
        } else {
            h = 23;
            m = 59;
        }
    }
    snprintf(time_buf, 10, "%02d%02d%02d.%02d", h, m, s, hund);
}

void EncodeGNETC(float timeIn, char *gnetc_buf)
{
    const size_t size = 256;
    memset(gnetc_buf, 0, size);
    strcpy(gnetc_buf, "$GNETC,");
    size_t n = strlen(gnetc_buf);
    if (fabsf(timeIn + 1.0f) < 0.000001f) {
        snprintf(gnetc_buf + n, size - n, ",,,,,,,,");
        return;
    }
    n += (size_t)snprintf(gnetc_buf + n, size - n, "%09.02f,", timeIn);
    uint8_t free_align = 0;
    sentence_calls.get_free_alignment(&free_align);
    if (free_align != 1) {
        snprintf(gnetc_buf + n, size - n, ",,,,,,,");
        return;
    }
    // Every state has its nine fields: time, state, notification, heading,
    // tilt direction, tilt value and the three axis accuracies.
    if (Get2364MsgFlag_ETC == 0) {
        snprintf(gnetc_buf + n, size - n, "00,30,,,,,,");
        return;
    }
    if (Get2364MsgFlag_ETC != 1)
        return;
    Get2364MsgFlag_ETC = 0;
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    if (gga.fix_status != 4) {
        snprintf(gnetc_buf + n, size - n, "10,00,,,,,,");
        return;
    }
    if (!insrtk_init_over) {
        snprintf(gnetc_buf + n, size - n, "20,00,,,,,,");
        return;
    }
    GNETCInfo etc;
    memset(&etc, 0, sizeof(etc));
    if (sentence_calls.tilt_outputs(&etc) != 0) {
        // Working, but the tilt side has no outputs to give: empty, never zeros.
        snprintf(gnetc_buf + n, size - n, "30,,,,,,,");
        return;
    }
    snprintf(gnetc_buf + n, size - n, "30,%02d,%.03f,%.03f,%.03f,%.03f,%.03f,%.03f", (int)etc.Notification,
             etc.Heading, etc.TiltDirection, etc.TiltValue, etc.n_axis_acc, etc.e_axis_acc, etc.u_axis_acc);
}

static void append_checksum(char *buf, const char *name, size_t size)
{
    if (strncmp(buf, name, strlen(name)) != 0)
        return;
    uint8_t x = 0;
    size_t i = 1;
    for (; buf[i] != '\0' && i < size; i++)
        x ^= (uint8_t)buf[i];
    if (i + 6 > size)
        return;
    snprintf(buf + i, size - i, "*%02X\r\n", x);
}

void EncodeGNETCChecksum(char *gnetc_buf)
{
    append_checksum(gnetc_buf, "$GNETC", 256);
}

void EncodeGNCLCChecksum(char *gnclc_buf)
{
    append_checksum(gnclc_buf, "$GNCLC", 512);
}

void EncodeLASRChecksum(char *lasr_buf)
{
    append_checksum(lasr_buf, "$GNCLR", 256);
}

/* ---------------- pacing ---------------- */

// Untimed pace: the monotonic millisecond of the last sentence per thread; the
// first one goes out as soon as the sentence is switched on.
typedef struct {
    int started;
    uint64_t last_ms;
    double last_tod; // time of day of the last timed sentence, seconds
} SentencePace;

static SentencePace etc_pace, clc_pace, lasr_pace;

void Sentences_Reset(void)
{
    memset(&etc_pace, 0, sizeof(etc_pace));
    memset(&clc_pace, 0, sizeof(clc_pace));
    memset(&lasr_pace, 0, sizeof(lasr_pace));
}

static int timed_pace(void)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    return gga.fix_satellite > 3 && once_date == 1;
}

static int untimed_due(SentencePace *p, double interval)
{
    uint64_t now = plat_monotonic_ms();
    if (p->started && now - p->last_ms < (uint64_t)(interval * 1000.0 + 0.5))
        return 0;
    p->started = 1;
    p->last_ms = now;
    return 1;
}

static void send_sentence(char *buf)
{
    printf("%s", buf);
    sentence_calls.send_bt((uint8_t *)buf, (int)strlen(buf));
}

// The grid of an interval in hundredths of a second.
static int grid_hundredths(float interval)
{
    static const struct {
        float iv;
        int grid;
    } grids[] = {{0.1f, 10}, {0.2f, 20}, {0.5f, 50}, {2.0f, 200}, {5.0f, 500}, {10.0f, 1000}};
    for (const auto &g : grids)
        if (fabsf(interval - g.iv) < 0.000001f)
            return g.grid;
    return 100;
}

// Hundredths of the time of day in a "hhmmss.hh" text.
static long text_hundredths(const char *t)
{
    int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[2] - '0') * 10 + (t[3] - '0'),
        s = (t[4] - '0') * 10 + (t[5] - '0'), c = (t[7] - '0') * 10 + (t[8] - '0');
    return ((long)h * 3600 + m * 60 + s) * 100 + c;
}

void GNETC_Pass(void)
{
    if (GnetcMsgOpenFlag == 0) {
        plat_sleep_ms(1000);
        return;
    }
    float interval = gnetc_interval;
    char buf[256];
    if (timed_pace()) {
        char text[16];
        GetSystemTime(text);
        int grid = grid_hundredths(interval);
        long off = text_hundredths(text) % grid;
        if (off != 0) {
            // Not on the grid: sleep until the next grid instant.
            plat_sleep_ms((uint32_t)((grid - off) * 10));
            return;
        }
        EncodeGNETC((float)atof(text), buf);
        EncodeGNETCChecksum(buf);
        send_sentence(buf);
        plat_sleep_us((uint32_t)(interval * 1000000.0f) - 50000);
        return;
    }
    if (untimed_due(&etc_pace, interval)) {
        EncodeGNETC(-1.0f, buf);
        EncodeGNETCChecksum(buf);
        send_sentence(buf);
    }
    plat_sleep_ms(1);
}

// "$GNCLC" and "$GNCLR" share one pattern.
static void timed_or_untimed(SentencePace *p, double interval, int clc)
{
    char buf[512];
    if (timed_pace()) {
        char text[16];
        GetSystemTime(text);
        // Rounded to 0.1 s on the time of day, so that 59.96 s carries into
        // the next minute instead of reading 60.0.
        long tenths = (text_hundredths(text) + 5) / 10 % 864000;
        double tod = tenths / 10.0;
        double t = (double)(tenths / 36000) * 10000.0 + (double)(tenths / 600 % 60) * 100.0 +
                   (double)(tenths % 600) / 10.0;
        double elapsed = tod - p->last_tod;
        if (elapsed < 0)
            elapsed += 86400.0;
        if (elapsed < interval - 0.000001) {
            plat_sleep_ms(5);
            return;
        }
        p->last_tod = tod;
        if (clc) {
            sentence_calls.encode_gnclc(t, buf);
            EncodeGNCLCChecksum(buf);
        } else {
            memset(buf, 0, 256);
            sentence_calls.encode_lasr(t, buf);
            EncodeLASRChecksum(buf);
        }
        send_sentence(buf);
    } else if (untimed_due(p, interval)) {
        if (clc) {
            sentence_calls.encode_gnclc(-1.0, buf);
            EncodeGNCLCChecksum(buf);
        } else {
            memset(buf, 0, 256);
            sentence_calls.encode_lasr(-1.0, buf);
            EncodeLASRChecksum(buf);
        }
        send_sentence(buf);
    }
    plat_sleep_ms(1);
}

void GNCLC_Pass(void)
{
    if (GnclcMsgOpenFlag == 0) {
        plat_sleep_ms(1000);
        return;
    }
    timed_or_untimed(&clc_pace, gnclc_interval, 1);
}

void LASR_Pass(void)
{
    if (LasrMsgOpenFlag == 0) {
        plat_sleep_ms(1000);
        return;
    }
    timed_or_untimed(&lasr_pace, lasr_interval, 0);
}

void *GNETC_Control_Thread(void *)
{
    for (;;)
        GNETC_Pass();
    return NULL;
}

void *GNCLC_Control_Thread(void *)
{
    for (;;)
        GNCLC_Pass();
    return NULL;
}

void *LASR_Control_Thread(void *)
{
    for (;;)
        LASR_Pass();
    return NULL;
}
