/*
 * Swaps the entries of the executor's call table, operate_calls, for lambdas that write each call
 * as a text line into one shared log, many of them answering with a result the test chose. A test
 * fills results, runs the executor and compares calls() with the lines it expects. One mutex
 * guards the log, and one condition variable serves both wait_for(), which waits for a line to
 * appear, and held_sleep(), which parks a thread in the fake sleep until release(). The order is
 * reset(), install(), the test, then uninstall(): install() clears the log but leaves results and
 * hold_sleep as they are.
 */
#include "operate_fakes.h"

#include <stdio.h>

#include "core/operate.h"

OperateFake &OperateFake::get()
{
    static OperateFake f;
    return f;
}

// Returns a copy made under the lock, so a caller can go through it while the radio thread is
// still recording.
std::vector<std::string> OperateFake::calls()
{
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

// Also re-arms held sleeps: with released_ false again, the next sleep under hold_sleep waits
// anew. The results and hold_sleep survive, so a test can clear between two runs without setting
// its failures again.
void OperateFake::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
    released_ = false;
}

// Leaves the log and released_ alone; the fixture calls install() right after, and that clears
// both.
void OperateFake::reset()
{
    std::lock_guard<std::mutex> g(mu_);
    results.clear();
    hold_sleep = false;
}

// A thread in held_sleep() is woken too, as it shares cv_ with wait_for(), but its predicate sends
// it back to waiting.
void OperateFake::record(const std::string &call)
{
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(call);
    cv_.notify_all();
}

// Looks up with find() rather than the index operator, so asking for a name adds no entry to
// results.
int OperateFake::result(const std::string &name)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = results.find(name);
    return it == results.end() ? 0 : it->second;
}

// Scans the whole log, so a call recorded before the wait began counts at once. The full line must
// match: "sleep 3000" is found, "sleep" is not.
bool OperateFake::wait_for(const std::string &call, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, timeout, [&] {
        for (const auto &c : calls_)
            if (c == call)
                return true;
        return false;
    });
}

// The release stays in force until clear(), so later sleeps pass straight through as well.
void OperateFake::release()
{
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
}

// Waiting gives up the mutex, so other threads can record meanwhile. The 10 s limit lets the
// thread go on even if a test ends without calling release().
void OperateFake::held_sleep()
{
    std::unique_lock<std::mutex> g(mu_);
    if (hold_sleep)
        cv_.wait_for(g, std::chrono::seconds(10), [&] { return released_; });
}

