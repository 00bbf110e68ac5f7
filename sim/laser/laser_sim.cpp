/*
 * Turns the bytes the receiver writes into a list of commands, a continuous-measuring flag and
 * queued reply bytes. receive() passes each byte to old_byte(), or gathers '<' to '>' frames for
 * new_frame(), depending on the module option. Both paths queue their replies in pending_, which
 * poll() hands over and empties. Continuous measurements are produced only inside poll(), so the
 * caller has to keep calling it, with the same clock it gives receive(). Input is ignored until
 * set_power(true) has been called.
 */
#include "laser_sim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

static std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof(t), "%02X", c);
        s += t;
    }
    return s;
}

// A call with the unchanged level returns early, so the caller can pass the pin on each pass
// without wiping a half-read request. A real change clears the parsers and stops measuring, while
// the offset and the command records stay.
void SimLaser::set_power(bool on, int64_t now_ms)
{
    if (on == powered_)
        return;
    powered_ = on;
    measuring_ = false;
    in_.clear();
    line_.clear();
    in_frame_ = false;
    next_ms_ = now_ms;
}

void SimLaser::receive(const uint8_t *p, size_t n, uint32_t program_rate, int64_t now_ms)
{
    if (!powered_)
        return;
    // The whole piece is refused with one entry, not one per byte. A rate pty_rate() does not know
    // arrives as 0 and ends here too.
    if (program_rate != rate()) {
        // Framing noise at the wrong rate: nothing of it is understood.
        refused_.push_back("noise at " + std::to_string(program_rate));
        return;
    }
    for (size_t i = 0; i < n; i++) {
        if (opt_.old_module) {
            old_byte(p[i], now_ms);
        } else if (p[i] == '<') {
            // A '<' starts afresh even inside a frame: "<mA<mAs>" is taken as "<mAs>", and the
            // unfinished part leaves no refused entry.
            line_ = "<";
            in_frame_ = true;
        } else if (in_frame_) {
            line_.push_back((char)p[i]);
            if (p[i] == '>') {
                in_frame_ = false;
                new_frame(line_, now_ms);
            } else if (line_.size() > 64) {
                refused_.push_back("overlong frame");
                in_frame_ = false;
            }
        } else {
            refused_.push_back("byte outside a frame");
        }
    }
}

// Words go out high byte first, and the check byte is the XOR of everything after the first byte.
// Register 0x0006 with 3300 (0x0CE4) becomes AA 00 00 06 00 01 0C E4 EF.
void SimLaser::old_reply(uint8_t kind, uint16_t reg, const std::vector<uint16_t> &regs)
{
    std::vector<uint8_t> b = {kind, 0x00, (uint8_t)(reg >> 8), (uint8_t)reg, 0, (uint8_t)regs.size()};
    for (uint16_t r : regs) {
        b.push_back((uint8_t)(r >> 8));
        b.push_back((uint8_t)r);
    }
    uint8_t x = 0;
    for (size_t i = 1; i < b.size(); i++)
        x ^= b[i];
    b.push_back(x);
    pending_.insert(pending_.end(), b.begin(), b.end());
}

void SimLaser::old_byte(uint8_t c, int64_t now_ms)
{
    if (in_.empty()) {
        // 'X' counts as a command only between requests; inside one, the same byte value is
        // ordinary data.
        if (c == 'X') {
            commands_.push_back("X");
            measuring_ = false;
            return;
        }
        if (c != 0xAA) {
            refused_.push_back("byte " + std::to_string(c));
            return;
        }
    }
    in_.push_back(c);
    // Read: AA 80 reg reg chk (5). Write: AA 00 reg reg 00 01 val val chk (9).
    if (in_.size() >= 2 && in_[1] == 0x80 && in_.size() == 5) {
        old_frame(in_, now_ms);
        in_.clear();
    } else if (in_.size() >= 2 && in_[1] == 0x00 && in_.size() == 9) {
        old_frame(in_, now_ms);
        in_.clear();
    } else if (in_.size() >= 2 && in_[1] != 0x80 && in_[1] != 0x00) {
        refused_.push_back("request " + hex(in_));
        in_.clear();
    }
}

