// Restart, shutdown and factory restore, the data-card unmount and the restart
// of the web server.
//
// A restart, shutdown or restore may be started from the main thread, the key
// interrupt thread, the LED and key supervisor or the maintenance port. Each
// raises the power-down flag first, so that the recorder stops writing, and
// leaves the data card flushed and unmounted before the power goes.
#include <atomic>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/reboot.h>
#include <sys/sem.h>
#include <unistd.h>

#include "util/common.h"
#include "util/debug.h"
#include "core/device.h"
#include "board/gnss.h"
#include "plat_clock.h"
#include "core/powerdown.h"
#include "ql_gpio.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/ledbeep.h"
#include "tilt/laser.h"


// Power key of the shutdown: low while pressed.
#define POWER_KEY_PIN PINNAME_GPIO3
#define KEY_POLL_MS 200
#define KEY_MIN_POLLS 5    // the key must be up and at least 1 s must have passed
#define KEY_FORCE_POLLS 35 // held 7 s: power down at once

// Normal unmounts tried while the recorder closes its files, and their pause.
#define UMOUNT_TRIES 5
#define UMOUNT_RETRY_MS 200

// The web server gets this long to exit after its stop signal, then is killed;
// a new server must show within the start wait.
#define LIGHTTPD_EXIT_WAIT_MS 5000
#define LIGHTTPD_KILL_WAIT_MS 1000
#define LIGHTTPD_START_WAIT_MS 3000
#define LIGHTTPD_POLL_MS 100

static std::atomic<int> powerdown_state{0};

static int real_reboot(int how)
{
    return reboot(how);
}

static void real_beep(uint32_t beep)
{
    SystemBeep(beep);
}

static constexpr PowerdownCalls powerdown_calls_default = {system_shutdown_freset_ledctrl,
                                                          DevCtrlFlageSet,
                                                          set_laser_off,
                                                          tca6424_pin_config,
                                                          recever_powerdown,
                                                          Mult_LED_BEEP_CTR,
                                                          set_i2c_register,
                                                          GNSS_WriteCMDToOEM,
                                                          real_beep,
                                                          SystemCallExe,
                                                          plat_sleep_ms,
                                                          real_reboot};

PowerdownCalls powerdown_calls = powerdown_calls_default;

void Powerdown_Calls_Default(void)
{
    powerdown_calls = powerdown_calls_default;
}

int get_powerdown_state(void)
{
    return powerdown_state.load();
}

void set_powerdown_state(int state)
{
    powerdown_state.store(state);
}

/* ---------------- common steps ---------------- */

// Record user 1 stops recording. Written straight into the records, without
// the semaphores: the factory restore may already hold the configuration's.
// The configuration file is not rewritten.
static void clear_record_user1(void)
{
    StopReceiverRecUsr(1);
}

static bool is_family(Dev_num family)
{
    return DevTypeNum == (uint32_t)family;
}

// The end state after the last command: nothing more to do until the power
// goes. When the shutdown obtained its semaphore (sem_id >= 0) it is raised once
// a second.
[[noreturn]] static void sleep_for_ever(int sem_id)
{
    for (;;) {
        powerdown_calls.sleep_ms(1000);
        if (sem_id >= 0) {
            struct sembuf up = {0, 1, 0};
            semop(sem_id, &up, 1);
        }
    }
}

// Runs the system's own reboot or power-off command; when it fails, flushes
// the file systems and asks the kernel directly. False when both failed.
static bool end_run(const char *command, int how)
{
    if (powerdown_calls.shell(command) == 2)
        return true;
    printf("%s failed, asking the kernel\r\n", command);
    sync();
    if (powerdown_calls.reboot(how) == 0)
        return true;
    perror("reboot");
    return false;
}

/* ---------------- data card ---------------- */

int emmc_is_mounted(void)
{
    FILE *f = fopen("/proc/mounts", "r");
    if (f == NULL)
        return 1;
    char line[512];
    int mounted = 0;
    while (!mounted && fgets(line, sizeof(line), f) != NULL) {
        char dev[256], dir[256];
        if (sscanf(line, "%255s %255s", dev, dir) != 2)
            continue;
        mounted = strncmp(dev, EMMC_DEVICE, strlen(EMMC_DEVICE)) == 0 || strcmp(dir, EMMC_MOUNT_POINT) == 0;
    }
    fclose(f);
    return mounted;
}

uint8_t umount_emmc(void)
{
    powerdown_calls.shell("sync");
    uint8_t r = 0;
    for (int i = 0; i < UMOUNT_TRIES; i++) {
        if (!emmc_is_mounted()) {
            r = 2;
            break;
        }
        if (i > 0)
            powerdown_calls.sleep_ms(UMOUNT_RETRY_MS);
        r = powerdown_calls.shell("umount " EMMC_DEVICE);
        if (r == 2)
            break;
    }
    if (r != 2 && emmc_is_mounted()) {
        printf("vinto umount busy, detaching the card\r\n");
        r = powerdown_calls.shell("umount -lf " EMMC_DEVICE);
    }
    if (r == 2)
        printf("vinto umount success!\r\n");
    else
        printf("vinto umount failed!\r\n");
    powerdown_calls.sleep_ms(10);
    return r;
}

