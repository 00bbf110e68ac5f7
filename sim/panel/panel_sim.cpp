// The simulated front panel: message 904 and the panel's side of the UART2
// text protocol.
#include "panel_sim.h"

#include <stdio.h>
#include <string.h>

namespace {

const uint8_t SYNC[3] = {0xAA, 0x44, 0x12};
// A payload length over the next limit is refused as soon as the header is in, so a damaged length
// field can make feed wait for at most 28 + 4096 + 4 = 4128 bytes.
const size_t HEAD = 28;
const size_t MAX_PAYLOAD = 4096;
const size_t MAX_LINE = 512;

uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
float f32(const uint8_t *p)
{
    // The bits are assembled from little-endian bytes and then copied, so neither the alignment of
    // p nor the host's byte order matters.
    uint32_t v = u32(p);
    float f;
    memcpy(&f, &v, 4);
    return f;
}
std::string text(const uint8_t *p, size_t n)
{
    // A field that fills its whole width has no terminator, so n bounds the search as well as the
    // zero byte.
    size_t k = 0;
    while (k < n && p[k] != 0)
        k++;
    return std::string((const char *)p, k);
}

// The panel's own commands; "set static on" may carry three words.
const char *const COMMANDS[] = {
    "FORMATNANDFLASH", "set static on", "set static off", "log compversion", "freset", "exit auto start",
    "set auto start", "set turn on relay", "set datalink radio on", "set turn off relay", "set datalink radio off",
};

}  // namespace

uint32_t SimPanel::crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

void SimPanel::refuse(const std::string &why)
{
    refused_.push_back(why);
}

void SimPanel::power(bool on, int64_t now_ms)
{
    (void)now_ms;
    // Only a change of level counts. The panel starts powered, so a first power(true) adds
    // nothing, while off and then on adds two.
    if (on != powered_)
        power_pulses_++;
    powered_ = on;
}

void SimPanel::feed(const uint8_t *p, size_t n, int64_t now_ms)
{
    (void)now_ms;
    // Bytes arrive in pieces of any size. Each pass of the loop either removes at least one byte
    // from the front or returns to wait for more, so it always ends.
    in_.insert(in_.end(), p, p + n);
    for (;;) {
        if (in_.empty())
            return;
        if (in_[0] == SYNC[0]) {
            size_t k = 1;
            while (k < 3 && k < in_.size() && in_[k] == SYNC[k])
                k++;
            // Running out of bytes is no mismatch; only a wrong byte is. AA 44 13 drops two bytes
            // and looks again from 13; AA AA 44 12 drops one, so the second AA can still start a
            // frame.
            if (k < 3 && k < in_.size()) {
                refuse("bad sync");
                in_.erase(in_.begin(), in_.begin() + k);
                continue;
            }
            // The length sits at offset 8, so the whole header must be here before it is read.
            if (in_.size() < HEAD)
                return;
            const size_t len = u16(&in_[8]);
            if (in_[3] != HEAD || len > MAX_PAYLOAD) {
                refuse("bad header");
                // Only the first byte goes, because a real frame may begin inside what looked like
                // a header. The bytes after it are searched again.
                in_.erase(in_.begin());
                continue;
            }
            if (in_.size() < HEAD + len + 4)
                return;
            // The frame leaves the buffer before it is examined, so one with a wrong CRC is
            // dropped whole. A 904 frame takes 28 + 137 + 4 = 169 bytes.
            std::vector<uint8_t> f(in_.begin(), in_.begin() + HEAD + len + 4);
            in_.erase(in_.begin(), in_.begin() + HEAD + len + 4);
            frame(f);
            continue;
        }
        if (in_[0] == '$') {
            // Zero can stand for "no line end yet": the buffer starts with '$', so the earliest CR
            // LF gives end = 3.
            size_t end = 0;
            for (size_t i = 1; i < in_.size(); i++)
                if (in_[i] == '\n' && in_[i - 1] == '\r') {
                    end = i + 1;
                    break;
                }
            if (end == 0) {
                // The limit applies only while no line end has been found. 512 bytes may wait; at
                // 513 the whole buffer is dropped.
                if (in_.size() > MAX_LINE) {
                    refuse("line too long");
                    in_.clear();
                }
                return;
            }
            // end is one past the LF, so two bytes less leaves the line without its CR LF.
            std::string l(in_.begin(), in_.begin() + end - 2);
            in_.erase(in_.begin(), in_.begin() + end);
            text_line(l);
            continue;
        }
        // Bytes that start nothing the panel knows: one refusal for the run.
        size_t k = 0;
        // k ends at 1 or more, since both known starts were handled above. A run split over two
        // calls of feed gives two refusals.
        while (k < in_.size() && in_[k] != SYNC[0] && in_[k] != '$')
            k++;
        // Recorded with the bytes themselves (printable, others as \xNN).
        std::string text;
        // At most 64 bytes are recorded, though the whole run is removed. Quotes and backslashes
        // are written as hex to keep the quoted text unambiguous.
        for (size_t i = 0; i < k && i < 64; i++) {
            unsigned char c = in_[i];
            char b[8];
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
                text.push_back((char)c);
            else {
                snprintf(b, sizeof(b), "\\x%02x", c);
                text += b;
            }
        }
        refuse("unknown bytes \"" + text + "\"");
        in_.erase(in_.begin(), in_.begin() + k);
    }
}

