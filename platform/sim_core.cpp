// Host build of the platform layer: GPIO lines, edge interrupts and ADC of the
// simulated instrument, and the state they share with the other models.
#include "plat_clock.h"
#include "sim_internal.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace plat_sim {

// The simulated GPIO lines, edge interrupts and ADC channels live in one State, reached through
// st() and guarded by its mutex mu; functions ending in _locked expect the caller to hold that
// mutex. Each change of a line goes through pin_changed_locked, which logs it and, when the edge
// matches, queues an event for the interrupt thread started by Ql_EINT_Enable. Timed level scripts
// have no timer here: they advance when a line is read or its script is set. The plat_sim
// functions play the outside world and inspect results, while the extern "C" functions are the SDK
// calls of the program.
static thread_local bool t_on_eint_thread = false;

uint64_t now_us()
{
    return plat_monotonic_us();
}

static void defaults_locked(State &s)
{
    for (auto &p : s.pins)
        p = Pin();
    // The default unit was switched on with its key and is not only charging
    // (charge-only detect line low); the family-4 UART2 key is up (high).
    s.pins[PINNAME_GPIO6].external = 0;
    s.pins[PINNAME_SPI_CS_N].external = 1;
    s.gpio_log.clear();
    for (auto &a : s.adc)
        a = Adc();
    s.eint_q.clear();
    // The map holds plain descriptors, so each is closed before clear() forgets its number.
    for (auto &kv : s.uevent_writers)
        close(kv.second);
    s.uevent_writers.clear();
    s.uevent_fail_socket = s.uevent_fail_bind = false;
    i2c_defaults_locked(s);
    modem_defaults_locked(s);
}

static void run_start_script(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "sim: cannot read start-up commands %s\n", path);
        return;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (l.empty() || l[0] == '#')
            continue;
        std::string r = exec(l);
        if (r.compare(0, 2, "OK") != 0)
            fprintf(stderr, "sim: start-up command '%s': %s\n", l.c_str(), r.c_str());
    }
    fclose(f);
}

State &st()
{
    // Built once even if several threads arrive together, and held by pointer so that no
    // destructor takes it away from threads still running at exit.
    static State *s = [] {
        State *n = new State;
        {
            std::lock_guard<std::mutex> g(n->mu);
            defaults_locked(*n);
        }
        return n;
    }();
    // The start-up commands use the state themselves: the first caller runs
    // them once, later calls go straight through.
    static std::atomic<bool> env_done{false};
    // The flag is set before the commands run, because exec() calls st() again; those inner calls
    // must find it true or they would start the script anew.
    if (!env_done.exchange(true)) {
        const char *init = getenv("VINTO_SIM_INIT");
        if (init && *init)
            run_start_script(init);
        const char *sock = getenv("VINTO_SIM_SOCKET");
        if (sock && *sock)
            ctl_start(sock);
    }
    return *s;
}

// The threads are stopped before the mutex is taken: stop_threads() locks it itself, and the
// threads need it to finish.
void reset()
{
    State &s = st();
    stop_threads();
    std::lock_guard<std::mutex> g(s.mu);
    defaults_locked(s);
}

// ---- GPIO -------------------------------------------------------------------

static bool valid_pin(int p)
{
    return p >= 0 && p < PINNAME_END;
}

// The first source that applies decides: an output shows what it drives, then an external level
// wins over the pull, and the initial level counts last. An input with a pull-up and external 0
// reads 0; with external -1 it reads 1.
int pin_level_locked(State &s, Enum_PinName p)
{
    const Pin &pin = s.pins[p];
    if (pin.dir == PINDIRECTION_OUT)
        return pin.driven;
    if (pin.external >= 0)
        return pin.external;
    if (pin.pull == PINPULLSEL_PULLUP)
        return 1;
    if (pin.pull == PINPULLSEL_PULLDOWN)
        return 0;
    return pin.init_level;
}

// Delivers queued edges one at a time in order. The mutex is held except around the callback, so a
// callback may itself call functions such as Ql_GPIO_GetLevel that lock it.
static void eint_thread_body()
{
    State &s = st();
    t_on_eint_thread = true;
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        // A stop request wins over waiting events, which stay in the queue undelivered.
        s.eint_cv.wait(lk, [&] { return s.eint_stop || !s.eint_q.empty(); });
        if (s.eint_stop)
            break;
        EintEvent ev = s.eint_q.front();
        s.eint_q.pop_front();
        // Set while still locked, so eint_wait_idle() does not take the emptied queue for idleness
        // while the callback is running.
        s.eint_busy = true;
        lk.unlock();
        ev.cb(ev.pin, ev.level);
        lk.lock();
        s.eint_busy = false;
        s.eint_cv.notify_all();
    }
    s.eint_busy = false;
    s.eint_cv.notify_all();
}

