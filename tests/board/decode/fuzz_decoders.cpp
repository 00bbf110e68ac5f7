// Fuzzes the board decoders: the raw board stream through the framers into the
// decoders, checked binary logs with arbitrary bodies, and text lines with
// arbitrary fields. Runs in a private scratch root and IPC namespace; the
// clock command and every other outside effect go to sinks.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/decode.h"
#include "board/fastfix.h"
#include "frame_encoders.h"
#include "board/gnssframe.h"
#include "scratch_root.h"
#include "core/sharememory.h"

static int sink_frame(BinaryMsg *) { return 0; }
static int sink_network(BinaryMsg *, NMEAMsg *) { return 0; }
static void sink_bestpos(double, double, double) {}
static void sink_event(void) {}
static int sink_station(void) { return 0; }
static bool sink_module(const char *) { return false; }
static int sink_cmd(const char *, unsigned int len) { return (int)len; }
static uint8_t sink_shell(const char *) { return 2; }
static int sink_controller(uint8_t *, int len) { return len; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string why;
    if (!ScratchRoot_Enter(&why)) {
        fprintf(stderr, "fuzz_decoders needs a private root: %s\n", why.c_str());
        abort();
    }
    InitShareMemory();
    // Diagnostics of dropped input go to standard output; reports to standard error.
    if (freopen("/dev/null", "w", stdout) == NULL)
        abort();
    decode_outputs = {sink_frame,   sink_network, sink_bestpos, sink_event,
                      sink_station, sink_module,  sink_cmd,     sink_shell};
    gnss_consumers = {sink_controller,       DecodeOrvaneBinaryMsg, DecodeOrvaneRTCM3XMsg,
                      DecodeOrvaneRTCM2XMsg, DecodeOrvaneCMRMsg,    DecodeNMEAMessageInfo};
    // Lets the decoders reach the clock and the version paths.
    strcpy(OrvaneConfig.para->SerialNum, "SN1");
    OrvaneGNSS.para->GGA.fix_satellite = 9;
    OrvaneGNSS.para->ZDA.available = 1;
    OrvaneGNSS.para->ZDA.year = 2024;
    enable_fast_fix(1);
    return 0;
}

static void fuzz_stream(const uint8_t *data, size_t size)
{
    GNSS_Decoder_Reset();
    for (size_t i = 0; i < size; i++)
        GNSS_Decode_Byte(data[i]);
}

// A frame with a good CRC, so that the body reaches the decoder.
static void fuzz_frame(const uint8_t *data, size_t size)
{
    static const uint16_t ids[] = {42, 175, 911, 1874};
    if (size < 7)
        return;
    const uint16_t id = ids[data[0] & 3];
    const uint16_t week = (uint16_t)(data[1] | data[2] << 8);
    const uint32_t ms = (uint32_t)data[3] | (uint32_t)data[4] << 8 | (uint32_t)data[5] << 16 | (uint32_t)data[6] << 24;
    Bytes body(data + 7, data + (size > 7 + 4000 ? 7 + 4000 : size));
    Bytes f = enc_binary(id, body, week, ms);
    static BinaryMsg m;
    memset(&m, 0, sizeof(m));
    memcpy(m.msg, f.data(), f.size());
    m.header.h_len = f[3];
    m.header.msg_id = id;
    m.header.msg_len = (uint16_t)body.size();
    m.header.t_len = (uint16_t)f.size();
    once_date = 0;
    DecodeOrvaneBinaryMsg(&m);
    if (body.size() >= sizeof(BestInfoHeader)) {
        BestInfo best;
        best.time = {week, ms};
        memcpy(&best.msg_header, body.data(), sizeof(BestInfoHeader));
        char text[512];
        BestposBtoA(&best, text, sizeof(text));
    }
}

// A line behind one of the prefixes the decoder knows, with the NMEA checksum
// made right when asked.
static void fuzz_line(const uint8_t *data, size_t size)
{
    static const char *const heads[] = {"", "$GPGGA,", "$GNRMC,", "$GPYBM,", "#VERSIONA,", "$GNZDA,", "#M925A,", ""};
    if (size < 1)
        return;
    std::string line = heads[data[0] & 7];
    line.append((const char *)data + 1, size - 1);
    if (data[0] & 8) {
        uint8_t x = 0;
        for (size_t i = 1; i < line.size(); i++)
            x ^= (uint8_t)line[i];
        char tail[8];
        snprintf(tail, sizeof(tail), "*%02X\r\n", x);
        line += tail;
    }
    static NMEAMsg m;
    memset(&m, 0, sizeof(m));
    const size_t n = line.size() < NMEA_MAX_LEN ? line.size() : NMEA_MAX_LEN;
    memcpy(m.msg, line.data(), n);
    m.w_index = (uint16_t)n;
    DecodeNMEAMessageInfo(&m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzz_stream(data + 1, size - 1);
        break;
    case 1:
        fuzz_frame(data + 1, size - 1);
        break;
    default:
        fuzz_line(data + 1, size - 1);
        break;
    }
    return 0;
}