static std::string dotted(const uint32_t *a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

static OperateFake &F()
{
    return OperateFake::get();
}

// A fake named n with no argument: records n, returns its result.
#define NOARG(n)                                                                              \
    [] {                                                                                      \
        F().record(#n);                                                                       \
        return F().result(#n);                                                                \
    }
#define NOARG_VOID(n) [] { F().record(#n); }
// The argument goes into the log line but not into the key of the result, so one entry in results
// covers every argument value.
#define INTARG(n)                                                                             \
    [](int a) {                                                                               \
        F().record(#n " " + std::to_string(a));                                               \
        return F().result(#n);                                                                \
    }

// The real writer of the controller link's data-link byte, called by its fake.
static void (*real_bt_set_data_link)(uint8_t);

void OperateFake::install()
{
    clear();
    // The defaults must come back before the next line reads the table: on a second install() it
    // could still hold the fake, which would then call itself without end.
    Operate_Calls_Default();
    real_bt_set_data_link = operate_calls.bt_set_data_link;
    operate_calls.shell = [](const char *cmd) -> uint8_t {
        F().record(std::string("shell ") + cmd);
        return 2;
    };
    operate_calls.os_save_config_file = [] {
        F().record("save");
        return F().result("save");
    };
    // Performs the real write after recording, so tests can check the stored data link as well as
    // the log.
    operate_calls.bt_set_data_link = [](uint8_t link) {
        F().record("datalink " + std::to_string(link));
        real_bt_set_data_link(link);
    };
    // Records before it waits, so a logged sleep tells a test that the thread has got that far.
    operate_calls.sleep_ms = [](uint32_t ms) {
        F().record("sleep " + std::to_string(ms));
        F().held_sleep();
    };

    operate_calls.Network_SetIP = [](const uint32_t *ip) {
        F().record("Network_SetIP " + dotted(ip));
        return F().result("Network_SetIP");
    };
    operate_calls.Network_SetNetMask = [](const uint32_t *m) {
        F().record("Network_SetNetMask " + dotted(m));
        return F().result("Network_SetNetMask");
    };
    operate_calls.Network_SetGateway = [](uint32_t *g) {
        F().record("Network_SetGateway " + dotted(g));
        return F().result("Network_SetGateway");
    };
    operate_calls.Network_SetNetDNS = [](uint32_t *d, uint8_t n) {
        F().record("Network_SetNetDNS " + dotted(d) + " " + std::to_string(n));
        return F().result("Network_SetNetDNS");
    };
    operate_calls.Network_UDHCPC = NOARG(Network_UDHCPC);
    operate_calls.Network_GetNetConfig = NOARG_VOID(Network_GetNetConfig);
    operate_calls.DataCall_Handle = NOARG(DataCall_Handle);
    operate_calls.DestroyNtripClientThread = NOARG_VOID(DestroyNtripClientThread);

    // The text is taken by length, not up to a terminator, so the log shows exactly the bytes
    // sent. Returning len reports a complete write.
    operate_calls.GNSS_WriteCMDToOEM = [](const char *cmd, unsigned len) {
        F().record("board " + std::string(cmd, len));
        return (int)len;
    };
    operate_calls.GNSS_Saveconfig = NOARG(GNSS_Saveconfig);
    operate_calls.GNSS_UnlogAll = NOARG(GNSS_UnlogAll);
    operate_calls.OEM_DEFAULT_CMD = NOARG(OEM_DEFAULT_CMD);
    // Records the work mode it finds configured, the one it applies.
    operate_calls.GNSS_WorkModeHandle = [] {
        uint8_t mode = 0xFF;
        GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
        F().record("GNSS_WorkModeHandle mode=" + std::to_string(mode));
    };
    operate_calls.GNSS_SetCurPosition = NOARG(GNSS_SetCurPosition);
    operate_calls.GNSS_CancelRoverMode = INTARG(GNSS_CancelRoverMode);
    operate_calls.GNSS_StartupRoverMode = [](int port, int mode) {
        F().record("GNSS_StartupRoverMode " + std::to_string(port) + " " + std::to_string(mode));
        return 0;
    };
    operate_calls.GNSS_SerialPortTransferHandle = INTARG(GNSS_SerialPortTransferHandle);
    operate_calls.GNSS_RadioTransferHandle = INTARG(GNSS_RadioTransferHandle);
    operate_calls.GNSS_NtripServerTransferHandle = INTARG(GNSS_NtripServerTransferHandle);
    operate_calls.GNSS_OEMPPSFuncControl = NOARG(GNSS_OEMPPSFuncControl);
    operate_calls.GNSS_OEMEventFuncControl = NOARG(GNSS_OEMEventFuncControl);
    operate_calls.GNSS_OEMCutoffAngleControl = NOARG(GNSS_OEMCutoffAngleControl);
    operate_calls.GNSS_OEMMoothFuncControl = NOARG(GNSS_OEMMoothFuncControl);
    operate_calls.GNSS_OEMSatelliteSystemControl = INTARG(GNSS_OEMSatelliteSystemControl);
    operate_calls.GNSS_SetAntennaPara = NOARG(GNSS_SetAntennaPara);
    operate_calls.GNSS_OEMCleanRawEph = NOARG(GNSS_OEMCleanRawEph);
    operate_calls.SendFresetCommandToOEMBoard = NOARG(SendFresetCommandToOEMBoard);

    operate_calls.Storage_DeviceFormat = NOARG(Storage_DeviceFormat);
    operate_calls.Record_DeleteFileHandle = NOARG(Record_DeleteFileHandle);
    operate_calls.update_do20 = NOARG_VOID(update_do20);
    operate_calls.Update_GnssFirmwareHandle = NOARG(Update_GnssFirmwareHandle);

    operate_calls.Restore_ConfigFileHandle = NOARG(Restore_ConfigFileHandle);
    // The throw unwinds through the executor to the test, so nothing that follows the call in the
    // executor runs, as with a call that does not return.
    operate_calls.Operate_Restart = [] {
        F().record("Operate_Restart");
        throw OperateNeverReturns();
    };
    operate_calls.Operate_Shutdown = [] {
        F().record("Operate_Shutdown");
        throw OperateNeverReturns();
    };
    operate_calls.Restore_Lighttpd_Handle = NOARG(Restore_Lighttpd_Handle);

    operate_calls.Crale_RadioCtrl = [](unsigned char on) { F().record("Crale_RadioCtrl " + std::to_string(on)); };
    operate_calls.SendConfig2Radio = NOARG_VOID(SendConfig2Radio);
}

void OperateFake::uninstall()
{
    Operate_Calls_Default();
}
