// Start-up of the receiver, the worker-thread creators and the supervision loop.
#include "core/startup.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "board/boardcmd.h"
#include "util/common.h"
#include "core/config.h"
#include "util/debug.h"
#include "board/gnss.h"
#include "core/device.h"
#include "core/operate.h"
#include "net/datacall.h"
#include "board/gnssframe.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "core/power.h"
#include "core/usbdet.h"
#include "tilt/laser.h"
#include "controller/radio.h"
#include "controller/sentences.h"
#include "update/gnssflash.h"
#include "update/update.h"
#include "record/record.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "ql_i2c.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "tilt/insrtk.h"

// Brings the receiver from power-on to normal running in eight ordered stages, creates the worker
// threads along the way, and then supplies the pass that the main loop repeats. Early stages fill
// in what later ones read: the shared configuration, the device type, the I2C handle and the chip
// addresses. Thread creation goes through start_thread, and a failure is reported but does not
// stop the start-up. Progress is published in init_over. After start-up, Main_Loop_Pass retries
// the data call, runs mailbox operations and sends delayed log requests.
static const debug_level debug = DEBUG_LEVEL_INFO;

// Stays 0 until the charge-only wait is over, becomes 1 when Startup_ReleaseBoard leaves that
// wait, and 2 in Startup_Services just before the power-on configuration. It is atomic because
// worker threads already run while it changes.
std::atomic<int> init_over{0};
// -1 means no data call has succeeded yet; Main_Loop_Pass tries again as long as it holds that
// value.
int DateCallErr = -1;
int main_id;
// Slot 0 belongs to the UART2 thread and slots 1 to 6 to Creat_WorkThread2. A slot whose feature
// check fails is not filled and stays zero.
pthread_t WorkThread[WORK_THREAD_MAX];
pthread_t Timer_Thread, LED_BEEP_Thread, LED_KEY_Thread, GNETC_Thread, GNCLC_Thread, LASR_Thread;

int i2c_file;
int fd_i2c;
// Starting values: Startup_Device replaces this address with the detected one, and
// Startup_BoardHardware replaces powerchip_addr on Tovik, Marlo and Omrik but leaves it alone on
// Seppa.
uint8_t io_extend_chip_addr = 0x22;
uint8_t powerchip_addr = 0x6b;
uint8_t DC_Detect_reg = 2, DC_Detect_pin = 0x01, DC_Flag_reg = 2, DC_Flag_pin = 0x80;

#define CARD_PARTITION "/dev/mmcblk0p1"
#define CARD_SCRIPT "/home/root/fdisk/deldisk.sh"
#define USB_GADGET_OFF "echo 0 > /sys/class/android_usb/android0/enable"
#define USB_GADGET_ON "echo 1 > /sys/class/android_usb/android0/enable"

/* ---------------- thread creators ---------------- */

// Creates one thread with its own stack size; 0, or the pthread error.
static int start_thread(pthread_t *tid, void *(*body)(void *), size_t stack, bool detached)
{
    // pthread_create needs somewhere to store the id, so a caller that passes NULL gets this local
    // and the id is dropped on return.
    pthread_t local;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(tid != NULL ? tid : &local, &attr, body, NULL);
    pthread_attr_destroy(&attr);
    return r;
}

// The failure text is printed as written here, so it stays a literal.
#define START_THREAD(tid, body, stack, detached, failure)                                     \
    do {                                                                                      \
        if (start_thread(tid, body, stack, detached) != 0)                                    \
            DEBUG_ERR(failure);                                                               \
    } while (0)

void Creat_LED_BEEP_WorkThread(void)
{
    // Runs before the thread exists, so the thread cannot see the array half initialised.
    LedBeepArry_init();
    START_THREAD(&LED_BEEP_Thread, BEEP_LED_Handle_pthread, 32 * 1024, false,
                 "Create LED_BEEP_Thread failed!");
}

void Creat_Timer_WorkThread(void)
{
    START_THREAD(&Timer_Thread, Timer_Count_Thread, 16 * 1024, false,
                 "Create Timer_Thread failed!");
}

