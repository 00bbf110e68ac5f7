// The AT-command set-up of HX radios on UART2.
#include "controller/hxradio.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/gnss.h"
#include "controller/radio.h"
#include "core/config.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "util/common.h"

// Builds the AT commands that set up a radio and writes them to UART2 through radio_calls. Small
// helpers each turn one setting into command text; the two full set-ups send frequency, work mode,
// protocol and power in that order, then AT&W and ATA. Both parse the frequency text first, so a
// channel without a number sends nothing at all. HxRadio_Set sends nothing and only leaves its
// results in the shared HxRadioInfo.freq and HxRadioSetCmd, so a later call overwrites them.
HxRadioInfo_S HxRadioInfo;
char HxRadioSetCmd[64];

namespace {

void hx_write(const char *cmd)
{
    radio_calls.write_uart2((const uint8_t *)cmd, (unsigned)strlen(cmd));
}

void pause_between(void)
{
    plat_sleep_us(RADIO_SLEEP);
}

// The channel's frequency in MHz from its text (at most 7 characters, in units
// of 100 Hz). False, with a diagnostic, when the text holds no number.
bool frequency_mhz(const char *frq, double *f)
{
    // Seven characters and a zero: strncpy adds no zero when it copies all seven, so the memset
    // supplies it. A NULL frq leaves the text empty, which fails the digit test below.
    char text[8];
    memset(text, 0, sizeof(text));
    if (frq != NULL)
        strncpy(text, frq, 7);
    // The first character must be a digit, so a leading space or sign, which strtod would take, is
    // refused. "4631250" gives 463.125.
    if (!isdigit((unsigned char)text[0])) {
        printf("HX radio: frequency text \"%s\" is not a number, nothing sent\r\n", text);
        return false;
    }
    *f = strtod(text, NULL) / 10000.0;
    return true;
}

// "ATP0=00" with the two frequencies of the channel: a base sends on f and
// listens on g, a rover the other way round; g is 1 MHz away from f, towards
// the middle of the band.
int frequency_command(double f, char Workmode, char *out, size_t size)
{
    // 460.0 itself still goes up, to 461.0. For f = 463.125, g is 462.125: a base gets "ATP0=00
    // 463.125 462.125" and a rover the same two numbers swapped.
    const double g = f <= 460.0 ? f + 1.0 : f - 1.0;
    if (Workmode == '0')
        return snprintf(out, size, "ATP0=00 %0.3f %0.3f\r\n", f, g);
    return snprintf(out, size, "ATP0=00 %0.3f %0.3f\r\n", g, f);
}

const char *workmode_command(char Workmode)
{
    return Workmode == '0' ? "ATS131=00\r\n" : "ATS132=00\r\n";
}

const char *power_command(char Power)
{
    return Power == '0' ? "ATS108=L\r\n" : "ATS108=H\r\n";
}

// The two protocol commands of a protocol digit; false for a digit without any.
bool protocol_commands(char Protocol, const char **first, const char **second)
{
    static const struct {
        char digit;
        const char *s186, *s226;
    } rows[] = {
        {'2', "ATS186=04\r\n", "ATS226=04\r\n"}, {'3', "ATS186=05\r\n", "ATS226=04\r\n"},
        {'4', "ATS186=09\r\n", "ATS226=04\r\n"}, {'5', "ATS186=13\r\n", "ATS226=02\r\n"},
        {'6', "ATS186=01\r\n", "ATS226=04\r\n"}, {'7', "ATS186=02\r\n", "ATS226=04\r\n"},
        {'8', "ATS186=10\r\n", "ATS226=04\r\n"},
    };
    // Without a match the two output pointers stay untouched, so callers must test the result
    // before they use them.
    for (const auto &r : rows)
        if (r.digit == Protocol) {
            *first = r.s186;
            *second = r.s226;
            return true;
        }
    return false;
}

} // namespace

int HxRadioInto_Config(int ModeState)
{
    return ModeState;
}