// The caller takes old_level and old_dir before its change and calls this after it. A change of
// direction alone is logged but raises no interrupt.
void pin_changed_locked(State &s, Enum_PinName p, int old_level, int old_dir)
{
    const Pin &pin = s.pins[p];
    int level = pin_level_locked(s, p);
    if (level == old_level && pin.dir == old_dir)
        return;
    s.gpio_log.add(p, GpioChange{now_us(), p, level, pin.dir});
    if (level == old_level || !pin.cb)
        return;
    bool fire = pin.sense == EINT_SENSE_BOTH || (pin.sense == EINT_SENSE_FALLING && level == 0) ||
                (pin.sense == EINT_SENSE_RISING && level == 1);
    // With a falling sense, 1 to 0 queues an event and 0 to 1 is only logged.
    if (fire) {
        s.eint_q.push_back(EintEvent{p, level, pin.cb});
        s.eint_cv.notify_all();
    }
}

void set_external_locked(State &s, Enum_PinName p, int level)
{
    int old = pin_level_locked(s, p), old_dir = s.pins[p].dir;
    s.pins[p].external = level < 0 ? -1 : (level ? 1 : 0);
    pin_changed_locked(s, p, old, old_dir);
}

// Steps must be in ascending time, since the first one not yet due holds back those after it. Each
// due step is applied as its own change, so a press read late still produces both edges; the log
// then carries the time of applying, not the planned one.
void apply_script_locked(State &s, Enum_PinName p)
{
    auto &sc = s.pins[p].script;
    size_t n = 0;
    while (n < sc.size() && sc[n].first <= now_us()) {
        set_external_locked(s, p, sc[n].second);
        n++;
    }
    sc.erase(sc.begin(), sc.begin() + (long)n);
}

// Replaces a script still pending on the line. Times are absolute on the now_us() clock, and steps
// already due take effect at once.
void gpio_script(Enum_PinName p, const std::vector<std::pair<uint64_t, int>> &steps)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p))
        return;
    s.pins[p].script = steps;
    apply_script_locked(s, p);
}

void gpio_press(Enum_PinName p, uint32_t ms, uint32_t after_ms)
{
    // Widened before multiplying, as 5,000,000 ms would overflow 32 bits in microseconds. Called
    // at t = 1,000,000 with ms 200 and after_ms 50, the line goes low at 1,050,000 and high at
    // 1,250,000.
    uint64_t t = now_us() + (uint64_t)after_ms * 1000u;
    gpio_script(p, {{t, 0}, {t + (uint64_t)ms * 1000u, 1}});
}

GpioState gpio(Enum_PinName p)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p))
        return GpioState{false, 0, 0, 0, -1, -1};
    apply_script_locked(s, p);
    const Pin &pin = s.pins[p];
    return GpioState{pin.configured, pin.dir, pin.driven, pin.pull, pin.external, pin_level_locked(s, p)};
}

int gpio_level(Enum_PinName p)
{
    return gpio(p).level;
}

void gpio_set_external(Enum_PinName p, int level)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (valid_pin(p))
        set_external_locked(s, p, level);
}

void gpio_fail_reads(Enum_PinName p, bool fail)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (valid_pin(p))
        s.pins[p].fail_reads = fail;
}

std::vector<GpioChange> gpio_log(Enum_PinName p)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.gpio_log.get(p == PINNAME_END ? -1 : (int)p);
}

void gpio_log_clear()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.gpio_log.clear();
}

// Finds the nth pulse, counted from 0, at the given level and returns its length, or -1 if it is
// absent or has not ended. Entries (100, high), (150, low), (400, high) give 250 for low pulse 0.
int64_t gpio_pulse_width_us(Enum_PinName p, int level, size_t nth)
{
    std::vector<GpioChange> log = gpio_log(p);
    int prev = -1;
    size_t found = 0;
    for (size_t i = 0; i < log.size(); i++) {
        // The first log entry cannot start a pulse, because the moment its level began is unknown.
        bool starts = log[i].level == level && prev != level && prev != -1;
        prev = log[i].level;
        if (!starts)
            continue;
        if (found++ != nth)
            continue;
        // Entries with the same level, such as a change of direction, do not end the pulse.
        for (size_t j = i + 1; j < log.size(); j++)
            if (log[j].level != level)
                return (int64_t)(log[j].t_us - log[i].t_us);
        return -1;
    }
    return -1;
}

