// Recording consumers of the board stream decoder, shared by its tests.
#ifndef VINTO_TEST_GNSS_FAKES_H
#define VINTO_TEST_GNSS_FAKES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame_encoders.h"
#include "board/gnssframe.h"

struct Seen {
    char kind; // 'B' binary, '3' RTCM 3, '2' RTCM 2, 'C' CMR, 'L' text line
    uint16_t id;
    Bytes bytes;
    size_t end; // stream offset just behind the frame
};

struct Recorder {
    std::vector<Seen> items;
    Bytes controller;        // everything sent to the controller, in order
    std::vector<int> chunks; // sizes of the sends
    size_t fed = 0;          // bytes given to the decoder so far

    static Recorder &get()
    {
        static Recorder r;
        return r;
    }
    void reset()
    {
        items.clear();
        controller.clear();
        chunks.clear();
        fed = 0;
    }
    std::vector<Seen> of(char kind) const
    {
        std::vector<Seen> v;
        for (const auto &s : items)
            if (s.kind == kind)
                v.push_back(s);
        return v;
    }
};

inline int fake_controller(uint8_t *msg, int len)
{
    Recorder &r = Recorder::get();
    r.controller.insert(r.controller.end(), msg, msg + len);
    r.chunks.push_back(len);
    return len;
}

inline int record_frame(char kind, BinaryMsg *p)
{
    Recorder &r = Recorder::get();
    r.items.push_back({kind, p->header.msg_id, Bytes(p->msg, p->msg + p->header.t_len), r.fed + 1});
    return 0;
}

inline int fake_binary(BinaryMsg *p) { return record_frame('B', p); }
inline int fake_rtcm3(BinaryMsg *p) { return record_frame('3', p); }
inline int fake_rtcm2(BinaryMsg *p) { return record_frame('2', p); }
inline int fake_cmr(BinaryMsg *p) { return record_frame('C', p); }
inline void fake_line(NMEAMsg *p)
{
    Recorder &r = Recorder::get();
    r.items.push_back({'L', 0, Bytes(p->msg, p->msg + p->w_index), r.fed + 1});
}

inline void decoder_start()
{
    gnss_consumers = {fake_controller, fake_binary, fake_rtcm3, fake_rtcm2, fake_cmr, fake_line};
    GNSS_Decoder_Reset();
    gnssfilter_msg.w_index = 0;
    Recorder::get().reset();
}

inline void feed(const Bytes &b)
{
    Recorder &r = Recorder::get();
    for (uint8_t c : b) {
        GNSS_Decode_Byte(c);
        r.fed++;
    }
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

#endif