// old_byte() passes only 5-byte reads or 9-byte writes, so f[6] and f[7] exist once the read
// branch has returned. A read of register 0x0022 is AA 80 00 22 A2, since 80 ^ 00 ^ 22 = A2.
void SimLaser::old_frame(const std::vector<uint8_t> &f, int64_t now_ms)
{
    uint8_t x = 0;
    for (size_t i = 1; i + 1 < f.size(); i++)
        x ^= f[i];
    if (x != f.back()) {
        refused_.push_back("check " + hex(f));
        return;
    }
    commands_.push_back(hex(f));
    uint16_t reg = (uint16_t)(f[2] << 8 | f[3]);
    if (f[1] == 0x80) {
        switch (reg) {
        case 0x0000: old_reply(0xAA, reg, {0}); return;
        case 0x000A: old_reply(0xAA, reg, {0x0101}); return;
        case 0x000C: old_reply(0xAA, reg, {0x0102}); return;
        case 0x000E: old_reply(0xAA, reg, {0x1234, 0x5678}); return;
        case 0x0006: old_reply(0xAA, reg, {3300}); return;
        case 0x0022: measure(now_ms); return;
        default: refused_.push_back("read " + hex(f)); return;
        }
    }
    uint16_t val = (uint16_t)(f[6] << 8 | f[7]);
    if (reg == 0x01BE && (val == 0 || val == 1)) {
        measuring_ = false;
    } else if (reg == 0x0020 && val <= 6 && val != 3) {
        // Values 4 to 6 start continuous measuring, with the first result due at the next poll();
        // 0 to 2 queue a single result at once.
        if (val >= 4) {
            measuring_ = true;
            next_ms_ = now_ms;
        } else {
            measure(now_ms);
        }
    } else if (reg == 0x0010 || reg == 0x0012) {
        offset_ = val;
    } else {
        refused_.push_back("write " + hex(f));
    }
}

void SimLaser::new_frame(const std::string &f, int64_t now_ms)
{
    commands_.push_back(f);
    if (f == "<mAo>") {
        return;
    } else if (f == "<mAc3>") {
        measuring_ = true;
        next_ms_ = now_ms;
    } else if (f == "<mAs>" || f == "<mAp>") {
        measuring_ = false;
    } else if (f == "<sAVer:>") {
        std::string v = "<V1.00" + std::to_string(opt_.version) + ">";
        pending_.insert(pending_.end(), v.begin(), v.end());
    } else if (f.size() == 11 && f.compare(0, 5, "<STAD") == 0 && (f[5] == '+' || f[5] == '-')) {
        // "<STAD-0012>" has its sign at index 5 and four digits from index 6, giving -12. The
        // offset is only reported by state_text(); measure() does not add it to the distance.
        offset_ = (f[5] == '-' ? -1 : 1) * atoi(f.substr(6, 4).c_str());
        std::string ack = "<AD>";
        pending_.insert(pending_.end(), ack.begin(), ack.end());
    } else {
        // The frame was recorded as a command on entry, so an unknown one is moved to the refused
        // list.
        commands_.pop_back();
        refused_.push_back(f);
    }
}

void SimLaser::measure(int64_t now_ms)
{
    (void)now_ms;
    uint32_t d = opt_.distance_mm;
    if (opt_.old_module) {
        if (opt_.error_status != 0)
            old_reply(0xEE, 0x0000, {(uint16_t)opt_.error_status});
        else
            old_reply(0xAA, 0x0022, {(uint16_t)(d >> 16), (uint16_t)d});
        return;
    }
    std::string s = opt_.new_error_digit >= 0 ? "<0E00" + std::to_string(opt_.new_error_digit) + ">"
                                              : "<0m" + std::to_string(d) + ">";
    pending_.insert(pending_.end(), s.begin(), s.end());
}

void SimLaser::poll(int64_t now_ms, std::vector<uint8_t> *out)
{
    if (!powered_)
        return;
    // Three measurements a second while measuring continuously.
    while (measuring_ && next_ms_ <= now_ms) {
        measure(now_ms);
        // Stepping from the due time rather than from now_ms keeps the average pace when polls
        // come late: due at 1000 and polled at 1700, it sends three results and is next due at
        // 1999.
        next_ms_ += 333;
    }
    out->insert(out->end(), pending_.begin(), pending_.end());
    pending_.clear();
}

std::string SimLaser::state_text() const
{
    std::ostringstream o;
    o << "kind " << (opt_.old_module ? "old" : "new") << "\npowered " << powered_ << "\nmeasuring "
      << measuring_ << "\noffset " << offset_ << "\n";
    for (const auto &c : commands_)
        o << "cmd " << c << "\n";
    for (const auto &r : refused_)
        o << "refused " << r << "\n";
    return o.str();
}
