// A simulated GNSS board: the far side of the receiver's board link. It keeps
// its own port rates and understands the receiver only while the rates match,
// answers the text commands of the board's vocabulary, keeps a log table per
// port and emits the requested logs at their periods. Pure logic: the program
// in main.cpp ties it to a pseudo-terminal and to the reset and power pins.
#ifndef SIM_GNSSBOARD_BOARD_H
#define SIM_GNSSBOARD_BOARD_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct SimBoardOptions {
    uint32_t com2_rate = 115200;           // rate of com2 at power-up
    std::string serial;                    // the unit's serial number ("" = learn it from the host frame)
    std::string firmware = "FW109A0123456"; // 13-character firmware code of the version reply
    bool silent = false;                   // sends nothing at all
    bool no_version = false;               // never answers "log versiona"
    bool version_without_sn = false;       // version reply carries another serial number
    int boot_ms = 0;                       // deaf and silent this long after power-up and resets
    double lat = 39.92, lon = 116.34166667, hgt = 50.0;  // own position (degrees, metres above MSL)
    double undulation = -8.5;
    int satellites = 14;
    double fix_tolerance_m = 100.0;        // a fixed base position farther away is refused
    std::string capture;                   // board log capture replayed for range and ephemeris logs
    // Replayed logs keep the capture's own times moved on by one week-number
    // rollover (1024 weeks), so that ranges and ephemerides agree; range
    // epochs follow the clock, one a second: epoch (GPS seconds modulo the
    // capture's epoch count), so that the same second always brings the same
    // epoch.
    bool timed_replay = false;
    // Corrections are RTCM 3 frames carried by the receiver's correction
    // frames: only whole frames with an intact CRC-24Q count, and the
    // solution is fixed only once a reference station message (1005, 1006)
    // of the current run has come; without one it stays float (5).
    bool rtk_from_rtcm = false;
    // The loader writes each block over the firmware as it takes it: from
    // the first block on until a transfer completes, the board has no
    // firmware to start and every start (reset, power) runs its loader.
    bool loader_overwrites = false;
};

// The board's loader: what it answers, packet by packet. Entered by the reset
// pin after the "reset" text (a firmware command at the firmware's rate, or
// seen by the loader's monitor at the loader's own rate); speaks at 115200
// baud.
constexpr uint32_t kLoaderRate = 115200;
enum SimLoaderAnswer { LOADER_GOOD, LOADER_BAD, LOADER_NONE, LOADER_PARTIAL };
struct SimLoaderScript {
    int ss_silent = 0;                  // "$$SS" frames left unanswered first
    int at_silent = 0;                  // "$$AT" frames left unanswered first
    std::vector<SimLoaderAnswer> sx;    // answers to data packets in order; then good
    int sc_delay_ms = 5;                // completion frame this long after the final packet; -1 never
};

struct SimLogEntry {
    double period_s = 0;    // 0: once
    bool onchanged = false;
    int64_t next_ms = 0;    // when it is due next
    size_t replay_pos = 0;  // next frame of the capture for replayed logs
    int64_t last_epoch = -1; // timed replay: the second whose epoch went out last
    std::string text;       // the request as understood, for the table
};

class SimBoard {
public:
    explicit SimBoard(const SimBoardOptions &opt);

    // Bytes written by the receiver at its port rate program_rate, at time now_ms
    // (monotonic milliseconds). Understood only when the rates match.
    void receive(const uint8_t *p, size_t n, uint32_t program_rate, int64_t now_ms);
    // Everything due at now_ms (monotonic) and utc_ms (milliseconds since 1970,
    // UTC): replies and periodic logs, as the receiver sees them at its port
    // rate program_rate (garbled when the rates differ).
    void poll(int64_t now_ms, int64_t utc_ms, uint32_t program_rate, Bytes *out);

    // Reset line (active low) and the power-on pulse.
    void set_reset(bool asserted, int64_t now_ms);
    void power_on(int64_t now_ms);
    void power_off();

