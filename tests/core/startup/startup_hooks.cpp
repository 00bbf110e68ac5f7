// Link-time hooks (-Wl,--wrap) around the calls the start-up code makes into
// threads and into other modules, so the tests see what it asked for.
#include "startup_hooks.h"

#include "plat_clock.h"
#include "core/startup.h"

// Collects what the start-up code asked for, so that a test can run it without starting threads or
// touching hardware. With --wrap the linker sends calls of a function to its __wrap_ twin, which
// records the request here and returns a prepared answer. Only thread creation can pass on to the
// real function, when fake_threads is off. Tests set the answers, run the code and read the
// records, with clear() between runs.
StartupHooks hooks;

extern "C" {
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int __wrap_pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*body)(void *),
                          void *arg)
{
    if (!hooks.fake_threads.load())
        return __real_pthread_create(tid, attr, body, arg);
    CreatedThread t = {body, 0, false};
    // Without attributes the record keeps stack 0 and joinable, so a stack of 0 means that none
    // was asked for.
    if (attr != nullptr) {
        pthread_attr_getstacksize(attr, &t.stack);
        int state = PTHREAD_CREATE_JOINABLE;
        pthread_attr_getdetachstate(attr, &state);
        t.detached = state == PTHREAD_CREATE_DETACHED;
    }
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.threads.push_back(t);
    *tid = pthread_self();
    return 0;
}

// The program's functions are C++: their wrappers carry the mangled names.
int __wrap__Z17charge_status_detv(void)
{
    hooks.init_over_while_charging.push_back(init_over.load());
    // The counter runs down with each call: set to 2, the answers are 1, 1 and then 0, which lets
    // a waiting loop end.
    if (hooks.charging_calls > 0) {
        hooks.charging_calls--;
        return 1;
    }
    return 0;
}

void __wrap__Z18tca6424_pin_config7TCA_PIN10STAT_INOUT12STAT_HIGHLOW(TCA_PIN pin, STAT_INOUT inout,
                                                                    STAT_HIGHLOW hl)
{
    hooks.pins.push_back({pin, inout, hl, plat_monotonic_ms(), init_over.load()});
}

int __wrap__Z20Orvane_OperateHandlev(void)
{
    hooks.executor_passes++;
    return 0;
}

int __wrap__Z15DataCall_Handlev(void)
{
    hooks.data_calls++;
    return hooks.data_call_result;
}

void __wrap__Z11OpenAirModev(void)
{
    hooks.airplane++;
}

int __wrap__Z30SendLogRecordCommandToOEMBoardh(uint8_t cmd_type)
{
    hooks.record_logs.push_back(cmd_type);
    return 0;
}

int __wrap__Z8QcThreadPv(void *arg)
{
    (void)arg;
    hooks.qc_detections++;
    return 0;
}

} // extern "C"

// The setting of fake_threads is left as it is.
void StartupHooks::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    threads.clear();
    pins.clear();
    init_over_while_charging.clear();
    record_logs.clear();
    charging_calls = 0;
    executor_passes = data_calls = airplane = qc_detections = 0;
    data_call_result = 0;
}

// The first matching record is returned, or null if the body was never started. The pointer leads
// into the vector and is valid only until threads is changed.
const CreatedThread *StartupHooks::find(void *(*body)(void *)) const
{
    for (const CreatedThread &t : threads)
        if (t.body == body)
            return &t;
    return nullptr;
}
