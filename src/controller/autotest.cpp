// Factory self-test: one test at a time on a thread of its own, its steps
// printed per family, its results on the LEDs and the beeper.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "board/decode.h"
#include "board/gnss.h"
#include "controller/autotest.h"
#include "core/device.h"
#include "core/ledbeep.h"
#include "core/monitor.h"
#include "core/power.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/uart.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "record/record.h"
#include "util/common.h"
#include "util/mmc_space.h"

// Runs one hardware self-test at a time on a detached thread and reports it as printed steps,
// lights and a beep. start_test claims autotest_is_running, settles whether the card may be erased
// and picks the thread function by device type. Both thread functions refuse to run until
// init_over is 2, share the network and tilt steps, and clear the flag on every return, which is
// what lets the next test start.
std::atomic<int> autotest_is_running{0};

// The test drives lights and beeper only through this table, so replacing its entries redirects
// all of them.
AutotestCalls autotest_calls = {LED_BEEP_CTR, Mult_LED_BEEP_CTR, beep_up};

// 1 until the first standard self-test since start-up has erased the card.
static int first_test_erases = 1;
// Whether the running test may erase the card.
static int erase_allowed;

#define CARD_DIR "/mnt/mmc/mmcblk0"
#define OMRIK_LEDS_A 0x80E
#define OMRIK_LEDS_B 0x7000

static int unit_has_identity(void)
{
    // The buffer starts as zeros, so a read that writes nothing counts as no serial number.
    char sn[20] = {0};
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    return DevTypeNum != NULL_DEV && sn[0] != '\0';
}

static void end_step(void)
{
    printf("\r\n");
}

static void config_text(uint8_t entry, char *out, size_t n)
{
    GetReceiverConfigText(entry, out, n);
}

// Waits up to four times 2 s for the data call; its information.
static DataCallInfo wait_data_call(void)
{
    DataCallInfo ci;
    memset(&ci, 0, sizeof(ci));
    GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &ci);
    // The state is read once before the loop, so a unit already connected does not wait; an
    // unconnected one costs 8 s.
    for (int i = 0; i < 4 && ci.connect_state == 0; i++) {
        printf("4G init...\r\n");
        plat_sleep_ms(2000);
        GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &ci);
    }
    return ci;
}

static void print_net_state(const DataCallInfo &ci)
{
    if (DateCallErr == -1)
        printf("DateCallErr...\r\n");
    // Without a working SIM the network state is not printed at all.
    if (ci.sim_state != 1) {
        printf("SimState:ERR\r\n");
        return;
    }
    printf("SimState:OK\r\n");
    if (ci.connect_state) {
        printf("NetState:OK\r\n");
        printf("GPRS strength:%d\r\n", ci.csq);
    } else {
        printf("NetState:ERR\r\n");
    }
}

// The tilt sensor's step: 0 passed, 1 failed. The user's tilt switch is put
// back as it was, so the next save does not lose it.
static int tilt_step(void)
{
    // A unit without tilt support passes the step, so the missing sensor is not counted as an
    // error.
    if (DevCheckIns() == 0) {
        printf("INSRTK:NONSUPPORT_INS\r\n");
        return 0;
    }
    InsRTKInfo t;
    memset(&t, 0, sizeof(t));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
    uint32_t user_sw = t.InsRTK_sw;
    t.InsRTK_sw = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &t);
    GNSS_WriteCMDToOEM("tst insrtk on\r\n", 15);
    plat_sleep_ms(200);
    GNSS_WriteCMDToOEM("set rtkfreq 5\r\n", 15);
    // 2 stands for no result yet. Further down, 0 ends the wait early, a value still at 2 after 3
    // s fails the step, and any other value passes.
    ins_debug = 2;
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    // Up to six waits of 500 ms, 3 s in all, for a position fix; without one the tilt result is
    // not looked at.
    for (int i = 0; i < 6 && gga.fix_status == 0; i++) {
        plat_sleep_ms(500);
        GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    }
    int failed = 0;
    if (gga.fix_status == 0) {
        printf("IMU Err!fix_status:%d get IMU data failed!\r\n", gga.fix_status);
        failed = 1;
    } else {
        for (int i = 0; i < 3 && ins_debug != 0; i++)
            plat_sleep_ms(1000);
        if (ins_debug == 2) {
            printf("INSRTK test err!\r\n");
            failed = 1;
        }
    }
    // The record is read again before the switch is put back, so changes made to its other fields
    // during the test are not overwritten with the copy from the start.
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
    t.InsRTK_sw = user_sw;
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &t);
    plat_sleep_ms(1000);
    return failed;
}

static int laser_step(void)
{
    laseron_handle();
    set_laser_debug_on();
    set_survey_auto();
    int valid = 0;
    // Polls every 500 ms for at most 4 s and stops at the first valid measurement. The laser is
    // switched off afterwards whatever the outcome.
    for (int i = 0; i < 8 && !valid; i++) {
        plat_sleep_ms(500);
        unsigned ms = 0, result = 0;
        uint8_t v = 0;
        get_laser_data(&ms, &result, &v);
        valid = v != 0;
    }
    set_laser_off();
    if (!valid) {
        printf("laser:get valid err!\r\n");
        return 1;
    }
    return 0;
}

