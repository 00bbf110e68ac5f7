#include "placeholders.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

// Each placeholder says once that it is not built; how many calls each one
// swallowed is printed when the program exits.
namespace {
// Atomics: the end-of-program summary may run in a signal handler while
// another thread counts.
struct Swallowed {
    std::atomic<const char *> name;
    std::atomic<unsigned long> calls;
};
Swallowed swallowed[128];
std::atomic<int> swallowed_n;
pthread_mutex_t swallowed_mutex = PTHREAD_MUTEX_INITIALIZER;

void print_swallowed(void)
{
    pthread_mutex_lock(&swallowed_mutex);
    for (int i = 0; i < swallowed_n; i++) {
        unsigned long calls = swallowed[i].calls;
        printf("[placeholder] %s: %lu call%s not carried out\r\n", swallowed[i].name.load(), calls,
               calls == 1 ? "" : "s");
    }
    fflush(stdout);
    pthread_mutex_unlock(&swallowed_mutex);
}

// The same summary when a signal ends the program (Ctrl-C, the sandbox's
// stop, a restart on the simulated instrument): written with write(2) only,
// then the signal takes its default course.
void put(const char *s)
{
    ssize_t r = write(1, s, strlen(s));
    (void)r;
}

void on_end_signal(int sig)
{
    for (int i = 0; i < swallowed_n; i++) {
        char num[24];
        int k = (int)sizeof(num) - 1;
        num[k] = '\0';
        const unsigned long calls = swallowed[i].calls;
        unsigned long v = calls;
        do {
            num[--k] = (char)('0' + v % 10);
            v /= 10;
        } while (v != 0 && k > 0);
        put("[placeholder] ");
        put(swallowed[i].name.load());
        put(": ");
        put(num + k);
        put(calls == 1 ? " call not carried out\r\n" : " calls not carried out\r\n");
    }
    raise(sig);
}

void watch_end_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_end_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // A signal the program was started to ignore stays ignored.
        if (sigaction(sig, NULL, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, NULL);
    }
}

// Counts a call of name (a text of static storage); true for its first call.
bool first_call(const char *name)
{
    pthread_mutex_lock(&swallowed_mutex);
    int i = 0;
    const int n = swallowed_n;
    while (i < n && strcmp(swallowed[i].name, name) != 0)
        i++;
    bool first = i == n;
    if (first && n < (int)(sizeof(swallowed) / sizeof(swallowed[0]))) {
        if (n == 0) {
            atexit(print_swallowed);
            watch_end_signals();
        }
        swallowed[n].name = name;
        swallowed[n].calls = 0;
        swallowed_n = n + 1;
    }
    if (i < swallowed_n)
        swallowed[i].calls++;
    pthread_mutex_unlock(&swallowed_mutex);
    return first;
}
} // namespace

#define NOT_BUILT()                                                                           \
    do {                                                                                      \
        if (first_call(__FUNCTION__))                                                         \
            printf("[placeholder] %s: not built in this version (further calls are counted)\r\n", \
                   __FUNCTION__);                                                             \
    } while (0)

int beep_up(int up_ms, unsigned int on_off, int isloop)
{
    (void)up_ms;
    (void)on_off;
    (void)isloop;
    NOT_BUILT();
    return -1;
}

void static_file_head_init(void)
{
    NOT_BUILT();
}

char dir_file[50];

void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage)
{
    (void)DevCtrlFlage;
    NOT_BUILT();
}

void OEM_HWRESET(void)
{
    NOT_BUILT();
}

int HandleCom1MessagePara(char *order, int orderlen, char *Abuff)
{
    (void)order;
    (void)orderlen;
    (void)Abuff;
    NOT_BUILT();
    return 0;
}

void os_update(char *order, int len)
{
    (void)order;
    (void)len;
    NOT_BUILT();
}

int update_other(void)
{
    NOT_BUILT();
    return -1;
}

void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop)
{
    (void)LED;
    (void)up_ms;
    (void)on_off;
    (void)isloop;
    NOT_BUILT();
}

uint8_t start_SEC;

