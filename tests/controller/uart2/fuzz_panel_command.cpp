// Fuzz target: any bytes as one UART2 line from an identified panel, with
// every action the commands take recorded instead of carried out and without
// the shared segments, whose accessors then refuse.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "controller/uart2.h"
#include "core/device.h"
#include "plat_clock.h"

namespace {
int nothing_int(void) { return 0; }
int nothing_op(OPERATE_ENTRY) { return 0; }
int nothing_event(uint8_t, int8_t, uint8_t) { return 0; }
int nothing_write(const uint8_t *, unsigned) { return 0; }
int nothing_cmd(const char *, unsigned) { return 0; }
void nothing_pin(unsigned, int) {}
void nothing_uc(unsigned char) {}
void nothing_u32(uint32_t) {}
int nothing_u8(uint8_t) { return 0; }
void nothing_port(unsigned) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_clock_set_virtual(1);
        uart2_calls = Uart2Calls{nothing_write, nothing_write, nothing_cmd, nothing_int, nothing_int,
                                 nothing_op, nothing_event, nothing_pin, nothing_uc, nothing_uc,
                                 nothing_int, nothing_u32, nothing_u8, nothing_port, nothing_int,
                                 nothing_int, nothing_int};
        Dev_Info.Lcd_status = LCD_DETECTED;
        lemo_to_uhf_lcd = UART2_OLED;
        ready = true;
    }
    if (size > OLED_RCVBUF_SIZE)
        return 0;
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    HandlePanelCommand(line.data(), (int)size);
    return 0;
}