// 1 when the card failed: no card mounted (unformatted, dead or missing)
// measures 0.
static int card_step(void)
{
    // A provisioned unit's card holds the user's data: it is erased only in
    // factory mode or when the maintenance port asked for the test.
    if (first_test_erases && erase_allowed) {
        // Cleared only when the card is really erased. A test that was not allowed to erase leaves
        // it at 1, so a later test from the maintenance port still can.
        first_test_erases = 0;
        printf("Format emmc...\r\n");
        Storage_DeviceFormat();
        plat_sleep_ms(1000);
        // Formatting leaves the card to be mounted again; the capacity below is measured at this
        // same mount point.
        SystemCallExe("mount /dev/mmcblk0 /mnt/mmc/mmcblk0");
        plat_sleep_ms(1000);
    }
    float capacity = GetMMCCapacity(CARD_DIR);
    printf("emmc Capacity:%dM/%dM\r\n", (int)GetMMCFreeSpace(CARD_DIR), (int)capacity);
    if (capacity > 0)
        return 0;
    printf("Read emmc infor failed!\r\n");
    return 1;
}

// The test for every type but OMRIK_DEV. Steps that do not apply are skipped before step is
// raised, so the printed numbers stay consecutive. errors counts failed steps and decides the
// final beep.
void *autotest_handle(void *arg)
{
    (void)arg;
    uint8_t step = 0;
    int errors = 0;
    if (init_over != 2) {
        printf("init...please try again later!\r\n");
        // The flag was set by start_test; returning without clearing it would refuse every later
        // test.
        autotest_is_running.store(0);
        return NULL;
    }
    char text[64];
    // 0 skips the display step, 1 counts as a failed display, and other values print its version.
    if (DevCheckLcd() != 0) {
        printf("\r\n%d.LCD:\r\n", ++step);
        if (DevCheckLcd() == 1) {
            errors++;
            printf("Read lcd infor failed!\r\n");
        } else {
            config_text(ENTRY_DPV, text, sizeof(text));
            printf("LCD:%s\r\n", text);
        }
        end_step();
    }
    if (DevCheckRadio() != 0) {
        printf("\r\n%d.Radio:\r\n", ++step);
        if (DevCheckRadio() == 1) {
            errors++;
            printf("Read radio infor failed!\r\n");
        } else if (DevCheckRadio() == 2) {
            config_text(ENTRY_RDV, text, sizeof(text));
            printf("Radio:%s\r\n", text);
        }
        end_step();
    }
    printf("%d.Board:\r\n", ++step);
    if (board_version[0] == '\0') {
        errors++;
        printf("Read board infor failed!\r\n");
    } else {
        printf("Board:%s\r\n", board_version);
    }
    end_step();
    // TOVIK_DEV has no card step; it gets the laser step further down instead.
    if (DevTypeNum != TOVIK_DEV) {
        printf("%d.EMMC:\r\n", ++step);
        errors += card_step();
        end_step();
    }
    printf("%d.BT:\r\n", ++step);
    config_text(ENTRY_SN, text, sizeof(text));
    printf("BT:%s\r\n", text);
    end_step();
    printf("%d.Charge:\r\n", ++step);
    // The battery levels are printed for the operator to judge and do not add to errors.
    printf("Charged state detecting...\r\n");
    printf("bat1_percent:%d%%\r\n", bat_get(&bat_msg.bat1_percent));
    printf("bat2_percent:%d%%\r\n", bat_get(&bat_msg.bat2_percent));
    end_step();
    if (DevCheckNet() == 1) {
        printf("%d.4G:\r\n", ++step);
        // The network state is only printed here and does not add to errors, whereas
        // autotest_OMRIKhandle counts it as a failure.
        print_net_state(wait_data_call());
        end_step();
    }
    if (DevTypeNum == TOVIK_DEV) {
        printf("%d.LASER:\r\n", ++step);
        errors += laser_step();
        end_step();
    }
    printf("%d.INSRTK:\r\n", ++step);
    errors += tilt_step();
    end_step();
    fflush(stdout);
    if (errors)
        autotest_calls.beep(0, 1, 0);
    else
        autotest_calls.beep(1000, 1022, 1);
    autotest_is_running.store(0);
    return NULL;
}