// External power and batteries, read once before the threads that show them
// start. with_mutex: also create the battery-path mutex (the LED and key
// supervisor's creator does).
static void read_power_state(bool with_mutex)
{
    // A Marlo with IS_Q71 set is kept out of this branch and takes the mp2762 path below. A type
    // matching neither branch leaves the power state untouched.
    if ((DevTypeNum == MARLO_DEV && !IS_Q71) || DevTypeNum == TOVIK_DEV ||
        DevTypeNum == OMRIK_DEV) {
        // read_power_state runs twice, here from the LED creator and later from the USB probe
        // thread. The probe passes false because a second initialisation could hit a mutex that
        // the LED thread already uses.
        if (with_mutex)
            init_marlo_tovik_bat_switch_mutex();
        // The detect bit is active low: with mask 0x01, a register value of 0x80 gives external
        // power state 1, and 0x81 gives 0.
        uint8_t reg = 0;
        // A failed read leaves the state unknown rather than guessing it.
        if (get_i2c_register(i2c_file, io_extend_chip_addr, DC_Detect_reg, &reg) == 0)
            set_ext_power_state((reg & DC_Detect_pin) == 0 ? 1 : 0);
        Get_Bat_Value();
    } else if (DevTypeNum == SEPPA_DEV || IS_Q71) {
        // One call serves for both here: its return value is taken as the external power state,
        // with no separate read of the detect pin.
        set_ext_power_state(Get_Bat_value_mp2762());
    }
}

void Creat_LED_KEY_WorkThread(void)
{
    read_power_state(true);
    START_THREAD(&LED_KEY_Thread,
                 DevTypeNum == TOVIK_DEV ? LED_KEY_Control_Tovik_Thread
                                         : LED_KEY_Control_Marlo_Thread,
                 64 * 1024, false, "Create LED_KEY_Control_Thread failed!");
}

void USB_QC_PthreadCreat(void)
{
    // The probe sleeps for five seconds or more, so it gets a detached thread of its own and
    // start-up goes on meanwhile.
    START_THREAD(NULL, Creat_QC_WorkThread, 40960, true, "Create Creat_QC_WorkThread failed!");
}

void Creat_Power_Ctl_WorkThread(void)
{
    START_THREAD(NULL, Power_Ctl_Thread, 64 * 1024, false, "Create Power ctl thread failed!");
}

// The one-shot USB and charger probe.
void *Creat_QC_WorkThread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "Creat_QC_WorkThread", (long)syscall(SYS_gettid));
    read_power_state(false);
    START_THREAD(NULL, UsbDetThread, 64 * 1024, true, "Create UsbDetThread failed!");
    // With both gadget restarts the waits add up to 5000 + 2 * (50 + 200 + 850) = 7200 ms, plus
    // the time of the shell commands, before the fallback below is reached.
    plat_sleep_ms(5000);
    // No USB event yet: switch the gadget off and on again, at most twice.
    for (int i = 0; i < 2 && __atomic_load_n(&QcFlag, __ATOMIC_ACQUIRE) == -1; i++) {
        plat_sleep_ms(50);
        SystemCallExe(USB_GADGET_OFF);
        printf("enable------\r");
        plat_sleep_ms(200);
        SystemCallExe(USB_GADGET_ON);
        plat_sleep_ms(850);
    }
    // QcThread is called here as an ordinary function, so the power control thread is not created
    // until it returns.
    if (__atomic_load_n(&QcFlag, __ATOMIC_ACQUIRE) == -1)
        QcThread(NULL);
    Creat_Power_Ctl_WorkThread();
    return NULL;
}

void Creat_UART2_WorkThread(void)
{
    START_THREAD(&WorkThread[0], UART2_Thread, 64 * 1024, false,
                 "Create UART2_Thread failed!");
}

