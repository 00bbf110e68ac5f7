// Fuzz target: any bytes as one line received on UART2, in an exact-size
// buffer, under every waiting party and transfer state (taken from the first
// byte); and the same bytes checked as every kind of radio frame. Nothing
// leaves the process: the port writes, the controller, the events and the
// saves are calls that do nothing.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "../../fuzz/fuzz_segments.h"
#include "controller/radio.h"
#include "core/device.h"
#include "core/uart.h"

namespace {

int no_bytes(const uint8_t *, unsigned n) { return (int)n; }
void no_switch(UART2_SELECT, int) {}
void no_power(unsigned char) {}
int no_bt(uint8_t *, int n) { return n; }
int no_event(uint8_t, int8_t, uint8_t) { return 0; }
int no_board(const char *, unsigned n) { return (int)n; }
int no_save(void) { return 0; }
int no_panel(char *, int) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz_segments_ready())
        return 0;
    radio_calls = RadioCalls{no_bytes, no_bytes,  no_switch, no_power, no_power, no_bt,
                             no_event, no_board, no_save,   no_bytes, no_save,  no_panel};
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t mode = data[0];
    static const uint8_t waits[4] = {0, 1, 2, 4};
    bt_to_radio_wait_ans = waits[mode & 3];
    UartCom1.lemo_updata_flag = (mode >> 2) & 3;
    UartCom1.lemo_to_uart2 = (mode >> 4) & 1;
    Dev_Info.Radio_status = (mode >> 5) & 1 ? Radio_EXIST : Radio_DETECTED;
    Dev_Info.Lcd_status = (mode >> 6) & 1 ? LCD_EXIST : NO_LCD;
    relay_flag = (mode >> 7) & 1;
    // The mailbox is idle, so a posted operation never waits.
    SetMonitorOperateState(OP_COMPLETE);

    const size_t n = size - 1;
    std::unique_ptr<char[]> line(new char[n > 0 ? n : 1]);
    for (int kind = 0; kind <= 10; kind++) {
        memcpy(line.get(), data + 1, n);
        DecodeRadioMessage(line.get(), (int)n, kind);
    }
    memcpy(line.get(), data + 1, n);
    HandleRadioMsg(line.get(), (int)n);
    return 0;
}