void SimPanel::frame(const std::vector<uint8_t> &f)
{
    // feed passes exactly header, payload and CRC, so the payload length follows from the size.
    // The CRC covers header and payload.
    const size_t len = f.size() - HEAD - 4;
    if (crc32(f.data(), HEAD + len) != u32(&f[HEAD + len])) {
        crc_errors_++;
        refuse("crc");
        return;
    }
    const uint16_t id = u16(&f[4]);
    // The exact length is what lets decode_904 read fixed offsets without checks of its own. A 904
    // of another length is refused; a 1501 is counted at any length and its payload is not read.
    if (id == 904 && len == 137) {
        decode_904(&f[HEAD]);
        frames_904_++;
    } else if (id == 1501) {
        frames_1501_++;
    } else {
        refuse("frame " + std::to_string(id) + " of " + std::to_string(len) + " bytes");
    }
}

void SimPanel::decode_904(const uint8_t *p)
{
    // The highest offset read is 127, inside the 137 bytes frame has checked. Offsets 12 to 15, 24
    // to 47 and 128 to 136 are skipped. Each field of the view is overwritten, so nothing remains
    // from an earlier message.
    PanelView &v = view_;
    v.hour = p[0];
    v.minute = p[1];
    v.second = p[2];
    v.work_mode = p[3];
    v.quality = p[4];
    v.used_sats = p[5];
    v.tracked_sats = p[6];
    v.static_mode = p[7];
    v.pdop = f32(p + 8);
    v.total_gb = f32(p + 16);
    v.free_gb = f32(p + 20);
    v.apn = text(p + 48, 12);
    v.ip = text(p + 60, 20);
    v.baud = u32(p + 80);
    v.port = u16(p + 84);
    v.signal = u16(p + 86);
    v.state = p[88];
    v.bat_a = p[89];
    v.bat_b = p[90];
    v.data_link = p[91];
    v.charge_mode = p[92];
    v.wifi = p[93];
    v.smart_base = p[94];
    v.temp_alarm = p[95];
    v.radio_freq = text(p + 96, 8);
    v.radio_mode = p[104];
    v.radio_protocol = p[105];
    v.radio_power = p[106];
    v.auto_start = p[107];
    v.charge_status = p[108];
    v.open_dev = p[109];
    v.sim = p[110];
    v.relay = p[111];
    v.rec_interval = f32(p + 112);
    v.file_hours = p[116];
    v.loop = p[117];
    // Signed, so FF FF FF FF shows as -1. The same holds for the single byte of update_state,
    // while the other single bytes show 0 to 255.
    v.err_code = (int32_t)u32(p + 118);
    v.restart = p[122];
    v.radio_enable = p[123];
    v.update_info = u16(p + 124);
    v.update_state = (int8_t)p[126];
    v.dev_type = p[127];
}