void Creat_WorkThread2(void)
{
    START_THREAD(&WorkThread[1], GNSS_ReadHandle_Thread, 256 * 1024, false,
                 "Create GNSS handle thread failed!");
    START_THREAD(&WorkThread[2], GNSS_MessageHandle_Thread, 512 * 1024, false,
                 "Create message handle thread failed!");
    // The network, INS and record threads depend on what the device supports; the GNSS reader,
    // message and Bluetooth threads are created on all types.
    if (DevCheckNet() == 1)
        START_THREAD(&WorkThread[3], NetworkTrans_Manage_Thread, 256 * 1024, false,
                     "Create network transfer manage thread failed!");
    START_THREAD(&WorkThread[4], BT_MessageHandle_Thread, 512 * 1024, false,
                 "Create bt_thread_attr handle thread failed!");
    if (DevCheckIns() == 1)
        START_THREAD(&WorkThread[5], INRTK_Manage_Thread, 256 * 1024, false,
                     "Create INRTK manage thread failed!");
    if (DevCheckStatic() == 1)
        START_THREAD(&WorkThread[6], Record_Manage_Thread, 64 * 1024, false,
                     "Create record manage thread failed!");
}

void Creat_GNETC_WorkThread(void)
{
    START_THREAD(&GNETC_Thread, GNETC_Control_Thread, 256 * 1024, false,
                 "Create GNETC_Thread failed!");
}

void Creat_GNCLC_WorkThread(void)
{
    START_THREAD(&GNCLC_Thread, GNCLC_Control_Thread, 256 * 1024, false,
                 "Create GNCLC_Thread failed!");
}

void Creat_LASR_WorkThread(void)
{
    START_THREAD(&LASR_Thread, LASR_Control_Thread, 256 * 1024, false,
                 "Create LASR_Thread failed!");
}

/* ---------------- small operations ---------------- */

void check_radio_switch(void)
{
    Crale_RadioCtrl(GetRadio_Enable() != 0 ? 1 : 0);
}

void auto_rec_handle(void)
{
    // Applies the stored mode of record user 1. Automatic mode marks the user as recording,
    // requests the logs and saves the configuration; manual mode clears the mark and stops the
    // logs without saving. Other modes change nothing.
    RecFileConfig rec = {};
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    if (rec.RecMode == AUTO_REC) {
        printf("\nRecPara.RecMode Auto!!!!!!!!!!!!!! i:%d\r\n", (int)GetMonitorOperateState());
        SetReceiverRecUsrState(1, 1);
        SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
        os_save_config_file();
    } else if (rec.RecMode == MANUAL_REC) {
        SetReceiverRecUsrState(1, 0);
        SendLogRecordCommandToOEMBoard(UNLOG_CMD_TYPE);
    }
}

/* ---------------- start-up ---------------- */

