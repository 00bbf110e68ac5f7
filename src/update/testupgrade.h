// Program update from an FTP server ("testupgrade os" on the maintenance port
// and from the controller): the program image and its SHA-256 digest are
// fetched over FTP with the account of the upgrade settings, and the image
// replaces /app/vinto only when its digest matches.
#ifndef VINTO_TESTUPGRADE_H
#define VINTO_TESTUPGRADE_H

#include <stdint.h>

// Settings file: "server=", "port=", "user=" and "password=" lines; a missing
// file or key keeps the built-in default of that key.
#define TESTUPGRADE_SETTINGS "/app/upgrade.conf"
#define TESTUPGRADE_IMAGE "os.bin"
#define TESTUPGRADE_DIGEST "os.bin.sha256"

typedef struct tag_TestUpgradeSettings {
    char server[32];
    uint32_t port;
    char user[32];
    char password[32];
} TestUpgradeSettings;

// Reads the settings file over the defaults.
void TestUpgrade_LoadSettings(TestUpgradeSettings *s);

// Where the image and the digest are fetched to, and where the program lives
// (tests point them elsewhere).
extern const char *testupgrade_program;
extern const char *testupgrade_temp;

// Fetches and checks the image; on success renames it over the program,
// syncs and restarts the receiver (returns 1 after starting the restart).
// 0 when the fetch or the check failed: nothing was replaced.
int OsTestUpgrade(void);

#endif
