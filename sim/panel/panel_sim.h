// The simulated front panel behind UART2. It answers the receiver's version
// query with its "VERSION:" line, shows what the status message 904 carries,
// accepts the component-version message it asked for and the radio answers
// forwarded to it, sends its text commands on request, and refuses (and
// records) anything else it hears.
#ifndef SIM_PANEL_H
#define SIM_PANEL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "uart2_device.h"

// What the last message 904 showed.
struct PanelView {
    int hour = 0, minute = 0, second = 0;
    int work_mode = 0, quality = 0, used_sats = 0, tracked_sats = 0, static_mode = 0;
    float pdop = 0, total_gb = 0, free_gb = 0;
    std::string apn, ip;
    uint32_t baud = 0;
    int port = 0, signal = 0, state = 0, bat_a = 0, bat_b = 0, data_link = 0;
    int charge_mode = 0, wifi = 0, smart_base = 0, temp_alarm = 0;
    std::string radio_freq;
    int radio_mode = 0, radio_protocol = 0, radio_power = 0, auto_start = 0, charge_status = 0;
    int open_dev = 0, sim = 0, relay = 0;
    float rec_interval = 0;
    int file_hours = 0, loop = 0, err_code = 0, restart = 0, radio_enable = 0;
    int update_info = 0, update_state = 0, dev_type = 0;
};

class SimPanel : public Uart2Device {
public:
    explicit SimPanel(const std::string &version = "V1.0.4 PNL") : version_(version) {}

    void feed(const uint8_t *p, size_t n, int64_t now_ms) override;
    std::string output(int64_t now_ms) override;
    void power(bool on, int64_t now_ms) override;
    std::string state() const override;
    unsigned refused() const override { return (unsigned)refused_.size(); }

    // Queues one of the panel's text commands ("freset", "set static on 1 24 0",
    // ...) to be sent with its line end; false (and nothing sent) for a text
    // that is not one of them.
    bool command(const std::string &text);

    const PanelView &view() const { return view_; }
    unsigned frames_904() const { return frames_904_; }
    unsigned version_queries() const { return version_queries_; }
    const std::vector<std::string> &refusals() const { return refused_; }
    // Bytes held while an item is incomplete (a frame or line not yet whole).
    size_t pending() const { return in_.size(); }
    // The firmware's version text, as after a flashing.
    void set_version(const std::string &v) { version_ = v; }
    const std::string &version() const { return version_; }

    // CRC-32 of the frames: reflected polynomial 0xEDB88320, initial value 0,
    // no final inversion.
    static uint32_t crc32(const uint8_t *p, size_t n);

private:
    void frame(const std::vector<uint8_t> &f);
    void text_line(const std::string &l);
    void refuse(const std::string &why);
    void decode_904(const uint8_t *p);

    std::string version_;
    std::vector<uint8_t> in_;
    std::string out_;
    PanelView view_;
    unsigned frames_904_ = 0, frames_1501_ = 0, version_queries_ = 0, radio_answers_ = 0;
    unsigned crc_errors_ = 0, commands_sent_ = 0, power_pulses_ = 0;
    bool powered_ = true;
    std::string last_command_;
    std::vector<std::string> refused_;
};

#endif
