// Shared state of the simulated instrument (host build of the platform layer).
#ifndef SIM_INTERNAL_H
#define SIM_INTERNAL_H

#include "plat_sim.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plat_sim {

// A log of changes kept per key (a line, a bus address): the newest
// `per_key` entries of each key. The simulated unit serves a program that
// runs for days, so a busy line (the LEDs' expander) must not grow it
// without end, nor push a quiet line's history (a reset pulse) out.
template <typename T> class KeyedLog {
public:
    explicit KeyedLog(size_t per_key) : per_key_(per_key) {}
    void add(int key, const T &e)
    {
        std::deque<std::pair<uint64_t, T>> &q = keys_[key];
        q.emplace_back(seq_++, e);
        if (q.size() > per_key_)
            q.pop_front();
    }
    // The entries of one key, or with key < 0 of every key, oldest first.
    std::vector<T> get(int key) const
    {
        std::vector<std::pair<uint64_t, T>> all;
        for (const auto &k : keys_)
            if (key < 0 || k.first == key)
                all.insert(all.end(), k.second.begin(), k.second.end());
        if (key < 0)
            std::sort(all.begin(), all.end(),
                      [](const std::pair<uint64_t, T> &a, const std::pair<uint64_t, T> &b) { return a.first < b.first; });
        std::vector<T> out;
        out.reserve(all.size());
        for (const auto &e : all)
            out.push_back(e.second);
        return out;
    }
    void clear() { keys_.clear(); }

private:
    size_t per_key_;
    uint64_t seq_ = 0;
    std::map<int, std::deque<std::pair<uint64_t, T>>> keys_;
};


struct Pin {
    bool configured = false;
    int dir = PINDIRECTION_IN;
    int driven = 0;
    int pull = PINPULLSEL_DISABLE;
    int init_level = 1;  // level given at set-up: what a floating input reads
    int external = -1;
    bool fail_reads = false;
    int sense = EINT_SENSE_NONE;
    Ql_EINT_Callback cb = nullptr;
    std::vector<std::pair<uint64_t, int>> script;  // outside levels still to come, by clock time
};

struct Adc {
    std::vector<int> script{1500};
    size_t next = 0;
    bool fail = false;
};

struct I2cDevice {
    DeviceKind kind;
    uint8_t regs[2][256];      // [chip of a pair][register]
    uint8_t in_snapshot[3];    // expander: input ports as last read
    uint8_t external[3];       // expander: levels applied from outside
    uint8_t ptr = 0;           // register pointer
    bool nack = false;
    unsigned late = 0;
};

struct EintEvent {
    Enum_PinName pin;
    int level;
    Ql_EINT_Callback cb;
};

struct State {
    std::mutex mu;
    Pin pins[PINNAME_END];
    KeyedLog<GpioChange> gpio_log{LOG_KEPT_PER_KEY};
    Adc adc[ADC_END];

    // interrupt thread
    std::condition_variable eint_cv;
    std::deque<EintEvent> eint_q;
    bool eint_busy = false;
    bool eint_stop = false;
    std::thread eint_thread;

    // I2C
    std::map<uint8_t, I2cDevice> i2c;
    bool i2c_init_fail = false;
    uint8_t sel_expander = 0x22;
    unsigned sel_pin22 = 22, sel_pin20 = 19;
    KeyedLog<I2cWrite> i2c_writes{LOG_KEPT_PER_KEY};
    KeyedLog<ExpChange> exp_changes{LOG_KEPT_PER_KEY}; // keyed by address * 64 + pin
    KeyedLog<I2cTransfer> i2c_transfers{LOG_KEPT_PER_KEY};

    // uevents: writer ends of the open event sockets, keyed by the reader
    std::map<int, int> uevent_writers;
    bool uevent_fail_socket = false, uevent_fail_bind = false;

    // modem
    std::string text[TXT_COUNT];
    int csq = 20;
    int sim_state = E_QL_SIM_STAT_READY;
    std::map<std::string, int> forced;
    std::map<std::string, int> calls;
    int airplane = E_QL_MCM_DM_AIRPLANE_MODE_UNKNOWN;
    bool dm_client = false;
    std::map<unsigned char, ql_apn_info_s> apn;
    ql_data_call_evt_cb_t dc_cb = nullptr;
    ql_data_call_state_e dc_outcome = QL_DATA_CALL_CONNECTED;
    ql_data_call_state_e dc_state = QL_DATA_CALL_DISCONNECTED;
    int dc_profile = 1;
    bool dc_deliver = true;
    std::condition_variable dc_cv;
    std::deque<ql_data_call_state_s> dc_q;
    bool dc_busy = false;
    bool dc_stop = false;
    std::thread dc_thread;
};

// The one state; first use sets up the default unit and, when the environment
// names them, runs the start-up command file and opens the control socket.
State &st();

// Under st().mu:
int pin_level_locked(State &s, Enum_PinName p);
void pin_changed_locked(State &s, Enum_PinName p, int old_level, int old_dir);
void set_external_locked(State &s, Enum_PinName p, int level);
// Applies the outside levels of the line's script that are due by now.
void apply_script_locked(State &s, Enum_PinName p);
void expander_update_int_locked(State &s);
int selected_chip_locked(State &s);
void i2c_defaults_locked(State &s);
void modem_defaults_locked(State &s);
void stop_threads();
int forced_result_locked(State &s, const char *fn);  // counts the call too

uint64_t now_us();

}  // namespace plat_sim

#endif
