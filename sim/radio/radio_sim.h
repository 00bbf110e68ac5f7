// The simulated internal UHF radio behind UART2. It speaks the radio's side of
// the line: the information request ("$$01log radioinfo") answered with its
// firmware level, its "Board Type:" and its "$$RI" settings frame; the channel
// frame ("$$0000A...*HH") checked and confirmed with "$$SR"; the settings read
// ("$$0011") answered with "$$SW"; "$$RS" requests answered with "$$RS" 0xB1
// (read) or "$$SR" (setting); the output, air-rate and modulation commands
// kept. Every "$$" frame's check byte is the XOR of its bytes from the first
// type letter to the end of its data. HX radios' AT commands are known too:
// the "+++" escape, the channel's two frequencies ("ATP0=00 <send> <receive>",
// MHz with three decimals), the registers of work mode (S131 send, S132
// receive), air rate (S103), power (S108), protocol (S186, S226), "AT&W"
// (store), "AT&V" (list, answered) and "ATA" (back to data); each is answered
// "OK". They are taken with or without the escape first. Anything else is
// refused and recorded.
#ifndef SIM_RADIO_SIM_H
#define SIM_RADIO_SIM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "uart2_device.h"

struct RadioOptions {
    std::string version = "2.1.3"; // firmware level in its "Version:" line
    std::string model = "NuskG";   // model text of its "Board Type:" line
    bool confirms = true;          // false: channel frames are never confirmed
    int confirm_from = 1;          // the first channel frame it confirms (1-based)
    int answer_delay_ms = 5;       // how long after a request its answer is due
    std::string frequency = "4631250";
    char workmode = '1', protocol = '2', power = '1';
};

class RadioDevice : public Uart2Device {
public:
    explicit RadioDevice(const RadioOptions &o) : o_(o), powered_(true) {}
    void feed(const uint8_t *p, size_t n, int64_t now_ms) override;
    std::string output(int64_t now_ms) override;
    void power(bool on, int64_t now_ms) override;
    std::string state() const override;
    unsigned refused() const override { return (unsigned)refused_.size(); }

    const std::vector<std::string> &refused_items() const { return refused_; }
    // Bytes held while an item is incomplete (a frame or line not yet whole).
    size_t pending() const { return in_.size(); }
    // The firmware level, as after a flashing.
    void set_version(const std::string &v) { o_.version = v; }
    int channel_frames() const { return channel_frames_; }
    int confirmations() const { return confirmations_; }
    int info_requests() const { return info_requests_; }
    int output_requests() const { return output_requests_; }
    int read_requests() const { return read_requests_; }
    int rs_requests() const { return rs_requests_; }
    int airbt_writes() const { return airbt_writes_; }
    const std::string &airbt() const { return airbt_; }
    int modulation_writes() const { return modulation_writes_; }
    const std::string &modulation() const { return modulation_; }
    std::string frequency() const { return o_.frequency; }
    char workmode() const { return o_.workmode; }
    char protocol() const { return o_.protocol; }
    char power_level() const { return o_.power; }

    // What the AT commands set: the registers by name ("P0", "S103", ...),
    // the escapes seen, the commands taken, the stores and the list requests.
    struct HxState {
        std::string p0_send, p0_receive, s103, s108, s131, s132, s186, s226;
        bool command_mode = false;
        int escapes = 0, commands = 0, stores = 0, lists = 0;
    };
    const HxState &hx() const { return hx_; }
    // The registers as "AT&W" stored them.
    const HxState &hx_stored() const { return hx_stored_; }

    // A "$$" frame: type letters, command byte, data; the check and CR LF added.
    static std::string frame(const std::string &type, uint8_t cmd, const std::string &data);

private:
    // Takes one item from the front of in_; false when it needs more bytes.
    bool take_one(int64_t now_ms);
    void text_line(const std::string &line, int64_t now_ms);
    void channel_frame(const std::string &f, int64_t now_ms);
    void binary_frame(const std::string &f, int64_t now_ms);
    // An AT command line; false when it is not one of the vocabulary.
    bool at_command(const std::string &line, int64_t now_ms);
    void answer(const std::string &bytes, int64_t now_ms);
    void refuse(const std::string &what);
    std::string settings_data() const;

    RadioOptions o_;
    bool powered_;
    std::string in_;
    struct Due {
        int64_t at;
        std::string bytes;
    };
    std::vector<Due> out_;
    std::vector<std::string> refused_;
    int channel_frames_ = 0, confirmations_ = 0, info_requests_ = 0, output_requests_ = 0;
    int read_requests_ = 0, rs_requests_ = 0, airbt_writes_ = 0, modulation_writes_ = 0;
    std::string airbt_, modulation_;
    HxState hx_, hx_stored_;
};

#endif