// Flushes the file systems and releases the card when it is mounted: 2 when
// the card is (now) not mounted.
static uint8_t release_emmc(void)
{
    powerdown_calls.shell("sync");
    int mounted = emmc_is_mounted();
    printf("emmc_exist %d\r\n", mounted);
    if (!mounted)
        return 2;
    return umount_emmc();
}

/* ---------------- restart ---------------- */

void Operate_Restart(void)
{
    powerdown_calls.system_shutdown_freset_ledctrl(1);
    powerdown_calls.DevCtrlFlageSet(REBOOTCTRL);
    if (is_family(TOVIK_DEV))
        powerdown_calls.set_laser_off();
    set_powerdown_state(1);
    clear_record_user1();
    powerdown_calls.tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    // The recorder closes its files on its next pass once recording is off.
    powerdown_calls.sleep_ms(200);
    powerdown_calls.sleep_ms(200);
    release_emmc();
    end_run("reboot", RB_AUTOBOOT);
    sleep_for_ever(-1);
}

/* ---------------- shutdown ---------------- */

static const int shutdown_leds_family[5] = {
    0,
    (1 << LED_SAT) | (1 << LED_TOVIKLED2) | (1 << LED_TOVIKLED_BAT1),
    (1 << LED_STATIC) | (1 << LED_SAT) | (1 << LED_MARLOLED_BAT1) | (1 << LED_MARLOLED_BAT2) |
        (1 << LED_MARLOLED_BAT3) | (1 << LED_MARLOLED_BAT4),
    (1 << LED_RTK) | (1 << LED_SAT) | (1 << LED_OMRIK_RED_SAT),
    (1 << LED_STATIC) | (1 << LED_SAT) | (1 << LED_SEPPA_LED_BATA1),
};

static void shutdown_leds_on(void)
{
    int mask = DevTypeNum <= SEPPA_DEV ? shutdown_leds_family[DevTypeNum] : 0;
    if (is_family(SEPPA_DEV) && IS_Q83)
        mask |= (1 << LED_RTK) | (1 << LED_SEPPA_LED_BATA2);
    if (mask != 0)
        powerdown_calls.Mult_LED_BEEP_CTR(mask, 1000, 1, 0);
}

// Every expander pin becomes an input.
static void expander_pins_input(void)
{
    for (unsigned char reg = 12; reg <= 14; reg++)
        powerdown_calls.set_i2c_register(i2c_file, 0x22, reg, 0xFF);
    for (unsigned char reg = 6; reg <= 7; reg++)
        powerdown_calls.set_i2c_register(i2c_file, 0x20, reg, 0xFF);
}

// Waits for the power key to be up after at least 1 s. Held for 7 s, the unit
// is powered down at once.
static void wait_power_key(void)
{
    int count = 0;
    while (Ql_GPIO_GetLevel(POWER_KEY_PIN) == 0 || count < KEY_MIN_POLLS) {
        count++;
        powerdown_calls.sleep_ms(KEY_POLL_MS);
        if (count >= KEY_FORCE_POLLS) {
            umount_emmc();
            powerdown_calls.recever_powerdown();
            sleep_for_ever(-1);
        }
        printf("count %d \r\n", count);
    }
}