uint8_t get_button_press_count(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t is_ext_power(void)
{
    NOT_BUILT();
    return 0xFF;
}

bat_status bat_msg;

uint8_t GetRadioType(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetRadioRelayFeature(void)
{
    NOT_BUILT();
    return 0;
}

void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom)
{
    (void)common;
    (void)custom;
    NOT_BUILT();
}

uint8_t GetRadioRelayStatus(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetLaserVersion(int Flag)
{
    (void)Flag;
    NOT_BUILT();
    return 0;
}

int get_laser_status(void)
{
    NOT_BUILT();
    return 0;
}

int GetCalibration_Angle_flag(void)
{
    NOT_BUILT();
    return 0;
}

void GetInitFastConfig(uint8_t *fast_init, double *heading_th, double *att_th)
{
    (void)fast_init;
    (void)heading_th;
    (void)att_th;
    NOT_BUILT();
}

int isNcTransOk;
int isNsTransOk;
MSG318DATA msg318;

void DestroyNtripClientThread(void)
{
    NOT_BUILT();
}

void DestroyNtripServerThread(void)
{
    NOT_BUILT();
}

HostInfoCellular tmpHostInfo;

int SendHostInfoToOEMBoard(char *outbuf)
{
    (void)outbuf;
    NOT_BUILT();
    return 0;
}

int update_bt(void)
{
    NOT_BUILT();
    return -1;
}

int Record_RawDataHandle(struct tag_BinaryMsg_s *pMsg)
{
    (void)pMsg;
    NOT_BUILT();
    return -1;
}

int NetworkTrans_DataHandle(struct tag_BinaryMsg_s *pBMsg, struct tag_NMEAMsg_s *pNMsg)
{
    (void)pBMsg;
    (void)pNMsg;
    NOT_BUILT();
    return -1;
}

void set_bestpos(double lat, double lon, double hgt)
{
    (void)lat;
    (void)lon;
    (void)hgt;
    NOT_BUILT();
}

/* ---------------- start-up and supervision loop ---------------- */

#define THREAD_PLACEHOLDER(name)                                                              \
    void *name(void *arg)                                                                     \
    {                                                                                         \
        (void)arg;                                                                            \
        NOT_BUILT();                                                                          \
        return NULL;                                                                          \
    }
THREAD_PLACEHOLDER(LED_KEY_Control_Tovik_Thread)
THREAD_PLACEHOLDER(LED_KEY_Control_Marlo_Thread)
THREAD_PLACEHOLDER(BEEP_LED_Handle_pthread)
THREAD_PLACEHOLDER(Power_Ctl_Thread)
THREAD_PLACEHOLDER(UsbDetThread)
THREAD_PLACEHOLDER(UART2_Thread)
THREAD_PLACEHOLDER(NetworkTrans_Manage_Thread)
THREAD_PLACEHOLDER(INRTK_Manage_Thread)
THREAD_PLACEHOLDER(Record_Manage_Thread)
THREAD_PLACEHOLDER(GNETC_Control_Thread)
THREAD_PLACEHOLDER(GNCLC_Control_Thread)
THREAD_PLACEHOLDER(LASR_Control_Thread)

#define VOID_PLACEHOLDER(name)                                                                \
    void name(void)                                                                           \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
VOID_PLACEHOLDER(tca_interrupt_init)
VOID_PLACEHOLDER(key_interrupt_init)
VOID_PLACEHOLDER(LedBeepArry_init)
VOID_PLACEHOLDER(init_i2c_set_bit_muext)
VOID_PLACEHOLDER(Crale_gpio_init)
VOID_PLACEHOLDER(Crale_WatchDog)
VOID_PLACEHOLDER(BT_PL_init)
VOID_PLACEHOLDER(Get_Bat_Value)
VOID_PLACEHOLDER(init_marlo_tovik_bat_switch_mutex)
VOID_PLACEHOLDER(M925ToDisplayInfo)
VOID_PLACEHOLDER(OpenAirMode)
VOID_PLACEHOLDER(KeepRecordRunning)
VOID_PLACEHOLDER(FirmwareBackup)
VOID_PLACEHOLDER(CheckBtUpgradeTimeOut)

#define INT_PLACEHOLDER(name)                                                                 \
    int name(void)                                                                            \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }
INT_PLACEHOLDER(init_i2c_tca6424L_tovik)
INT_PLACEHOLDER(init_i2c_tca6424L_marlo)
INT_PLACEHOLDER(init_i2c_tca6424L_seppa)
INT_PLACEHOLDER(Radio_InitUartPort)
INT_PLACEHOLDER(DataCall_Handle)
INT_PLACEHOLDER(Record_MountMMC)
INT_PLACEHOLDER(mkfs_emmc)
INT_PLACEHOLDER(HandleRecIntervalInConfigFile)

// Board pins: the diagnostic names the request, so the order of pin changes
// can be followed in the program's output.
void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    printf("[placeholder] %s: not built in this version (pin %d, dir %d, level %d)\r\n",
           __FUNCTION__, (int)pin, (int)inout, (int)hl);
}

