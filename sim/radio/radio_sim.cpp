/*
 * Incoming bytes gather in in_, and take_one cuts one item at a time from the front and hands it
 * to channel_frame, binary_frame or text_line, depending on how it starts. The handlers update the
 * settings in o_ or the AT registers in hx_ and queue replies through answer, each with the time
 * it is due. Replies leave only through output, so the caller must keep calling it as time passes.
 * Input that fits no form is recorded in refused_, and state prints settings, counters and
 * refusals as lines of text.
 */
#include "radio_sim.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

namespace {

const size_t kChannelFrameLen = 20; // "$$0000A", 7 + 3 characters, '*', two hex digits
// A binary frame is at most 7 + 255 = 262 bytes, so only a text line still without its CR LF can
// grow this far.
const size_t kMaxPending = 4096;

bool starts(const std::string &s, const char *p)
{
    return s.compare(0, strlen(p), p) == 0;
}

bool same_text(const std::string &s, const char *t)
{
    return strcasecmp(s.c_str(), t) == 0;
}

std::string printable(const std::string &s)
{
    std::string o;
    // Unsigned, so that a byte such as 0xFF prints as \xFF and not as a sign-extended negative
    // number.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            o.push_back((char)c);
        } else {
            char b[8];
            snprintf(b, sizeof(b), "\\x%02X", c);
            o += b;
        }
    }
    return o;
}

// A frequency in MHz with exactly three decimals ("463.125").
bool mhz_text(const std::string &t)
{
    // In "463.125" the dot is at 3 and the size is 3 + 4 = 7. A second dot fails the digit test
    // below.
    const size_t dot = t.find('.');
    if (dot == std::string::npos || dot == 0 || t.size() != dot + 4)
        return false;
    for (size_t i = 0; i < t.size(); i++)
        if (i != dot && !isdigit((unsigned char)t[i]))
            return false;
    return true;
}

bool one_of(const std::string &v, std::initializer_list<const char *> values)
{
    for (const char *x : values)
        if (v == x)
            return true;
    return false;
}

} // namespace

std::string RadioDevice::frame(const std::string &type, uint8_t cmd, const std::string &data)
{
    std::string f = "$$" + type;
    f.push_back((char)cmd);
    // The length is one byte, so data may hold at most 255 bytes.
    f.push_back((char)data.size());
    f += data;
    uint8_t x = 0;
    // The XOR starts after "$$". For "SR", command 1 and one zero byte it is 53 ^ 52 ^ 01 ^ 01 ^
    // 00 = 01.
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f.push_back((char)x);
    return f + "\r\n";
}

void RadioDevice::feed(const uint8_t *p, size_t n, int64_t now_ms)
{
    if (!powered_)
        return; // a radio without power hears nothing
    in_.append((const char *)p, n);
    while (take_one(now_ms)) {
    }
    // Checked only after all complete items are taken, so a large batch of good items is not
    // refused.
    if (in_.size() > kMaxPending) {
        refuse(in_.substr(0, 64));
        in_.clear();
    }
}

bool RadioDevice::take_one(int64_t now_ms)
{
    size_t skip = 0;
    // Binary and channel frames are cut by length, which leaves their CR LF at the front; it is
    // dropped here.
    while (skip < in_.size() && (in_[skip] == '\r' || in_[skip] == '\n'))
        skip++;
    in_.erase(0, skip);
    if (in_.empty())
        return false;
    // Tested before the search for a line end, which would wait for a CR LF that need not come. A
    // lone "+" or "++" matches nothing here and waits below.
    if (starts(in_, "+++")) {
        // The escape into AT commands; it has no line end.
        in_.erase(0, 3);
        hx_.escapes++;
        hx_.command_mode = true;
        return true;
    }
    const size_t crlf = in_.find("\r\n");
    if (starts(in_, "$$0000")) {
        // A CR LF inside the first 20 bytes means the frame was cut short. This test must precede
        // the size test, or the missing bytes would be taken from the next item.
        if (crlf != std::string::npos && crlf < kChannelFrameLen) {
            refuse(in_.substr(0, crlf));
            in_.erase(0, crlf + 2);
            return true;
        }
        if (in_.size() < kChannelFrameLen)
            return false;
        std::string f = in_.substr(0, kChannelFrameLen);
        in_.erase(0, kChannelFrameLen);
        channel_frame(f, now_ms);
        return true;
    }
    // Two capital letters mark a binary frame; text commands such as "$$01log" have digits there.
    // The length byte at offset 5 must have arrived before it is used.
    if (in_.size() >= 4 && starts(in_, "$$") && isupper((unsigned char)in_[2]) && isupper((unsigned char)in_[3])) {
        if (in_.size() < 6)
            return false;
        // Two '$', two type letters, command, length and check make 7 bytes besides the data; one
        // data byte gives 8.
        const size_t len = 7 + (uint8_t)in_[5];
        if (in_.size() < len)
            return false;
        std::string f = in_.substr(0, len);
        in_.erase(0, len);
        binary_frame(f, now_ms);
        return true;
    }
    if (crlf == std::string::npos)
        return false;
    std::string line = in_.substr(0, crlf);
    in_.erase(0, crlf + 2);
    text_line(line, now_ms);
    return true;
}