// The OMRIK_DEV test shows each result on a light as it goes, besides printing it, and keeps the
// failures as bits rather than a count.
void *autotest_OMRIKhandle(void *arg)
{
    (void)arg;
    uint8_t step = 0;
    // Bit 1 is set from the start, and failures add 2 for the board, 4 for the radio, 8 for the
    // network and 16 for the tilt sensor. A value of 1 at the end is a pass; failed radio and tilt
    // give 1 + 4 + 16 = 21.
    int err_bit = 1;
    if (init_over != 2) {
        printf("init...please try again later!\r\n");
        autotest_is_running.store(0);
        return NULL;
    }
    autotest_calls.mult_led(OMRIK_LEDS_A, 1000, 0, 0);
    autotest_calls.mult_led(OMRIK_LEDS_B, 1000, 0, 0);
    autotest_calls.mult_led(0x300A, 1000, 63, 3);
    plat_sleep_ms(4000);

    // step is printed before it is first raised, so the numbering starts at 0 here and at 1 in
    // autotest_handle.
    printf("%d.Board:\r\n", step);
    if (board_version[0] != '\0') {
        printf("Board:%s\r\n", board_version);
        printf("Read board infor success!\r\n");
    } else {
        err_bit |= 2;
        printf("Read board infor failed!!!!!!!!!!! \r\n");
    }
    autotest_calls.led((err_bit & 2) ? LED_OMRIK_RED_SAT : LED_SAT, 0, 1, 0);

    char text[64];
    if (DevCheckRadio() != 0) {
        printf("\r\n%d.Radio:\r\n", ++step);
        if (DevCheckRadio() == 1) {
            err_bit |= 4;
            printf("Read radio infor failed!\r\n");
        } else if (DevCheckRadio() == 2) {
            config_text(ENTRY_RDV, text, sizeof(text));
            printf("Radio:%s\r\n", text);
        }
        end_step();
        plat_sleep_ms(500);
        autotest_calls.led((err_bit & 4) ? LED_STATIC : LED_RTK, 0, 1, 0);
    }
    if (DevCheckNet() == 1) {
        printf("%d.4G:\r\n", ++step);
        DataCallInfo ci = wait_data_call();
        // A unit tested without a SIM card is not failed: bit 8 stays clear and the step shows the
        // light of a pass.
        if (Ql_GPIO_GetLevel(PINNAME_USIM_PRESENCE) != 0) {
            printf("NO SIM!!!!!!\r\n");
        } else {
            print_net_state(ci);
            if (DateCallErr == -1 || ci.sim_state != 1 || ci.connect_state == 0)
                err_bit |= 8;
        }
        end_step();
        if (err_bit & 8)
            autotest_calls.led(LED_STATIC, 1000, 31, -1);
        else
            autotest_calls.led(LED_RTK, 0, 1, 0);
    }
    printf("%d.BT:\r\n", ++step);
    config_text(ENTRY_SN, text, sizeof(text));
    printf("BT:%s\r\n", text);
    autotest_calls.led(LED_OMRIK_LED_BLE, 0, 1, 0);

    printf("%d.INSRTK:\r\n", ++step);
    if (tilt_step()) {
        err_bit |= 16;
        autotest_calls.led(LED_OMRIK_LED_BAT2, 0, 1, 0);
    }
    if (!(err_bit & 16))
        autotest_calls.led(LED_OMRIK_LED_BAT1, 0, 1, 0);
    end_step();

    printf("%d.TESTINFOR:\r\n", ++step);
    plat_sleep_ms(500);
    // The pin stays low from 200 ms before the first request until 500 ms after the second, so
    // both are sent while it is low.
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_LOW);
    plat_sleep_ms(200);
    Write_Msg_To_Uart(&GNSSUartInfo, "log com1 testinfor\r\n", 20);
    plat_sleep_ms(100);
    Write_Msg_To_Uart(&GNSSUartInfo, "log com1 testinfor\r\n", 20);
    plat_sleep_ms(500);
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
    printf("TESTINFOR end\r\n");
    autotest_calls.led((err_bit & 16) ? LED_OMRIK_LED_BAT2 : LED_OMRIK_LED_BAT1, 0, 1, 0);

    fflush(stdout);
    if ((err_bit & 0xFF) == 1)
        autotest_calls.beep(1000, 1022, 1);
    else
        autotest_calls.beep(0, 1, 0);
    // The result stays on the lights for 2 s before they are set as at the start. The flag is
    // cleared only after that, so a new test cannot mix its lights with this one's.
    plat_sleep_ms(2000);
    autotest_calls.mult_led(OMRIK_LEDS_A, 1000, 0, 0);
    autotest_calls.mult_led(OMRIK_LEDS_B, 1000, 0, 0);
    autotest_is_running.store(0);
    return NULL;
}

static int start_test(int may_erase)
{
    // Setting the flag and reading its old value is one atomic step, so of two callers at the same
    // moment only one starts a test.
    if (autotest_is_running.exchange(1) == 1) {
        printf("auto test in progress!try again later!\r\n");
        return -1;
    }
    // Written only after the flag is claimed, so a refused request cannot change the permission of
    // the test that is running.
    erase_allowed = may_erase || !unit_has_identity();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    // Nobody joins the thread, so it is detached and its resources are released when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, DevTypeNum == OMRIK_DEV ? autotest_OMRIKhandle : autotest_handle, NULL);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        // No thread exists to clear the flag, so it is given back here.
        autotest_is_running.store(0);
        return -1;
    }
    return 0;
}

void autotest_start(void)
{
    start_test(0);
}

void autotest_start_service(void)
{
    start_test(1);
}
