// The simulated laser range finder on UART2: the old module (binary register
// protocol at 19200 baud) or the new one (ASCII frames between '<' and '>' at
// 9600 baud). It measures a scripted distance, answers only while powered and
// only what it hears at its own rate, and records every command it does not know.
#ifndef SIM_LASER_H
#define SIM_LASER_H

#include <stdint.h>

#include <string>
#include <vector>

struct SimLaserOptions {
    bool old_module = false;
    uint32_t distance_mm = 1234;  // what it measures (raw, before the receiver's offset)
    int error_status = 0;         // old module: EE status reported with each measurement; 0 none
    int new_error_digit = -1;     // new module: "<0E00d>" in place of distances; -1 none
    int version = 2;              // new module: "<V1.00n>"
};

class SimLaser {
public:
    explicit SimLaser(const SimLaserOptions &opt) : opt_(opt) {}

    uint32_t rate() const { return opt_.old_module ? 19200 : 9600; }
    // Bytes written by the receiver at rate program_rate.
    void receive(const uint8_t *p, size_t n, uint32_t program_rate, int64_t now_ms);
    // What the module sends by now_ms.
    void poll(int64_t now_ms, std::vector<uint8_t> *out);
    void set_power(bool on, int64_t now_ms);

    bool powered() const { return powered_; }
    bool measuring() const { return measuring_; }
    int offset_mm() const { return offset_; }
    const std::vector<std::string> &commands() const { return commands_; }
    const std::vector<std::string> &refused() const { return refused_; }
    std::string state_text() const;

private:
    void old_byte(uint8_t c, int64_t now_ms);
    void old_frame(const std::vector<uint8_t> &f, int64_t now_ms);
    void new_frame(const std::string &f, int64_t now_ms);
    void old_reply(uint8_t kind, uint16_t reg, const std::vector<uint16_t> &regs);
    void measure(int64_t now_ms);

    SimLaserOptions opt_;
    bool powered_ = false;
    bool measuring_ = false;   // continuous measuring
    int64_t next_ms_ = 0;
    int offset_ = 0;
    std::vector<uint8_t> in_;  // old module: bytes of a request
    std::string line_;         // new module: frame being read
    bool in_frame_ = false;
    std::vector<uint8_t> pending_;
    std::vector<std::string> commands_, refused_;
};

#endif