void Operate_Shutdown(void)
{
    powerdown_calls.system_shutdown_freset_ledctrl(1);
    powerdown_calls.DevCtrlFlageSet(SHUTDOWNCTRL);
    clear_record_user1();
    set_powerdown_state(1);
    powerdown_calls.sleep_ms(150);
    printf("shutdown -h now\r\n");
    printf("ble close dev!\r\n");

    wait_power_key();

    powerdown_calls.sleep_ms(40);
    powerdown_calls.tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    if (is_family(TOVIK_DEV))
        powerdown_calls.set_laser_off();

    int sem_id = -1;
    if (release_emmc() == 2) {
        printf("shutdown -h now\r\n");
        powerdown_calls.recever_powerdown();
    } else {
        // The card stays mounted: leave a mark for whoever cuts the power.
        sem_id = semget(POWERDOWN_SEM_KEY, 1, IPC_CREAT | 0666);
        if (sem_id < 0) {
            perror("powerdown semget failed!\r\n");
        } else {
            struct sembuf up = {0, 1, 0};
            semop(sem_id, &up, 1);
        }
        powerdown_calls.sleep_ms(3000);
        powerdown_calls.recever_powerdown();
    }

    shutdown_leds_on();
    expander_pins_input();
    powerdown_calls.tca6424_pin_config(PIN_BT_Reset, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    end_run("shutdown -h now", RB_POWER_OFF);
    sleep_for_ever(sem_id);
}

/* ---------------- factory restore ---------------- */

int Restore_ConfigFileHandle(void)
{
    if (access(CONFIG_BACKUP_PATH, F_OK) != 0) {
        printf("can't find initial configuration file!\r\n");
        return -1;
    }
    powerdown_calls.DevCtrlFlageSet(REBOOTCTRL);
    powerdown_calls.system_shutdown_freset_ledctrl(0);
    if (is_family(TOVIK_DEV))
        powerdown_calls.set_laser_off();
    set_powerdown_state(1);
    clear_record_user1();

    // From here on no thread reads or writes the configuration until the reboot.
    bool held = OrvaneConfig.para != NULL && semaphore_p(OrvaneConfig.sem) == 0;

    powerdown_calls.GNSS_WriteCMDToOEM("freset\r\nfreset\r\n", 16);
    powerdown_calls.shell("cp " CONFIG_BACKUP_PATH " " CONFIG_FILE_PATH " -rf");
    powerdown_calls.sleep_ms(200);
    sync();
    powerdown_calls.shell("sync");

    powerdown_calls.tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    powerdown_calls.SystemBeep(3000);
    printf("system freset\r\n");
    powerdown_calls.sleep_ms(2000);
    release_emmc();
    // When the reboot cannot even be asked for, the other threads go on.
    if (!end_run("reboot", RB_AUTOBOOT) && held)
        semaphore_v(OrvaneConfig.sem);
    sleep_for_ever(-1);
}

/* ---------------- web server ---------------- */

static bool is_pid_text(const char *s)
{
    if (*s == '\0')
        return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return false;
    return true;
}

// 1 when /proc/<pid>/cmdline starts with the argument name.
static bool first_arg_is(const char *pid, const char *name)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%s/cmdline", pid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return false;
    char args[64];
    size_t n = fread(args, 1, sizeof(args) - 1, f);
    fclose(f);
    args[n] = '\0';
    return n > 0 && strcmp(args, name) == 0;
}

char *GetPidByName(const char *name)
{
    static char pid_text[32];
    DIR *d = opendir("/proc");
    if (d == NULL)
        return NULL;
    char *found = NULL;
    struct dirent *e;
    while (found == NULL && (e = readdir(d)) != NULL) {
        if (e->d_type != DT_DIR || !is_pid_text(e->d_name))
            continue;
        if (strlen(e->d_name) < sizeof(pid_text) && first_arg_is(e->d_name, name)) {
            memcpy(pid_text, e->d_name, strlen(e->d_name) + 1);
            found = pid_text;
        }
    }
    closedir(d);
    return found;
}

// Waits up to wait_ms for the process pid to stop being the named program.
static bool wait_exit(const char *pid, const char *name, uint32_t wait_ms)
{
    for (uint32_t waited = 0;; waited += LIGHTTPD_POLL_MS) {
        if (!first_arg_is(pid, name))
            return true;
        if (waited >= wait_ms)
            return false;
        powerdown_calls.sleep_ms(LIGHTTPD_POLL_MS);
    }
}

int Restore_Lighttpd_Handle(void)
{
    char old_pid[32] = "";
    char cmd[64];
    char *pid = GetPidByName(LIGHTTPD_PATH);
    if (pid != NULL) {
        snprintf(old_pid, sizeof(old_pid), "%s", pid);
        snprintf(cmd, sizeof(cmd), "kill %s", old_pid);
        powerdown_calls.shell(cmd);
        if (!wait_exit(old_pid, LIGHTTPD_PATH, LIGHTTPD_EXIT_WAIT_MS)) {
            printf("lighttpd %s did not stop, killing it\r\n", old_pid);
            snprintf(cmd, sizeof(cmd), "kill -9 %s", old_pid);
            powerdown_calls.shell(cmd);
            wait_exit(old_pid, LIGHTTPD_PATH, LIGHTTPD_KILL_WAIT_MS);
        }
    }
    powerdown_calls.shell(LIGHTTPD_START_CMD);
    for (uint32_t waited = 0;; waited += LIGHTTPD_POLL_MS) {
        pid = GetPidByName(LIGHTTPD_PATH);
        if (pid != NULL && strcmp(pid, old_pid) != 0)
            return 0;
        if (waited >= LIGHTTPD_START_WAIT_MS)
            break;
        powerdown_calls.sleep_ms(LIGHTTPD_POLL_MS);
    }
    printf("lighttpd did not start!\r\n");
    return -1;
}

/* ---------------- threads ---------------- */

void close_all_pthread(void)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/task/", main_id);
    DIR *d = opendir(path);
    if (d == NULL) {
        printf("close pthread failed!main_id %d\r\n", main_id);
        return;
    }
    while (readdir(d) != NULL) {
    }
    closedir(d);
}