void HxRadio_Config(char *frq, char Workmode, char Protocol, char Power)
{
    double f = 0;
    if (!frequency_mhz(frq, &f))
        return;
    HxRadioInto_Config(CMDInto);
    pause_between();
    pause_between();
    char cmd[64];
    frequency_command(f, Workmode, cmd, sizeof(cmd));
    hx_write(cmd);
    pause_between();
    hx_write(workmode_command(Workmode));
    pause_between();
    const char *p1 = NULL, *p2 = NULL;
    // A digit outside '2' to '8' skips both protocol commands; the power, the store and the
    // restart still follow.
    if (protocol_commands(Protocol, &p1, &p2)) {
        hx_write(p1);
        pause_between();
        hx_write(p2);
    }
    pause_between();
    hx_write(power_command(Power));
    pause_between();
    // AT&W stores what has been set so far, so it has to come after the last setting and before
    // ATA.
    hx_write("AT&W\r\n");
    pause_between();
    hx_write("ATA\r\n");
    plat_sleep_ms(2000);
}

int HxRadio_Set(char *frq, char Workmode, char Protocol, char Power)
{
    (void)Protocol;
    (void)Power;
    memset(HxRadioSetCmd, 0, sizeof(HxRadioSetCmd));
    double f = 0;
    if (!frequency_mhz(frq, &f))
        return 0;
    HxRadioInfo.freq = (float)f;
    // The length is that of the text with its CR LF. When the frequency is refused above, the
    // result is 0, HxRadioSetCmd is empty and HxRadioInfo.freq keeps its earlier value.
    return frequency_command(f, Workmode, HxRadioSetCmd, sizeof(HxRadioSetCmd));
}

void HxRadioAirBaudRate_Set(HxAirBaud_E baud)
{
    HxRadioInto_Config(CMDInto);
    pause_between();
    switch (baud) {
    case AirBaud_9600:
        hx_write("ATS103=2\r\n");
        break;
    case AirBaud_19200:
        hx_write("ATS103=4\r\n");
        break;
    case AirBaud_4800:
        hx_write("ATS103=0\r\n");
        break;
    default:
        break;
    }
    pause_between();
    HxRadioInto_Config(1);
}

void HxRadioVersionSoftware_Request(void)
{
    // The "+++" escape needs silence on both sides to be told from data, hence a pause before it
    // as well as after.
    plat_sleep_ms(1000);
    hx_write("+++");
    plat_sleep_ms(1000);
    hx_write("AT&V\r\n");
    plat_sleep_ms(1000);
    hx_write("ATA\r\n");
    plat_sleep_ms(1000);
}

void HxRadioVersionHardware_Request(void)
{
    HxRadioInto_Config(CMDInto);
    pause_between();
    hx_write("AT&V\r\n");
    HxRadioInto_Config(1);
}

void HxRadioVersion_Request(void)
{
    HxRadioVersionHardware_Request();
}

void hx_radio_config(char *frq, char Workmode, char Protocol, char Power)
{
    double f = 0;
    if (!frequency_mhz(frq, &f))
        return;
    plat_sleep_ms(1000);
    hx_write("+++");
    plat_sleep_ms(1000);
    char cmd[64];
    frequency_command(f, Workmode, cmd, sizeof(cmd));
    hx_write(cmd);
    hx_write(workmode_command(Workmode));
    hx_write("ATS103=2\r\n");
    const char *p1 = NULL, *p2 = NULL;
    // Only the ATS186 command goes out here, and only for '2' to '4': '3' sends ATS186=05, '7'
    // sends no protocol command.
    if (Protocol >= '2' && Protocol <= '4' && protocol_commands(Protocol, &p1, &p2))
        hx_write(p1);
    hx_write(power_command(Power));
    hx_write("AT&W\r\n");
    hx_write("ATA\r\n");
}

void RadioTrans_Info(void)
{
    // The order matters: the logs must be set before the board saves them, and the configuration
    // file must be written before sync flushes it to storage.
    set_radio_trans();
    for (const char *c : radio_base_logs)
        radio_calls.write_board(c, (unsigned)strlen(c));
    radio_calls.write_board("saveconfig\r\n", 12);
    WriteOrvaneConfigPara(&OrvaneConfig);
    SystemCallExe("sync");
}