int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value)
{
    (void)file;
    (void)addr;
    (void)reg;
    (void)value;
    NOT_BUILT();
    return 1;
}

int get_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char *val)
{
    (void)file;
    (void)addr;
    (void)reg;
    (void)val;
    NOT_BUILT();
    return 1;
}

uint8_t detect_addr_io_extend(int file)
{
    (void)file;
    NOT_BUILT();
    return 0;
}

uint8_t detect_addr_poweric(int file)
{
    (void)file;
    NOT_BUILT();
    return 0;
}

void Crale_RadioCtrl(unsigned char Radio_enable)
{
    (void)Radio_enable;
    NOT_BUILT();
}

void Crale_RadioCtrl_temp(unsigned char Radio_enable)
{
    (void)Radio_enable;
    NOT_BUILT();
}

int charge_status_det(void)
{
    NOT_BUILT();
    return 0;
}

void set_ext_power_state(unsigned char in_ext)
{
    (void)in_ext;
    NOT_BUILT();
}

uint8_t Get_Bat_value_mp2762(void)
{
    NOT_BUILT();
    return 0;
}

int QcFlag = -1;

int QcThread(void *arg)
{
    (void)arg;
    NOT_BUILT();
    return -1;
}

void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor)
{
    (void)Choose_num;
    (void)transfor;
    NOT_BUILT();
}

int flag_open_static;

uint8_t relay_flag;

void relay_mode_ctrl(uint8_t on)
{
    (void)on;
    NOT_BUILT();
}

static int group_command(const char *group, int entry, char *order, int len)
{
    (void)order;
    (void)len;
    if (first_call(group))
        printf("[placeholder] %s: entry %d not built in this version (further calls are counted)\r\n", group,
               entry);
    return -1;
}

int BtRadioPortCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtSystemCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtRecordCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtTiltCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int ConfigLaserMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

int ConfigLaserMisAngleMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

/* ---------------- called by the operation executor and the orderly ends ---------------- */

int Err_Code;

#define VOID_PLACEHOLDER_OF(name, ...)                                                        \
    void name(__VA_ARGS__)                                                                    \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
#define INT_PLACEHOLDER_OF(name, ...)                                                         \
    int name(__VA_ARGS__)                                                                     \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }

VOID_PLACEHOLDER_OF(system_shutdown_freset_ledctrl, unsigned char)
VOID_PLACEHOLDER_OF(recever_powerdown, void)
VOID_PLACEHOLDER_OF(Mult_LED_BEEP_CTR, int, int, unsigned int, int)
VOID_PLACEHOLDER_OF(set_laser_off, void)
VOID_PLACEHOLDER_OF(SendConfig2Radio, void)

INT_PLACEHOLDER_OF(Network_SetIP, const uint32_t *)
INT_PLACEHOLDER_OF(Network_SetNetMask, const uint32_t *)
INT_PLACEHOLDER_OF(Network_SetGateway, uint32_t *)
INT_PLACEHOLDER_OF(Network_SetNetDNS, uint32_t *, uint8_t)
INT_PLACEHOLDER_OF(Network_UDHCPC, void)
VOID_PLACEHOLDER_OF(Network_GetNetConfig, void)

VOID_PLACEHOLDER_OF(update_do20, void)
INT_PLACEHOLDER_OF(Update_GnssFirmwareHandle, void)
INT_PLACEHOLDER_OF(Storage_DeviceFormat, void)
INT_PLACEHOLDER_OF(Record_DeleteFileHandle, void)