    // ---- loader ----
    void set_loader_script(const SimLoaderScript &s) { lscript_ = s; }
    bool in_loader() const { return loader_; }
    int loader_entries() const { return loader_entries_; }
    // Blocks stored by the loader in this session, and the image they make.
    const Bytes &loader_image() const { return limage_; }
    int loader_packets() const { return lpackets_; }       // data packets received
    int loader_bad_packets() const { return lbad_xor_; }    // with a wrong XOR
    bool loader_crc_ok() const { return lcrc_ok_; }         // the final packet's CRC matched
    int loader_finals() const { return lfinals_; }
    const std::vector<Bytes> &loader_packets_seen() const { return lseen_; }
    // Reset texts the loader's monitor took at the loader's rate.
    int loader_monitor_texts() const { return monitor_texts_; }
    // The image of the last completed flashing, and how many completed.
    const Bytes &flashed_image() const { return installed_; }
    int flashes() const { return flashes_; }

    // ---- inspection ----
    bool powered() const { return powered_; }
    bool booting(int64_t now_ms) const { return now_ms < boot_ms_ + opt_.boot_ms; }
    bool in_reset() const { return in_reset_; }
    uint32_t com_rate(int port) const;
    // Log table of a port: "name period" lines, sorted by name.
    std::vector<std::string> log_table(int port) const;
    const std::vector<std::string> &commands() const { return commands_; }
    // Commands the board did not know or could not parse, answered with an
    // error reply ("ERROR: reason: command").
    const std::vector<std::string> &refused() const { return refused_; }
    int host_frames_ok() const { return host_ok_; }
    int host_frames_bad() const { return host_bad_; }
    int correction_frames() const { return corrections_; }
    int resets() const { return resets_; }
    int version_replies() const { return version_replies_; }
    int fix_quality(int64_t now_ms) const;
    // RTCM 3 frames sent on com2 and taken from the receiver, one line each
    // ("tx"/"rx", message number, length, CRC-24Q in hexadecimal, and for
    // sent multiple-signal messages the epoch time), handed over once.
    std::vector<std::string> take_frame_log();
    void log_binary(int number, const Bytes &f);
    int rtcm_frames_sent() const { return rtcm_tx_; }
    int rtcm_frames_taken() const { return rtcm_rx_; }
    int rtcm_frames_bad() const { return rtcm_bad_; }
    bool is_base() const { return base_; }
    bool ins_output() const { return ins_on_; }
    const std::string &learned_serial() const { return serial_; }
    // A text summary of all of the above.
    std::string state_text(int64_t now_ms) const;

private:
    struct PortState {
        uint32_t rate = 115200;
        std::map<std::string, SimLogEntry> logs;
    };
    struct Saved {
        uint32_t rate[4] = {0, 115200, 115200, 115200};
        std::map<std::string, SimLogEntry> logs[4];
        bool base = false;
        double base_lat = 0, base_lon = 0, base_hgt = 0;
    };

    void boot(int64_t now_ms);
    void loader_receive(const uint8_t *p, size_t n, int64_t now_ms);
    void monitor_receive(const uint8_t *p, size_t n, int64_t now_ms);
    void loader_frame(const std::string &kind, const Bytes &f, int64_t now_ms);
    void loader_answer(char a, char b, uint8_t status, bool partial);
    void handle_line(const std::string &line, int64_t now_ms);
    void handle_log(const std::vector<std::string> &w, int64_t now_ms);
    void handle_unlog(const std::vector<std::string> &w);
    void handle_fix(const std::vector<std::string> &w);
    void scan_binary(int64_t now_ms);
    void note_correction(int64_t now_ms);
    void emit(const std::string &name, SimLogEntry &e, int64_t now_ms, int64_t utc_ms, Bytes *out);
    void emit_text(const std::string &s) { pending_.insert(pending_.end(), s.begin(), s.end()); }
    void emit_bytes(const Bytes &b) { pending_.insert(pending_.end(), b.begin(), b.end()); }

