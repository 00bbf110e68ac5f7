// Shared set-up of the decoder tests: a private root (scratch /app) and IPC
// namespace with the three segments, the decoders' outputs replaced by
// recorders, and builders of frames, bodies and lines.
#ifndef VINTO_TEST_DECODE_FIXTURE_H
#define VINTO_TEST_DECODE_FIXTURE_H

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "board/decode.h"
#include "core/device.h"
#include "board/fastfix.h"
#include "frame_encoders.h"
#include "scratch_root.h"
#include "records_suite.h"
#include "core/sharememory.h"

// Gives the decoder tests a zeroed shared state and a record of what the decoders send out. SetUp
// installs the out_ functions in decode_outputs, and these append to one process-wide Outputs
// object that tests read through the fixture's out member. Binary input runs from Body through a
// frame encoder and as_msg to the dispatcher, while text goes through decode_line. Segments,
// globals and recorder outlive a test, so each test relies on SetUp having cleared them.
struct Outputs {
    std::vector<uint16_t> recorded;                // ids given to recording
    std::vector<std::pair<char, uint16_t>> network; // 'B' frame or 'L' line, id
    std::vector<std::string> network_lines;
    std::vector<std::vector<double>> bestpos;
    int fusion_events = 0;
    int auto_station = 0;
    std::vector<std::string> module_lines;
    std::vector<std::string> board_cmds;
    std::vector<std::string> shell_cmds;
    // Handed back by out_shell. The clock tests show that 2 completes the clock setting and 0
    // leaves it to be tried again.
    uint8_t shell_result = 2;

    // The function-local static gives every inline recorder in this header the same object.
    static Outputs &get()
    {
        static Outputs o;
        return o;
    }
};

inline int out_record(BinaryMsg *p)
{
    Outputs::get().recorded.push_back(p->header.msg_id);
    return 0;
}
// Either pointer may be null, so each is tested on its own; one call can add a frame entry, a line
// entry or both.
inline int out_network(BinaryMsg *b, NMEAMsg *l)
{
    Outputs &o = Outputs::get();
    if (b)
        o.network.push_back({'B', b->header.msg_id});
    if (l) {
        o.network.push_back({'L', l->msg_id});
        o.network_lines.push_back(std::string((const char *)l->msg, l->w_index));
    }
    return 0;
}
inline void out_bestpos(double a, double b, double c)
{
    Outputs::get().bestpos.push_back({a, b, c});
}
inline void out_fusion(void)
{
    Outputs::get().fusion_events++;
}
inline int out_auto(void)
{
    Outputs::get().auto_station++;
    return 0;
}
inline bool out_module(const char *line)
{
    Outputs::get().module_lines.push_back(line);
    return true;
}
inline int out_board(const char *cmd, unsigned int len)
{
    Outputs::get().board_cmds.push_back(std::string(cmd, len));
    return (int)len;
}
inline uint8_t out_shell(const char *cmd)
{
    Outputs::get().shell_cmds.push_back(cmd);
    return Outputs::get().shell_result;
}

// Little-endian body writer.
struct Body {
    Bytes b;
    Body &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is appended as 34 12. The wider writers are built on this one and
    // inherit the order.
    Body &u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
    Body &u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
    Body &f32(float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        return u32(u);
    }
    Body &f64(double v)
    {
        uint64_t u;
        memcpy(&u, &v, 8);
        return u32((uint32_t)u).u32((uint32_t)(u >> 32));
    }
    // Writes exactly width bytes: "0007" in 8 gets four zeros behind it, while "AB12" in 4 has no
    // terminator.
    Body &text(const char *s, size_t width)
    {
        for (size_t i = 0; i < width; i++)
            u8(i < strlen(s) ? (uint8_t)s[i] : 0);
        return *this;
    }
    Body &fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
};

// A completed frame as the framer hands it on.
inline std::unique_ptr<BinaryMsg> as_msg(const Bytes &f)
{
    // The frame must hold at least ten bytes, as its bytes 3 to 9 are read below, and must fit
    // msg. The header fields come from the frame itself, low byte first: 8F 03 at offset 4 gives
    // id 911.
    std::unique_ptr<BinaryMsg> m(new BinaryMsg());
    memset(m.get(), 0, sizeof(BinaryMsg));
    memcpy(m->msg, f.data(), f.size());
    m->header.h_len = f[3];
    m->header.msg_id = (uint16_t)(f[4] | f[5] << 8);
    m->header.msg_len = (uint16_t)(f[8] | f[9] << 8);
    m->header.t_len = (uint16_t)f.size();
    m->header.available = 1;
    m->w_index = (uint16_t)f.size();
    m->available = 1;
    return m;
}

inline int decode_frame(const Bytes &f)
{
    auto m = as_msg(f);
    return DecodeOrvaneBinaryMsg(m.get());
}

inline void decode_line(const std::string &line)
{
    std::unique_ptr<NMEAMsg> m(new NMEAMsg());
    memset(m.get(), 0, sizeof(NMEAMsg));
    size_t n = line.size() < NMEA_MAX_LEN ? line.size() : NMEA_MAX_LEN;
    memcpy(m->msg, line.data(), n);
    m->w_index = (uint16_t)n;
    m->available = 1;
    DecodeNMEAMessageInfo(m.get());
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the frame by value, so the caller's copy stays good. One flipped bit is enough to make a
// CRC-32 mismatch; at must lie inside the frame.
inline Bytes corrupt(Bytes f, size_t at)
{
    f[at] ^= 0x01;
    return f;
}

// GPS week and milliseconds of week of a UTC calendar time.
inline void gps_time_of(int y, int mo, int d, int h, int mi, int s, uint16_t *week, uint32_t *ms)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // 315964800 is the Unix time of the GPS epoch, 6 January 1980, and 18 the leap seconds GPS is
    // ahead of UTC since 2017. 2024-05-01 13:28:52 gives 1398605350 s, which is week 2312 and
    // 307750000 ms.
    int64_t gps = (int64_t)timegm(&tm) - 315964800 + 18;
    *week = (uint16_t)(gps / 604800);
    *ms = (uint32_t)(gps % 604800) * 1000;
}

class DecodeTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        // A fatal check, so that the memsets below are not reached with a null segment.
        ASSERT_NE(OrvaneGNSS.para, nullptr);
        ScratchRoot_Clear();
        memset(OrvaneGNSS.para, 0, sizeof(GNSSInfo));
        memset(OrvaneConfig.para, 0, sizeof(ReceiverConfig));
        // Assigns into the existing object instead of replacing it, which keeps the out reference
        // valid.
        Outputs::get() = Outputs();
        decode_outputs = {out_record, out_network, out_bestpos, out_fusion,
                          out_auto,   out_module,  out_board,   out_shell};
        // once_date marks the clock as already set; left at 1 by an earlier test, it would
        // suppress the command in the next one.
        once_date = 0;
        utc = 0;
        memset(board_version, 0, sizeof(board_version));
        memset(board_versiona, 0, sizeof(board_versiona));
        OEM_Version_Flag_g = 0;
        len_logversionb = 0;
        DevTypeNum = 0;
        fastfix_restart();
    }
    void TearDown() override
    {
        // Takes the recorders out again, and the restart drops a base station the test may have
        // stored.
        Decode_Outputs_Default();
        fastfix_restart();
    }
    GNSSInfo &gnss() { return *OrvaneGNSS.para; }
    Outputs &out = Outputs::get();
};

#endif