std::string RadioDevice::settings_data() const
{
    // The frequency is brought to 7 characters, cut or filled with '0' on the right, so the three
    // settings stay at offsets 7 to 9. The defaults give "4631250121".
    std::string d = o_.frequency.substr(0, 7);
    d.resize(7, '0');
    d.push_back(o_.workmode);
    d.push_back(o_.protocol);
    d.push_back(o_.power);
    return d;
}

void RadioDevice::text_line(const std::string &line, int64_t now_ms)
{
    if (line == "$$01log radioinfo") {
        info_requests_++;
        answer("Version:" + o_.version + "\r\n", now_ms);
        answer("Board Type: " + o_.model + "\r\n", now_ms);
        std::string info = settings_data();
        // Filled with spaces to 64 bytes, so the frame's length byte is 0x40.
        info.resize(64, ' ');
        answer(frame("RI", 0x01, info), now_ms);
    } else if (same_text(line, "$$01set com3 output")) {
        output_requests_++;
    } else if (starts(line, "$$01set airbt ") && line.size() > 14) {
        // The prefix is 14 characters long; a line with nothing after it fails the size test and
        // is refused.
        airbt_ = line.substr(14);
        airbt_writes_++;
    } else if (same_text(line, "$$01SET LORA") || same_text(line, "$$01SET FSK")) {
        // The word is kept in the letter case it came in, although the comparison ignores case.
        modulation_ = line.substr(8);
        modulation_writes_++;
    } else if (starts(line, "$$0011")) {
        read_requests_++;
        answer(frame("SW", 0x01, settings_data()), now_ms);
    } else if (starts(line, "AT") && at_command(line, now_ms)) {
        // Counted and answered "OK" only when at_command accepts the line. Its own answer to
        // "AT&V" is queued first and so goes out before the "OK".
        hx_.commands++;
        answer("OK\r\n", now_ms);
    } else {
        refuse(line);
    }
}

bool RadioDevice::at_command(const std::string &line, int64_t now_ms)
{
    if (line == "ATA") {
        hx_.command_mode = false;
        return true;
    }
    if (line == "AT&W") {
        // Counted before the copy, so the stored state includes this store. The command counter
        // rises later, in text_line, and the copy does not have this command.
        hx_.stores++;
        hx_stored_ = hx_;
        return true;
    }
    if (line == "AT&V") {
        hx_.lists++;
        answer("FIRMWARE " + o_.version + "\r\nP0=00 " + hx_.p0_send + " " + hx_.p0_receive + "\r\nS103=" + hx_.s103 +
                   "\r\nS108=" + hx_.s108 + "\r\nS186=" + hx_.s186 + "\r\nS226=" + hx_.s226 + "\r\n",
               now_ms);
        return true;
    }
    if (starts(line, "ATP0=00 ")) {
        const std::string pair = line.substr(8);
        // Both halves are checked before either is kept, so a refused line changes nothing. A
        // third word leaves a space in the second half, which mhz_text rejects.
        const size_t sp = pair.find(' ');
        if (sp == std::string::npos || !mhz_text(pair.substr(0, sp)) || !mhz_text(pair.substr(sp + 1)))
            return false;
        hx_.p0_send = pair.substr(0, sp);
        hx_.p0_receive = pair.substr(sp + 1);
        return true;
    }
    const size_t eq = line.find('=');
    // The size test comes first so that line[2] exists. With "AT" and 'S' in front, '=' is at 3 or
    // later and eq - 2 cannot wrap. "ATS103=2" splits into "S103" and "2".
    if (line.size() < 4 || line[2] != 'S' || eq == std::string::npos)
        return false;
    const std::string reg = line.substr(2, eq - 2), v = line.substr(eq + 1);
    struct Reg {
        const char *name;
        std::initializer_list<const char *> values;
        std::string HxState::*field;
    };
    // Each row ties a register to its accepted texts and the field that holds it. Values are
    // compared as text: S186 takes "01" but not "1".
    static const Reg regs[] = {
        {"S131", {"00"}, &HxState::s131},
        {"S132", {"00"}, &HxState::s132},
        {"S103", {"0", "2", "4"}, &HxState::s103},
        {"S108", {"L", "H"}, &HxState::s108},
        {"S186", {"01", "02", "04", "05", "09", "10", "13"}, &HxState::s186},
        {"S226", {"02", "04"}, &HxState::s226},
    };
    for (const Reg &r : regs)
        if (reg == r.name) {
            if (!one_of(v, r.values))
                return false;
            hx_.*r.field = v;
            return true;
        }
    return false;
}