    // Log bodies.
    std::string nmea_gga(int64_t utc_ms, int64_t now_ms) const;
    std::string nmea_rmc(int64_t utc_ms) const;
    std::string nmea_zda(int64_t utc_ms) const;
    std::string version_line() const;
    Bytes bin_bestpos(int64_t utc_ms, int64_t now_ms) const;
    Bytes bin_refstation(int64_t utc_ms) const;
    Bytes bin_satmsg(int64_t utc_ms) const;
    Bytes bin_fusion(int64_t utc_ms, int64_t now_ms) const;
    std::string text_log(int which, int64_t utc_ms, int64_t now_ms) const;
    // The IMU relay: raw samples (2364) at 100 Hz and GNSS epochs (2365) at 5 Hz
    // of a pole standing still and level at the board's own position.
    void emit_ins(int64_t now_ms, int64_t utc_ms, Bytes *out);
    Bytes bin_ins_imu(uint32_t fiq, int64_t utc_ms) const;
    Bytes bin_ins_gnss(uint32_t fiq, int64_t utc_ms) const;
    Bytes rtcm3(int number, int64_t utc_ms) const;
    void take_rtcm3(const uint8_t *f, size_t len, int64_t now_ms);
    void correction_bytes(const uint8_t *p, size_t n, int64_t now_ms);
    Bytes rtcm2(int type);
    Bytes binary(uint16_t id, const Bytes &body, int64_t utc_ms) const;
    void load_capture(const std::string &path);

    SimBoardOptions opt_;
    bool powered_ = true;
    bool in_reset_ = false;
    int64_t boot_ms_ = 0;
    int boots_ = 0;
    PortState port_[4];  // 1 to 3 used
    Saved saved_;
    bool base_ = false;
    double base_lat_ = 0, base_lon_ = 0, base_hgt_ = 0;
    std::string serial_;
    std::string line_;       // text line being assembled
    Bytes bin_;              // binary input being scanned for frames
    Bytes pending_;          // replies not yet sent
    std::vector<std::string> commands_;
    std::vector<std::string> refused_;
    std::string host_fields_; // "host_..." state lines of the last good host frame
    int host_ok_ = 0, host_bad_ = 0, corrections_ = 0, resets_ = 0, version_replies_ = 0;
    int64_t corr_first_ms_ = -1, corr_last_ms_ = -1;
    int64_t station_ms_ = -1;        // last reference station message of the corrections
    Bytes corr_stream_;               // correction bytes not yet framed (rtk_from_rtcm)
    std::vector<std::string> frame_log_;
    int rtcm_tx_ = 0, rtcm_rx_ = 0, rtcm_bad_ = 0;
    int64_t first_command_ms_ = -1;  // when the first command was taken
    int rtcm2_d29_ = 0, rtcm2_d30_ = 0;
    bool sn_notice_ = false;          // the "[SN] " notice is due
    std::map<uint16_t, std::vector<Bytes>> capture_;  // frames of the capture by id
    bool ins_on_ = false;             // "tst insrtk on" taken
    int64_t ins_next_ms_ = 0;         // next IMU sample
    uint32_t ins_fiq_ = 0;            // interrupt count of the IMU sample clock
    int ins_imu_sent_ = 0, ins_gnss_sent_ = 0;
    std::vector<std::string> ins_cmds_;  // the INS commands taken, in order
    // Loader mode.
    bool loader_armed_ = false, loader_ = false;
    bool no_firmware_ = false; // loader_overwrites: a transfer began and did not end
    void enter_loader();
    int64_t loader_armed_ms_ = 0;
    int loader_entries_ = 0;
    SimLoaderScript lscript_;
    int lss_ = 0, lat_ = 0;
    size_t lsx_ = 0;
    Bytes lin_, limage_;
    uint32_t lcrc_ = 0;
    int lpackets_ = 0, lbad_xor_ = 0, lfinals_ = 0;
    bool lcrc_ok_ = false;
    int64_t lsc_due_ = -1;
    bool lsc_sent_ = false;
    std::vector<Bytes> lseen_;
    std::string monitor_;        // the last bytes the loader's monitor saw
    int monitor_texts_ = 0;
    Bytes installed_;            // image of the last completed flashing
    int flashes_ = 0;
};

// CRC-32 of IEEE 802.3 (zlib's) over a whole image.
uint32_t image_crc32(const Bytes &b);

// GPS week and milliseconds of week of a UTC instant (18 leap seconds).
void sim_gps_time(int64_t utc_ms, uint16_t *week, uint32_t *ms);

#endif
