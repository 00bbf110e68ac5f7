// Arbitrary board streams through the framers: every handed-on frame and line
// must lie within its record and keep its own framing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "board/gnssframe.h"

static int check_frame(BinaryMsg *p)
{
    if (p->header.t_len == 0 || p->header.t_len > BINARY_MAX_LEN || p->header.t_len > p->w_index)
        abort();
    return 0;
}

static int check_binary(BinaryMsg *p)
{
    if (p->msg[0] != 0xAA || p->msg[1] != 0x44 || p->msg[2] != 0x12 || p->header.h_len != 28)
        abort();
    return check_frame(p);
}

static int check_rtcm3(BinaryMsg *p)
{
    if (p->msg[0] != 0xD3 || p->header.t_len != p->header.msg_len + 6)
        abort();
    return check_frame(p);
}

static int check_rtcm2(BinaryMsg *p)
{
    if (p->header.msg_id == 0 || p->header.t_len % 5 != 0)
        abort();
    return check_frame(p);
}

static int check_cmr(BinaryMsg *p)
{
    if (p->header.t_len != p->header.msg_len + 6 || p->msg[p->header.t_len - 1] != 0x03)
        abort();
    return check_frame(p);
}

static void check_line(NMEAMsg *p)
{
    if (p->w_index < 5 || p->w_index > NMEA_MAX_LEN || p->msg[p->w_index] != 0 ||
        p->msg[p->w_index - 1] != '\n')
        abort();
    CalcNMEAMsgCheckSum((const char *)p->msg);
}

static int sink(uint8_t *msg, int len)
{
    if (len <= 0 || msg == NULL)
        abort();
    return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gnss_consumers = {sink, check_binary, check_rtcm3, check_rtcm2, check_cmr, check_line};
    GNSS_Decoder_Reset();
    gnssfilter_msg.w_index = 0;
    for (size_t i = 0; i < size; i++)
        GNSS_Decode_Byte(data[i]);
    return 0;
}