void RadioDevice::channel_frame(const std::string &f, int64_t now_ms)
{
    // "$$0000A" + frequency (7) + work mode, protocol, power + '*' + XOR in hex.
    uint8_t x = 0;
    // Covers the type letter up to the power digit. For "$$0000A4631250121*44" the digits XOR to
    // 05, and with 'A' (41) that gives 44.
    for (size_t i = 6; i < 17; i++)
        x ^= (uint8_t)f[i];
    char hex[3];
    snprintf(hex, sizeof(hex), "%02X", x);
    // The check digits must be upper case, as %02X writes them.
    if (f[6] != 'A' || f[17] != '*' || f.compare(18, 2, hex) != 0 || !isdigit((unsigned char)f[14]) ||
        !isdigit((unsigned char)f[15]) || !isdigit((unsigned char)f[16])) {
        refuse(f);
        return;
    }
    // Counted before the comparison, which makes confirm_from 1-based: with 3, the first two
    // frames change the settings but get no answer.
    channel_frames_++;
    o_.frequency = f.substr(7, 7);
    o_.workmode = f[14];
    o_.protocol = f[15];
    o_.power = f[16];
    if (o_.confirms && channel_frames_ >= o_.confirm_from) {
        confirmations_++;
        answer(frame("SR", 0x01, std::string(1, '\0')), now_ms);
    }
}

void RadioDevice::binary_frame(const std::string &f, int64_t now_ms)
{
    const uint8_t n = (uint8_t)f[5];
    uint8_t x = 0;
    // take_one cut the frame to exactly 7 + n bytes, so the data ends at 5 + n and the check byte
    // at 6 + n is the last.
    for (size_t i = 2; i < 6u + n; i++)
        x ^= (uint8_t)f[i];
    if (x != (uint8_t)f[6 + n] || f.compare(2, 2, "RS") != 0) {
        refuse(f);
        return;
    }
    rs_requests_++;
    const uint8_t cmd = (uint8_t)f[4];
    if (cmd == 0x1B) {
        // A read of frequency and protocol.
        std::string d = settings_data();
        // d[8] is the protocol; the work mode at 7 is left out. The defaults give "46312502".
        answer(frame("RS", 0xB1, d.substr(0, 7) + d[8]), now_ms);
    } else {
        // The answer repeats the request's command byte and carries one zero byte.
        answer(frame("SR", cmd, std::string(1, '\0')), now_ms);
    }
}

void RadioDevice::answer(const std::string &bytes, int64_t now_ms)
{
    out_.push_back({now_ms + o_.answer_delay_ms, bytes});
}

void RadioDevice::refuse(const std::string &what)
{
    // Made printable first, so a CR or LF in the input cannot break the lines that state writes.
    refused_.push_back(printable(what));
}

std::string RadioDevice::output(int64_t now_ms)
{
    std::string o;
    size_t k = 0;
    // Stops at the first answer not yet due. The delay is the same for each answer, so with a
    // clock that does not run back the queue is in order of time.
    while (k < out_.size() && out_[k].at <= now_ms)
        o += out_[k++].bytes;
    out_.erase(out_.begin(), out_.begin() + (long)k);
    return o;
}

void RadioDevice::power(bool on, int64_t now_ms)
{
    (void)now_ms;
    // Half-received input and unsent answers are lost with the power; settings, registers and
    // counters stay.
    if (!on) {
        in_.clear();
        out_.clear();
    }
    powered_ = on;
}

std::string RadioDevice::state() const
{
    char b[512];
    snprintf(b, sizeof(b),
             "powered %d\nversion %s\nmodel %s\nfrequency %s\nworkmode %c\nprotocol %c\npower %c\n"
             "channel_frames %d\nconfirmations %d\ninfo_requests %d\noutput_requests %d\nread_requests %d\n"
             "rs_requests %d\nairbt %s\nairbt_writes %d\nmodulation %s\nmodulation_writes %d\nrefused %u\n",
             powered_ ? 1 : 0, o_.version.c_str(), o_.model.c_str(), o_.frequency.c_str(), o_.workmode, o_.protocol,
             o_.power, channel_frames_, confirmations_, info_requests_, output_requests_, read_requests_,
             rs_requests_, airbt_.c_str(), airbt_writes_, modulation_.c_str(), modulation_writes_, refused());
    // The registers and refusals are added as strings, outside the fixed buffer, because the
    // number of refusals has no bound.
    std::string s = b;
    s += "hx_p0 " + hx_.p0_send + " " + hx_.p0_receive + "\nhx_s103 " + hx_.s103 + "\nhx_s108 " + hx_.s108 +
         "\nhx_s131 " + hx_.s131 + "\nhx_s132 " + hx_.s132 + "\nhx_s186 " + hx_.s186 + "\nhx_s226 " + hx_.s226 +
         "\nhx_command_mode " + std::to_string(hx_.command_mode ? 1 : 0) + "\nhx_escapes " +
         std::to_string(hx_.escapes) + "\nhx_commands " + std::to_string(hx_.commands) + "\nhx_stores " +
         std::to_string(hx_.stores) + "\nhx_lists " + std::to_string(hx_.lists) + "\n";
    for (const std::string &r : refused_)
        s += "refused_item " + r + "\n";
    return s;
}