// Must not be called from an interrupt callback: eint_busy stays true until that callback returns,
// so the wait would not end.
void eint_wait_idle()
{
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    s.eint_cv.wait(lk, [&] { return s.eint_q.empty() && !s.eint_busy; });
}

bool eint_on_callback_thread()
{
    return t_on_eint_thread;
}

int eint_sense(Enum_PinName p)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return valid_pin(p) && s.pins[p].cb ? s.pins[p].sense : EINT_SENSE_NONE;
}

// Must not run on either of the threads it joins. The handles are swapped out under the mutex but
// joined without it, since the threads need it to see the flag and leave.
void stop_threads()
{
    State &s = st();
    std::thread eint, dc;
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.eint_stop = true;
        s.dc_stop = true;
        s.eint_cv.notify_all();
        s.dc_cv.notify_all();
        eint.swap(s.eint_thread);
        dc.swap(s.dc_thread);
    }
    if (eint.joinable())
        eint.join();
    if (dc.joinable())
        dc.join();
    std::lock_guard<std::mutex> g(s.mu);
    // Cleared only after the joins, so the old threads see the request and a thread started later
    // does not quit at once.
    s.eint_stop = false;
    s.dc_stop = false;
}

// ---- ADC ----------------------------------------------------------------------

void adc_set(Enum_QADC ch, int mv)
{
    adc_script(ch, {mv});
}

void adc_script(Enum_QADC ch, const std::vector<int> &mv)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // An empty list is ignored because ql_adc_show indexes the script without checking for one.
    if (ch < 0 || ch >= ADC_END || mv.empty())
        return;
    s.adc[ch].script = mv;
    s.adc[ch].next = 0;
}

void adc_fail(Enum_QADC ch, bool fail)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (ch >= 0 && ch < ADC_END)
        s.adc[ch].fail = fail;
}

}  // namespace plat_sim

using namespace plat_sim;

extern "C" int Ql_GPIO_Init(Enum_PinName p, Enum_PinDirection dir, Enum_PinLevel level, Enum_PinPullSel pull)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p))
        return -1;
    Pin &pin = s.pins[p];
    // Taken before the fields change; afterwards the old level could no longer be worked out.
    int old = pin_level_locked(s, p), old_dir = pin.dir;
    bool first = !pin.configured;
    pin.configured = true;
    pin.dir = dir == PINDIRECTION_OUT ? PINDIRECTION_OUT : PINDIRECTION_IN;
    pin.driven = level ? 1 : 0;
    pin.init_level = level ? 1 : 0;
    pin.pull = pull;
    if (first)
        old = -1;  // the set-up itself shows in the log
    pin_changed_locked(s, p, old, old_dir);
    return 0;
}

extern "C" int Ql_GPIO_SetLevel(Enum_PinName p, Enum_PinLevel level)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p) || s.pins[p].dir != PINDIRECTION_OUT)
        return -1;
    int old = pin_level_locked(s, p);
    s.pins[p].driven = level ? 1 : 0;
    pin_changed_locked(s, p, old, PINDIRECTION_OUT);
    return 0;
}

extern "C" int Ql_GPIO_GetLevel(Enum_PinName p)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p) || s.pins[p].fail_reads)
        return -1;
    apply_script_locked(s, p);
    return pin_level_locked(s, p);
}

extern "C" int Ql_GPIO_SetPullSelection(Enum_PinName p, Enum_PinPullSel pull)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p))
        return -1;
    // The pull moves the level only of an input with no external level, so the levels before and
    // after are compared.
    int old = pin_level_locked(s, p);
    s.pins[p].pull = pull;
    pin_changed_locked(s, p, old, s.pins[p].dir);
    return 0;
}

extern "C" int Ql_EINT_Enable(Enum_PinName p, Enum_EintType type, Ql_EINT_Callback cb)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!valid_pin(p) || !cb)
        return -1;
    s.pins[p].sense = type;
    s.pins[p].cb = cb;
    // One thread serves all lines and is started by the first registration, or the first after
    // stop_threads() took the handle. It waits for the mutex until this call returns.
    if (!s.eint_thread.joinable())
        s.eint_thread = std::thread(eint_thread_body);
    return 0;
}

extern "C" int ql_adc_show(Enum_QADC ch)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (ch < 0 || ch >= ADC_END || s.adc[ch].fail)
        return -1;
    Adc &a = s.adc[ch];
    int v = a.script[a.next];
    // The last reading repeats: a script of 100, 200 yields 100, 200, 200 and so on.
    if (a.next + 1 < a.script.size())
        a.next++;
    return v;
}
