// Test side of the cloud protocol, written from the frame description: a
// bit-wise CRC-32, a frame encoder, a reader of sent frames, a Base64 decoder,
// and recording fakes of everything the handlers call.
#ifndef VINTO_TEST_CLOUD_UTIL_H
#define VINTO_TEST_CLOUD_UTIL_H

#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "kwb_reference.h"
#include "net/cloudframe.h"
#include "net/tcpclient.h"

// One sent frame, read back with the checks every sent frame must pass.
struct SentFrame {
    bool ok = false;
    std::string why;
    uint16_t id = 0, source = 0, length = 0, version = 0;
    uint8_t msg_type = 0, data_type = 0, h_len = 0;
    uint64_t ems = 0;
    std::string body;
};

inline SentFrame read_sent(const std::vector<uint8_t> &f)
{
    SentFrame s;
    if (f.size() < 32) {
        s.why = "short frame";
        return s;
    }
    auto be16 = [&](size_t i) { return (uint16_t)((f[i] << 8) | f[i + 1]); };
    s.h_len = f[3];
    s.id = be16(4);
    s.source = be16(6);
    s.msg_type = f[8];
    s.length = be16(9);
    s.data_type = f[11];
    for (int i = 0; i < 8; i++)
        s.ems = (s.ems << 8) | f[12 + i];
    s.version = be16(26);
    if (f[0] != 0xCC || f[1] != 0x66 || f[2] != 0x12 || s.h_len != 28) {
        s.why = "sync or header length";
        return s;
    }
    for (int i = 20; i < 26; i++)
        if (f[i] != 0) {
            s.why = "reserved bytes";
            return s;
        }
    if (f.size() != (size_t)s.length + 32) {
        s.why = "length field " + std::to_string(s.length) + " for " + std::to_string(f.size()) + " bytes";
        return s;
    }
    size_t n = f.size() - 4;
    uint32_t crc = ((uint32_t)f[n] << 24) | ((uint32_t)f[n + 1] << 16) | ((uint32_t)f[n + 2] << 8) | f[n + 3];
    if (crc != ref_crc32(f.data(), n)) {
        s.why = "CRC";
        return s;
    }
    s.body.assign((const char *)f.data() + 28, s.length);
    s.ok = true;
    return s;
}

inline std::string ref_base64_decode(const std::string &in)
{
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=')
            break;
        size_t v = abc.find(c);
        if (v == std::string::npos)
            return "<bad base64>";
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Recording fakes.
struct CloudRecorder {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::string> calls;
    int updata_result = 0;
    Ftp_data update_seen;
    std::string resolves_to = "192.0.2.7"; // "" makes every lookup fail

    void log(const std::string &c)
    {
        std::lock_guard<std::mutex> l(mu);
        calls.push_back(c);
    }
    std::vector<SentFrame> frames()
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<SentFrame> v;
        for (auto &f : sent)
            v.push_back(read_sent(f));
        return v;
    }
    std::string call_list()
    {
        std::lock_guard<std::mutex> l(mu);
        std::string s;
        for (auto &c : calls)
            s += c + ";";
        return s;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu);
        sent.clear();
        calls.clear();
        updata_result = 0;
        memset(&update_seen, 0, sizeof(update_seen));
        resolves_to = "192.0.2.7";
    }
};

CloudRecorder &cloud_rec();
// Installs the recording fakes in cloud_calls.
void install_cloud_fakes();

// Feeds bytes through the program's stream assembler as the parse thread
// does; collects complete frames (dispatched when dispatch is set) and counts
// refusals.
struct CloudFeeder {
    KWB_Stream stream;
    int refusals = 0;
    bool dispatch = false;
    std::vector<std::pair<uint16_t, std::string>> complete;
    std::vector<std::vector<uint8_t>> whole; // each complete frame's bytes

    CloudFeeder() { KWB_StreamReset(&stream); }
    static void on_frame(pKWB_BinaryMsg m, void *ctx)
    {
        CloudFeeder *f = (CloudFeeder *)ctx;
        f->complete.emplace_back(m->header.msg_id, std::string((const char *)m->msg + 28, m->header.msg_len));
        f->whole.emplace_back(m->msg, m->msg + m->w_index);
        if (f->dispatch)
            KWB_Command_Parsing(m);
    }
    void feed(const std::vector<uint8_t> &bytes, bool dispatch_frames = false)
    {
        dispatch = dispatch_frames;
        refusals += KWB_StreamFeed(&stream, bytes.data(), (int)bytes.size(), on_frame, this);
    }
    void cut() { KWB_StreamCut(&stream, on_frame, this); }
};

#include "records_suite.h"

// Serial number with a leading quote: SN9 skips it.
#define TEST_SN "\"SN1234567890"

// Fresh records of the cloud side for every test: serial number, versions,
// the GGA fixture, radio, client and server settings, monitor states.
class CloudSuite : public RecordsSuite {
protected:
    void SetUp() override;
    void TearDown() override { Cloud_Calls_Default(); }
};

#endif
