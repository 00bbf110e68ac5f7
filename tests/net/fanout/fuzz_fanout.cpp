// Fuzzes the fan-out with arbitrary frames and lines against arbitrary tables:
// the first bytes choose the link's mode, table, row and the frame's claimed
// length, the rest is the message. Runs in a private scratch root and IPC
// namespace.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/sharememory.h"
#include "net/net_trans.h"
#include "scratch_root.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string why;
    if (!ScratchRoot_Enter(&why)) {
        fprintf(stderr, "fuzz_fanout needs a private root: %s\n", why.c_str());
        abort();
    }
    InitShareMemory();
    if (freopen("/dev/null", "w", stdout) == NULL)
        abort();
    NetworkTrans_InitTCPServerTransInfo();
    NetworkTrans_InitTCPClientTransInfo();
    NetworkTrans_InitNtripServerTransInfo();
    return 0;
}

static BinaryMsg frame;
static NMEAMsg line;
static uint8_t out[NTRIPSERVER_SENDBUFFER_SIZE];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    uint8_t mode = data[0] % 3, type = data[1] % 12, row = data[2] % 20;
    uint16_t id = (uint16_t)(data[3] | data[4] << 8);
    int8_t interval = (int8_t)data[5];
    data += 6;
    size -= 6;

    EthTCPConfig tcp;
    memset(&tcp, 0, sizeof(tcp));
    tcp.WorkMode = mode;
    tcp.TCPDSPara.Switch.Enable = 1;
    tcp.TCPDSPara.Switch.Type = type;
    uint16_t count = 0;
    pMsgCfgPara rows = TransDSGroup(&tcp.TCPDSPara, type, &count);
    if (rows && row < count)
        rows[row] = {id, interval, 0, 1};
    SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    ns.ServerDSPara.Switch.Enable = 1;
    ns.ServerDSPara.Switch.Type = type;
    rows = DiffDSGroup(&ns.ServerDSPara, type, &count);
    if (rows && row < count)
        rows[row] = {id, interval, 0, 1};
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);

    memset(&frame, 0, sizeof(frame));
    size_t n = size < BINARY_MAX_LEN ? size : BINARY_MAX_LEN;
    memcpy(frame.msg, data, n);
    frame.header.msg_id = id;
    // The framer's length, or a claimed one from the input.
    frame.header.t_len = (n >= 2 && (data[0] & 1)) ? (uint16_t)(data[0] | data[1] << 8) : (uint16_t)n;
    NetworkTrans_TCPHandle(&frame, nullptr, 1);
    NetworkTrans_NtripServerHandle(&frame, &NtripServerInfo, 1);
    GetNtripServerTransData(&NtripServerInfo, out);

    memset(&line, 0, sizeof(line));
    size_t ln = size < NMEA_MAX_LEN ? size : NMEA_MAX_LEN;
    memcpy(line.msg, data, ln);
    line.w_index = (uint16_t)ln;
    line.msg_id = id;
    NetworkTrans_TCPHandle(nullptr, &line, 1);
    return 0;
}