void SimPanel::text_line(const std::string &l)
{
    if (l == "$$01log lcd version") {
        // The query is counted even without power; only the answer depends on it.
        version_queries_++;
        if (powered_)
            out_ += "VERSION:" + version_ + "\r\n";
        return;
    }
    // Radio answers the receiver forwards to the panel after a panel request.
    if (l.compare(0, 4, "$$SR") == 0 || l.compare(0, 4, "$$RS") == 0 || l.compare(0, 4, "$$SW") == 0) {
        radio_answers_++;
        return;
    }
    refuse("line \"" + l.substr(0, 40) + "\"");
}

bool SimPanel::command(const std::string &t)
{
    bool known = false;
    for (const char *c : COMMANDS)
        if (t == c)
            known = true;
    // The space at the end is part of the match: "set static on 1 24 0" passes, "set static only"
    // does not. The words after it are not checked.
    const std::string on = "set static on ";
    if (!known && t.compare(0, on.size(), on) == 0)
        known = true;
    if (!known)
        return false;
    // The text only waits here until output collects it. Power is not consulted.
    out_ += t + "\r\n";
    commands_sent_++;
    last_command_ = t;
    return true;
}

std::string SimPanel::output(int64_t now_ms)
{
    (void)now_ms;
    std::string o;
    // The swap leaves out_ empty, so each byte is handed out once.
    o.swap(out_);
    return o;
}

std::string SimPanel::state() const
{
    const PanelView &v = view_;
    char b[2048];
    // The values must stay in the order of the format. snprintf cuts at the buffer's size; the
    // refusals, whose number has no bound, are therefore appended to a string afterwards.
    snprintf(b, sizeof(b),
             "panel_version_queries %u\n"
             "panel_904 %u\n"
             "panel_1501 %u\n"
             "panel_radio_answers %u\n"
             "panel_crc_errors %u\n"
             "panel_commands_sent %u\n"
             "panel_last_command %s\n"
             "utc %02d:%02d:%02d\n"
             "work_mode %d\nquality %d\nused_sats %d\ntracked_sats %d\nstatic %d\npdop %.1f\n"
             "total_gb %.1f\nfree_gb %.1f\napn %s\nip %s\nbaud %u\nport %d\nsignal %d\nstate %d\n"
             "bat_a %d\nbat_b %d\ndata_link %d\ncharge_mode %d\nwifi %d\nsmart_base %d\ntemp_alarm %d\n"
             "radio_freq %s\nradio_mode %d\nradio_protocol %d\nradio_power %d\nauto_start %d\n"
             "charge_status %d\nopen_dev %d\nsim %d\nrelay %d\nrec_interval %.2f\nfile_hours %d\nloop %d\n"
             "err_code %d\nrestart %d\nradio_enable %d\nupdate_info %d\nupdate_state %d\ndev_type %d\n",
             version_queries_, frames_904_, frames_1501_, radio_answers_, crc_errors_, commands_sent_,
             last_command_.c_str(), v.hour, v.minute, v.second, v.work_mode, v.quality, v.used_sats,
             v.tracked_sats, v.static_mode, v.pdop, v.total_gb, v.free_gb, v.apn.c_str(), v.ip.c_str(), v.baud,
             v.port, v.signal, v.state, v.bat_a, v.bat_b, v.data_link, v.charge_mode, v.wifi, v.smart_base,
             v.temp_alarm, v.radio_freq.c_str(), v.radio_mode, v.radio_protocol, v.radio_power, v.auto_start,
             v.charge_status, v.open_dev, v.sim, v.relay, v.rec_interval, v.file_hours, v.loop, v.err_code,
             v.restart, v.radio_enable, v.update_info, v.update_state, v.dev_type);
    std::string s = b;
    for (const std::string &r : refused_)
        s += "refused_item " + r + "\n";
    s += "refused " + std::to_string(refused_.size()) + "\n";
    return s;
}
