// Fuzz target: one executor pass over arbitrary record contents and an
// arbitrary operation in the mailbox. The board actions run for real (the
// board port is closed, so their commands go nowhere); the shell, the save,
// the restart, the shutdown, the restore and the card format are recorded
// stand-ins whose results come from the input. Runs in the sandbox.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/operate.h"
#include "../../fuzz/fuzz_segments.h"

namespace {
int result; // the stand-ins' result for this input
uint8_t shell(const char *) { return 2; }
int give(void) { return result; }
void nothing(void) {}
void sleep_none(uint32_t) {}
void radio_none(unsigned char) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz_segments_ready())
        return -1;
    static bool calls = false;
    if (!calls) {
        operate_calls.shell = shell;
        operate_calls.os_save_config_file = give;
        operate_calls.sleep_ms = sleep_none;
        operate_calls.Storage_DeviceFormat = give;
        operate_calls.Record_DeleteFileHandle = give;
        operate_calls.update_do20 = nothing;
        operate_calls.Update_GnssFirmwareHandle = give;
        operate_calls.Restore_ConfigFileHandle = give;
        operate_calls.Operate_Restart = nothing;
        operate_calls.Operate_Shutdown = nothing;
        operate_calls.Restore_Lighttpd_Handle = give;
        operate_calls.Crale_RadioCtrl = radio_none;
        operate_calls.SendConfig2Radio = nothing;
        operate_calls.DataCall_Handle = give;
        calls = true;
    }
    if (size < 3)
        return 0;
    result = (int8_t)data[1];
    fuzz_fill_segments(data + 2, size - 2);
    // The radio start-up thread would outlive the input: no radio here.
    OrvaneConfig.para->Uart2.Radio_Enable = 0;
    OrvaneMonitor.para->op.OperateEntry = data[0];
    OrvaneMonitor.para->op.OperateState = (data[0] & 0x80) ? (int8_t)data[1] : OP_EXE;
    Orvane_OperateHandle();
    if (OrvaneMonitor.para->op.OperateState == OP_EXE && (data[0] & 0x80) == 0)
        __builtin_trap(); // a run never leaves the mailbox pending
    return 0;
}
