// Start-up repair of the configuration and identity files.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "core/device.h"
#include "util/common.h"
#include "core/keyled.h"
#include "core/config.h"
#include "util/debug.h"
#include "plat_clock.h"

static const debug_level debug = DEBUG_LEVEL_DISABLE;

File_Status check_file_exist(const char *file_path)
{
    struct stat st;
    if (file_path == NULL || access(file_path, F_OK) != 0 || stat(file_path, &st) != 0)
        return FILE_NOT_EXIST;
    return st.st_size == 0 ? FILE_EMPTY : FILE_NORMAL;
}

static void sync_twice(void)
{
    SystemCallExe("sync");
    plat_sleep_ms(1);
    SystemCallExe("sync");
}

void creat_file(Dev_File_Type file_type)
{
    switch (file_type) {
    case CONFIG_BACK2_FILE:
        SystemCallExe("cp /app/ConfigFileBackup.txt /app/ConfigFileBackup_cp.txt -rf");
        break;
    case SHADOW_FILE:
        SystemCallExe("touch /app/shadow.txt");
        break;
    default:
        return;
    }
    sync_twice();
}

File_Status check_shadow_file(void)
{
    if (check_file_exist(SHADOW_FILE_PATH) == FILE_NOT_EXIST)
        creat_file(SHADOW_FILE);
    return check_file_exist(SHADOW_FILE_PATH);
}

int check_Config_file(void)
{
    if (check_file_exist(CONFIG_BACKUP_FILE2_PATH) == FILE_NOT_EXIST)
        creat_file(CONFIG_BACK2_FILE);
    // An empty file, or one that lacks settings every file holds (cut short by
    // a power loss on older software, or damaged), is replaced by the backup.
    // Lines that are only out of place are no damage: the reader finds them by
    // their keys.
    const File_Status st = check_file_exist(CONFIG_FILE_PATH);
    if (st == FILE_NOT_EXIST)
        return 0;
    if (st == FILE_NORMAL && config_file_keys_missing(CONFIG_FILE_PATH) == 0)
        return 0;
    DEBUG_INFO("configuration file damaged, restored from its backup");
    SystemCallExe("cp /app/ConfigFileBackup_cp.txt /app/ConfigFile.txt -rf");
    SystemCallExe("cp /app/ConfigFileBackup_cp.txt /app/ConfigFileBackup.txt -rf");
    sync_twice();
    SystemCallExe(SED_CONFIGFILE_ERROR);
    sync_twice();
    return 0;
}

void update_config_file(void)
{
    if (DevTypeNum != TOVIK_DEV)
        bt_BARROT_set_band(921600);
    SystemCallExe("sync");
    plat_sleep_ms(10);
    SystemCallExe("sync");
    DevCtrlFlageSet(REBOOTCTRL);
    SystemBeep(300);
    SystemCallExe(SED_CONFIGFILE_NORMAL);
    SystemCallExe("sync");
    plat_sleep_ms(10);
    SystemCallExe("sync");
    plat_sleep_ms(300);
    SystemCallExe("reboot");
    for (;;)
        plat_sleep_ms(5000);
}
