// Controller commands that act on the receiver as a whole, on the GNSS board's
// power and logs, the mirrored board settings, the status events, the access
// point, the identity rewrite and the program update; and the recording
// commands. The interpreter hands them their entry number and the line.
#ifndef VINTO_BTSYSTEM_H
#define VINTO_BTSYSTEM_H

#include <stdint.h>

#include "core/orvane.h"

// System, board and maintenance commands, by entry number.
int BtSystemCommand(int entry, char *order, int len);
// Recording commands, by entry number.
int BtRecordCommand(int entry, char *order, int len);

// The pending settings of the next recording, staged by "set datarecord " and
// applied by "set datarecord start".
extern RecFileConfig bt_set_record_temp;

// Settings of the program update over FTP. They are read from
// /app/upgrade.properties (keys ftp_server, ftp_port, ftp_user, ftp_password)
// when that file exists; the defaults below stand otherwise.
typedef struct tag_OsUpgradeSettings {
    char server[64];
    uint32_t port;
    char user[33];
    char password[33];
} OsUpgradeSettings;
extern OsUpgradeSettings os_upgrade_settings;
#define OS_UPGRADE_SETTINGS_FILE "/app/upgrade.properties"
// Reloads os_upgrade_settings from its file (defaults for missing keys).
void OsUpgrade_LoadSettings(const char *path);
// Fetches os.bin and its digest os.bin.md5 from the configured server into
// temporary files below dir, checks the digest and, when it matches, renames
// the image over target. 0 installed; -1 fetch failed; -2 check failed;
// -3 the image could not be put in place. target is untouched unless 0.
int OsUpgrade_FetchAndInstall(const char *dir, const char *target);

// Calls outside that the tests watch: the shell runner and the program fetch
// (argv without a shell; the exit status, or -1 when it could not run).
typedef struct tag_BtSysCalls_s {
    uint8_t (*shell)(const char *commandline);
    int (*run)(char *const argv[]);
} BtSysCalls;
extern BtSysCalls btsys_calls;
void BtSys_Calls_Default(void);

// Minutes of the file rotation as stored in RecInterval: below 60 as m/100,
// 60 or more as hours. -1 for minutes that are not above 0.
float BtRecord_MinutesToInterval(int minutes);
// The recording rate field f as the 8-bit EPH interval: f below 1 gives 1/f
// records a second, otherwise one record every f seconds (-f). -1 when f is
// not above 0 or does not fit.
int BtRecord_RateToInterval(float f, int8_t *interval);
// 1 when name is one path component: printable, no '/', not "." or "..".
int BtRecord_NameOk(const char *name);

#endif
