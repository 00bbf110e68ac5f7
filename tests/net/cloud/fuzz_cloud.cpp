// Fuzzes the cloud side: the raw received stream through the assembler and
// the dispatcher, and arbitrary bodies of correctly framed messages of every
// handled id through the handlers. Runs in a private scratch root and IPC
// namespace; every outside effect goes to a sink.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kwb_reference.h"
#include "net/cloudframe.h"
#include "net/tcpclient.h"
#include "scratch_root.h"
#include "core/sharememory.h"
#include "util/common.h"

static int sink_send(const uint8_t *frame, int len)
{
    if (frame == NULL || len < 32 || len > KWB_FRAME_BUF_LEN)
        abort();
    return len;
}
static void sink_void(void) {}
static int sink_int(void) { return 0; }
static int sink_port(int) { return 0; }
static int sink_update(pFtp_data p)
{
    // What reaches the fetch is always terminated within its fields.
    if (memchr(p->ftp_name, 0, sizeof(p->ftp_name)) == NULL ||
        memchr(p->ftp_password, 0, sizeof(p->ftp_password)) == NULL ||
        memchr(p->file_path, 0, sizeof(p->file_path)) == NULL)
        abort();
    return 0;
}
static char *sink_resolve(const char *, char *out, size_t outlen)
{
    snprintf(out, outlen, "192.0.2.1");
    return out;
}
static int sink_post(OPERATE_ENTRY) { return 0; }
static void sink_beep(uint32_t) {}
static uint8_t sink_shell(const char *) { return 2; }
static void sink_sleep(uint32_t) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string why;
    if (!ScratchRoot_Enter(&why)) {
        fprintf(stderr, "fuzz_cloud needs a private root: %s\n", why.c_str());
        abort();
    }
    InitShareMemory();
    if (freopen("/dev/null", "w", stdout) == NULL)
        abort();
    cloud_calls = {sink_send, sink_void,    sink_int,  sink_int,  sink_void,  sink_port, sink_port,
                   sink_void, sink_update, sink_resolve, sink_post, sink_beep, sink_shell, sink_sleep};
    return 0;
}

static KWB_Stream rx;
static std::vector<std::vector<uint8_t>> got;

static void on_frame(pKWB_BinaryMsg m, void *)
{
    if (m->w_index > KWB_FRAME_MAX_LEN || m->header.t_len != m->w_index || m->header.h_len != YUN_MSG_HEAD_LENGTH)
        abort();
    got.emplace_back(m->msg, m->msg + m->w_index);
    KWB_Command_Parsing(m);
}

// The parse thread's way: the bytes in runs, the stream cut at the end (the
// link falling silent), so frames inside a cut frame are reached too. The
// frames found are those the plain search finds, and the work stays within
// a few reads of each byte.
static void feed(const uint8_t *data, size_t size)
{
    got.clear();
    size_t run = size > 1 ? 1 + data[0] % 64 : 1;
    for (size_t i = 0; i < size; i += run) {
        size_t n = size - i < run ? size - i : run;
        KWB_StreamFeed(&rx, data + i, (int)n, on_frame, NULL);
        if (rx.msg.available != KWB_INFO_WAIT || rx.count > KWB_STARTS_LEN)
            abort();
    }
    KWB_StreamCut(&rx, on_frame, NULL);
    if (rx.msg.available != KWB_INFO_WAIT || KWB_StreamGathered(&rx) != 0 || rx.count != 0)
        abort();
    if (got != ref_frames(std::vector<uint8_t>(data, data + size)))
        abort();
    if (rx.examined > 8 * (uint64_t)size + 64)
        abort();
}

static const uint16_t ids[] = {1, 2, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KWB_StreamReset(&rx);
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        feed(data + 1, size - 1);
        return 0;
    }
    // A well-framed message: id from the second byte, the rest as its body.
    uint16_t id = size > 1 ? ids[data[1] % (sizeof(ids) / sizeof(ids[0]))] : 1;
    size_t body = size > 2 ? size - 2 : 0;
    if (body > 10000)
        body = 10000;
    std::vector<uint8_t> f = ref_frame(id, std::string((const char *)data + 2, body));
    stepByStep = 23;
    feed(f.data(), f.size());
    return 0;
}
