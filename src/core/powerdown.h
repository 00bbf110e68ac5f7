// The orderly ends of a run: restart, shutdown and factory restore of the
// configuration, the power-down flag the recorder reads, the data-card unmount,
// and the restart of the web server.
#ifndef VINTO_POWERDOWN_H
#define VINTO_POWERDOWN_H

#include <stdint.h>

#include "core/keyled.h"
#include "core/tca6424.h"

#define POWERDOWN_SEM_KEY 6000
#define EMMC_DEVICE "/dev/mmcblk0"
#define EMMC_MOUNT_POINT "/mnt/mmc/mmcblk0"
#define CONFIG_FILE_PATH "/app/ConfigFile.txt"
#define CONFIG_BACKUP_PATH "/app/ConfigFileBackup.txt"
#define LIGHTTPD_PATH "/usr/sbin/lighttpd"
#define LIGHTTPD_START_CMD "/usr/sbin/lighttpd -f /etc/lighttpd.conf"

// Reboot the system; never returns.
[[noreturn]] void Operate_Restart(void);
// Power the unit off; never returns.
[[noreturn]] void Operate_Shutdown(void);
// Reboot with the initial configuration: -1 when /app/ConfigFileBackup.txt is
// missing (nothing changes then); otherwise never returns.
int Restore_ConfigFileHandle(void);
// Ends the running web server, waits for it to exit and starts a new one:
// 0, or -1 when no new server could be seen running.
int Restore_Lighttpd_Handle(void);
// The process id (decimal text) of the process whose first command-line
// argument is exactly name, or NULL. The text stays valid until the next call.
char *GetPidByName(const char *name);

// 1 once a restart, shutdown or factory restore has begun, else 0.
int get_powerdown_state(void);
void set_powerdown_state(int state);

// Flushes and unmounts the data card: a normal unmount, retried while the
// recorder closes its files, and a lazy unmount only as the last resort.
// 2 when the card is no longer mounted, else 0.
uint8_t umount_emmc(void);
// 1 when the data card is mounted (or the mount table cannot be read).
int emmc_is_mounted(void);

// Lists the threads of the main thread's task folder; changes nothing.
void close_all_pthread(void);

// Everything the orderly ends do to the rest of the instrument goes through
// here: the real functions by default, recording fakes in tests.
typedef struct tag_PowerdownCalls_s {
    void (*system_shutdown_freset_ledctrl)(unsigned char sf);
    void (*DevCtrlFlageSet)(DevCtrlFlage_E flag);
    void (*set_laser_off)(void);
    void (*tca6424_pin_config)(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl);
    void (*recever_powerdown)(void);
    void (*Mult_LED_BEEP_CTR)(int flag, int up_ms, unsigned int on_off, int isloop);
    int (*set_i2c_register)(int file, unsigned char addr, unsigned char reg, unsigned char value);
    int (*GNSS_WriteCMDToOEM)(const char *cmd, unsigned int len);
    void (*SystemBeep)(uint32_t beep);
    uint8_t (*shell)(const char *commandline);
    void (*sleep_ms)(uint32_t ms);
    int (*reboot)(int how); // the reboot system call, when the shell command fails
} PowerdownCalls;
extern PowerdownCalls powerdown_calls;
void Powerdown_Calls_Default(void);

#endif
