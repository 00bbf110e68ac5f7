// Arbitrary board streams through the framers: every frame handed on passes
// its own check and lies within its record; the controller gets the whole
// stream, every byte once and in order, less only the binary frames that are
// not for it. Seeds: corpus/fuzz_gnss_framers (capture slices, frames of every
// kind, damaged frames).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "board/gnssframe.h"

static std::vector<uint8_t> controller; // what reached the controller, with the
                                        // frames it must not get put back in place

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
    check_frame(p);
    if (CalcBinaryMsgCRC(p) != 0)
        abort();
    uint16_t id = p->header.msg_id;
    if (id == INSRTK_ID || id == INSGNSS_ID || id == VERSIONB_ID)
        controller.insert(controller.end(), p->msg, p->msg + p->header.t_len);
    return 0;
}

static int check_rtcm3(BinaryMsg *p)
{
    if (p->msg[0] != 0xD3 || p->header.t_len != p->header.msg_len + 6)
        abort();
    check_frame(p);
    uint32_t crc = (uint32_t)p->msg[p->header.t_len - 3] << 16 | (uint32_t)p->msg[p->header.t_len - 2] << 8 |
                   p->msg[p->header.t_len - 1];
    if (CalculateCRC24(p->msg, p->header.t_len - 3) != crc)
        abort();
    return 0;
}

static int check_rtcm2(BinaryMsg *p)
{
    if (p->header.msg_id == 0 || p->header.t_len % 5 != 0 || p->header.t_len < 15 ||
        (p->msg[0] != 0x66 && p->msg[0] != 0x59))
        abort();
    for (int i = 0; i < p->header.t_len; i++)
        if (p->msg[i] < 0x40 || p->msg[i] > 0x7F)
            abort();
    return check_frame(p);
}

static int check_cmr(BinaryMsg *p)
{
    if (p->header.t_len != p->header.msg_len + 6 || p->msg[p->header.t_len - 1] != 0x03 || p->msg[0] != 0x02 ||
        p->msg[1] != 0x00 || p->msg[2] != 0x93)
        abort();
    unsigned sum = 0x93;
    for (int i = 3; i < p->header.t_len - 2; i++)
        sum += p->msg[i];
    if ((sum & 0xFF) != p->msg[p->header.t_len - 2])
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
    controller.insert(controller.end(), msg, msg + len);
    return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gnss_consumers = {sink, check_binary, check_rtcm3, check_rtcm2, check_cmr, check_line};
    InsRTKInit_ok = 0;
    DO20_upflag_bt = 0;
    GNSS_Decoder_Reset();
    gnssfilter_msg.w_index = 0;
    controller.clear();
    // Half the inputs byte by byte, half as the decoder thread takes them.
    if (size > 0 && (data[0] & 1)) {
        for (size_t i = 0; i < size; i++)
            GNSS_Decode_Byte(data[i]);
    } else {
        GNSS_Decode_Bytes(data, (int)size);
    }
    // Then the line goes quiet: nothing may stay held back.
    GNSS_Decode_Quiet();
    BTbuff_send();
    if (controller.size() != size || (size > 0 && memcmp(controller.data(), data, size) != 0))
        abort();
    return 0;
}