// The card script runs as root, so it must be a regular file of root's that
// nobody else can change.
static int card_script_trusted(const char *path)
{
    struct stat st;
    // A path that cannot be examined returns 0 without a message, so a receiver that has no script
    // goes straight on to the mount.
    if (stat(path, &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) {
        printf("%s not run: not a root file closed to others\r\n", path);
        return 0;
    }
    return 1;
}

void Startup_DataCard(void)
{
    plat_sleep_ms(10);
    // The script runs before Record_MountMMC, while this program has not yet mounted the card, and
    // sync flushes its writes first. The mount is attempted even when the partition or the script
    // is absent.
    if (access(CARD_PARTITION, F_OK) == 0 && card_script_trusted(CARD_SCRIPT)) {
        SystemCallExe(CARD_SCRIPT);
        SystemCallExe("sync");
    }
    Record_MountMMC();
}

void Startup_Records(void)
{
    main_id = (int)syscall(SYS_gettid);
    printf("\r\n%s id:%ld\r\n", "main", (long)main_id);
    check_Config_file();
    // Must come before the configuration file is read, because this call attaches the segment
    // behind OrvaneConfig. It ends the process on failure, so later stages can count on the
    // segments being there.
    InitShareMemory();
    ReadOrvaneConfigFile(&OrvaneConfig);
}

void Startup_Device(void)
{
    // Comes first because the later stages choose pins, threads and initialisers by device type.
    dev_detect();
    // The bus is opened twice: i2c_file is a plain descriptor used for address detection and
    // register reads, while fd_i2c comes from the Ql library for the same bus number. Failing to
    // open the first ends the process, since the expander could not be reached through it.
    i2c_file = open("/dev/i2c-2", O_RDWR);
    if (i2c_file < 0) {
        perror("Unable to open i2c control file");
        exit(1);
    }
    fd_i2c = Ql_I2C_Init(2);
    init_i2c_set_bit_muext();
    io_extend_chip_addr = detect_addr_io_extend(i2c_file);
    printf("io_extend_chip_addr:0x%x\r\n", io_extend_chip_addr);
    Ql_GPIO_Init(PINNAME_PCM_SYNC, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
}

void Startup_Provision(void)
{
    Creat_LED_BEEP_WorkThread();
    write_hw_sn();
    // Waits at most 100 * 10 ms, about one second, for the partition to become writable; after
    // that the backup is called regardless.
    for (int i = 0; i < 100 && access("/usrdata", W_OK) != 0; i++) {
        printf("/usrdata can not be writed\r");
        plat_sleep_ms(10);
    }
    FirmwareBackup();
    Crale_gpio_init();
    Creat_Timer_WorkThread();
}

void Startup_BoardHardware(void)
{
    // The expander is set up before the LED and key thread is created, because that creator reads
    // external power from an expander register on most of these types.
    switch (DevTypeNum) {
    case TOVIK_DEV:
        init_i2c_tca6424L_tovik();
        break;
    case MARLO_DEV:
    case OMRIK_DEV:
        init_i2c_tca6424L_marlo();
        break;
    case SEPPA_DEV:
        init_i2c_tca6424L_seppa();
        break;
    default:
        break;
    }
    Creat_LED_KEY_WorkThread();
    tca_interrupt_init();
    if (DevTypeNum == TOVIK_DEV || DevTypeNum == MARLO_DEV || DevTypeNum == OMRIK_DEV) {
        powerchip_addr = detect_addr_poweric(i2c_file);
        printf("powerchip_addr:0x%x\r\n", powerchip_addr);
    }
    // Started after the power chip address is settled, so the threads it leads to do not begin
    // with the default on types where detection runs.
    USB_QC_PthreadCreat();
}

// Passes of the charge-only wait over the whole run.
static unsigned charge_wait_passes;

void Startup_ReleaseBoard(void)
{
    // With GNSS enabled in the configuration, the power-on line gets a 100 ms high pulse and
    // returns to low; otherwise it is left alone.
    if (GetGNSS_Enable()) {
        printf("auto open dev!\r");
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        plat_sleep_ms(100);
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    } else {
        printf("normal open dev!\r");
    }
    // Holds the board in reset during charge-only operation. The line is released after the wait
    // by turning the pin back into an input.
    if (charge_status_det() == 1)
        tca6424_pin_config(PIN_GNSS_RST, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    if (DevCheckLcd()) {
        Radio_InitUartPort();
        Crale_Uart2Ctrl(UART2_OLED, -1);
    }
    // Start-up stays here for as long as the charger state reads 1. Passes are 100 ms apart and
    // the display is redrawn on passes 0, 10, 20 and so on, roughly once a second.
    while (charge_status_det() == 1) {
        if (DevCheckLcd() && charge_wait_passes % 10 == 0)
            M925ToDisplayInfo();
        charge_wait_passes++;
        plat_sleep_ms(100);
    }
    init_over = 1;
    if (DevCheckLcd())
        M925ToDisplayInfo();
    tca6424_pin_config(PIN_GNSS_RST, TCA_PIN_INPUT, TCA_PIN_DEFAULT);
    printf("\r\nSTART....\r");
}

void Startup_Links(void)
{
    key_interrupt_init();
    // Models with a display are left out: Startup_ReleaseBoard has already set up their radio port
    // and switched UART2 to the display.
    if (DevCheckRadio() && !DevCheckLcd())
        Crale_RadioCtrl_temp(1);
    BT_PL_init();
    plat_sleep_ms(2000);
    BT_PL_init();
    plat_sleep_ms(2000);
    // The port is opened before the GNSS reader thread is created, and GNSS_SystemInit comes last
    // so that the reader and message threads already exist when the board is configured.
    GNSS_UartInit();
    Creat_UART2_WorkThread();
    Creat_WorkThread2();
    GNSS_SystemInit(&OrvaneConfig);
}

// One byte of the configuration that has no entry code, under its semaphore.
static uint8_t config_byte(uint8_t ReceiverConfig::*member)
{
    // 0 is also the answer when the segment is not attached or the semaphore cannot be taken, so
    // callers cannot tell that from a stored 0. For Typec_usb_com, for example, it selects the
    // high level on PIN_USB_UART.
    uint8_t v = 0;
    if (OrvaneConfig.para == NULL || semaphore_p(OrvaneConfig.sem) != 0)
        return v;
    v = OrvaneConfig.para->*member;
    semaphore_v(OrvaneConfig.sem);
    return v;
}

void Startup_Services(void)
{
    // A failed call does not hold up start-up: the -1 stays in DateCallErr and the main loop tries
    // again.
    if (DevCheckNet())
        DateCallErr = DataCall_Handle();
    else
        OpenAirMode();
    // An operation left in the mailbox (by the web side or an earlier run)
    // runs now.
    if (DevTypeNum != TOVIK_DEV)
        Orvane_OperateHandle();
    tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF,
                       config_byte(&ReceiverConfig::Typec_usb_com) == 0 ? TCA_PIN_HIGH
                                                                        : TCA_PIN_LOW);
    tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    // A value other than the two cases leaves the pin level as it was.
    switch (AuthenticationDebugGet()) {
    case AuthDebug_Off:
        Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_LOW);
        break;
    case AuthDebug_On:
        Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
        break;
    default:
        break;
    }
    // Gives the line a 10 ms low pulse and leaves it high.
    tca6424_pin_config(PIN_OCB, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    plat_sleep_ms(10);
    tca6424_pin_config(PIN_OCB, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    Creat_Com1_WorkThread();
    update_resume_gnss_flash();
    OEM_rtkdeadreckon(config_byte(&ReceiverConfig::RTKdeadreckon));
    // Set before the power-on configuration and before the last three control threads are created,
    // so those threads start with init_over already at 2.
    init_over = 2;
    GNSSPowerOnConfig();
    if (DevCheckLaser())
        for (int i = 0; i < 3; i++)
            GetLaserVersion(0);
    HandleRecIntervalInConfigFile();
    Creat_GNETC_WorkThread();
    Creat_GNCLC_WorkThread();
    Creat_LASR_WorkThread();
}

void Receiver_Startup(void)
{
    // The sequence blocks its caller: Startup_Links alone sleeps four seconds, and the charge-only
    // wait has no time limit.
    Startup_DataCard();
    Startup_Records();
    Startup_Device();
    Startup_Provision();
    Startup_BoardHardware();
    Startup_ReleaseBoard();
    Startup_Links();
    Startup_Services();
}

/* ---------------- supervision loop ---------------- */

void Main_Loop_Pass(void)
{
    if (DevCheckNet() == 1 && DateCallErr == -1)
        DateCallErr = DataCall_Handle();
    GNSS_DSParaSampleUpdateHandle(&OrvaneConfig);
    // Startup_Services skips the mailbox on Tovik, so an operation left over from before start-up
    // first runs here on that type.
    Orvane_OperateHandle();
    // Record log requests on the fifth pass after the recorder opened a file.
    // The recorder may open another file (and set the count back to 1) at any
    // moment: each step only takes the value it read, so a new file starts
    // the count again and no request is lost or sent twice.
    int open_count = flag_open_static.load();
    // Zero means nothing is waiting. A count of 1 set by the recorder goes to 2, 3, 4 and 5 on
    // four passes; the fifth reads 5, finds 5 + 1 > 5, clears the count and sends the request.
    if (open_count != 0) {
        if (open_count + 1 > 5) {
            // If the recorder has changed the count since it was read, the exchange fails, nothing
            // is sent and the new count stays for the next pass.
            if (flag_open_static.compare_exchange_strong(open_count, 0))
                SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
        } else {
            // A failed exchange needs no retry, because the next pass loads the fresh value and
            // counts on from there.
            flag_open_static.compare_exchange_strong(open_count, open_count + 1);
        }
    }
    KeepRecordRunning();
    CheckBtUpgradeTimeOut();
}

void Main_Loop_Step(void)
{
    Main_Loop_Pass();
    // The sleep is added to the time the pass took, so a slow data call or operation lengthens the
    // period and with it the five-pass delay of the log request.
    plat_sleep_ms(MAIN_LOOP_PERIOD_MS);
}
