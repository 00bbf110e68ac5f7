// Start-up repair of the configuration and identity files.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "core/device.h"
#include "util/common.h"
#include "core/keyled.h"
#include "core/config.h"
#include "plat_clock.h"

// Checks the configuration files at start-up and recreates missing ones with shell commands. The
// check functions create a file only when it does not exist; an empty one is not replaced here.
// The main configuration is repaired from a list of copies. update_config_file ends the run
// instead: it edits the file, syncs and reboots without returning.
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
    // Done before the repair, which uses this file as its last source.
    if (check_file_exist(CONFIG_BACKUP_FILE2_PATH) == FILE_NOT_EXIST)
        creat_file(CONFIG_BACK2_FILE);
    // The newest copy first: the user's settings as the last start backed
    // them up, then the factory's.
    static const char *const copies[] = {APPBACK_DIR "ConfigFile.txt", BACKUP_DIR "ConfigFile.txt",
                                         CONFIG_BACKUP_FILE2_PATH};
    if (RepairOrvaneConfigFile(copies, sizeof(copies) / sizeof(copies[0])) == CONFIG_REPAIR_REBUILT) {
        SystemCallExe("cp /app/ConfigFileBackup_cp.txt /app/ConfigFileBackup.txt -rf");
        sync_twice();
    }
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
    // The sync calls after this edit put it on disk before the reboot.
    SystemCallExe(SED_CONFIGFILE_NORMAL);
    SystemCallExe("sync");
    plat_sleep_ms(10);
    SystemCallExe("sync");
    plat_sleep_ms(300);
    SystemCallExe("reboot");
    // The reboot command can return before the system goes down, so the caller is held here.
    for (;;)
        plat_sleep_ms(5000);
}
