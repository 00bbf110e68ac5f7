// Program update from an FTP server.
#include "update/testupgrade.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/crypto.h"
#include "update/update.h"
#include "util/common.h"
#include "plat_clock.h"

// Fetches a new program and its digest into temporary files, compares the hashes and only then
// renames the program into place and reboots. OsTestUpgrade drives the whole sequence: settings
// first, then both downloads, read_digest and file_sha256. Until the rename the installed program
// is untouched, so a failure before it only costs the temporary files. Both paths are variables,
// and the digest's temporary name is derived from the image's.
const char *testupgrade_program = "/app/vinto";
const char *testupgrade_temp = "/app/vinto.new";

// Cuts a value that is too long and still ends it with a zero; the "%s" keeps percent signs in a
// value from acting as a format.
static void set_text(char *dst, size_t n, const char *v)
{
    snprintf(dst, n, "%s", v);
}

void TestUpgrade_LoadSettings(TestUpgradeSettings *s)
{
    if (s == NULL)
        return;
    memset(s, 0, sizeof(*s));
    set_text(s->server, sizeof(s->server), "192.168.1.10");
    s->port = 21;
    set_text(s->user, sizeof(s->user), "upgrade");
    set_text(s->password, sizeof(s->password), "upgrade");
    FILE *f = fopen(TESTUPGRADE_SETTINGS, "re");
    if (f == NULL)
        return;
    char line[128];
    while (fgets(line, sizeof(line), f) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        // Splitting at the first '=' lets a value contain more of them: "user=a=b" sets the user
        // to "a=b". Nothing is trimmed, so "port =21" has the key "port " and matches no setting.
        char *eq = strchr(line, '=');
        if (eq == NULL)
            continue;
        *eq = '\0';
        const char *v = eq + 1;
        if (strcmp(line, "server") == 0) {
            set_text(s->server, sizeof(s->server), v);
        } else if (strcmp(line, "port") == 0) {
            char *end = NULL;
            long p = strtol(v, &end, 10);
            // The whole value must be a number from 1 to 65535; "21x" or an empty value is refused
            // and the port keeps its previous setting.
            if (end != v && *end == '\0' && p > 0 && p < 65536)
                s->port = (uint32_t)p;
            else
                printf("upgrade settings: port \"%s\" refused\r\n", v);
        } else if (strcmp(line, "user") == 0) {
            set_text(s->user, sizeof(s->user), v);
        } else if (strcmp(line, "password") == 0) {
            set_text(s->password, sizeof(s->password), v);
        }
    }
    fclose(f);
}

static int file_sha256(const char *path, uint8_t digest[32])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    sha256_context ctx;
    sha256_starts(&ctx);
    uint8_t buf[16384];
    ssize_t n;
    size_t total = 0;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        sha256_update(&ctx, buf, (size_t)n);
        total += (size_t)n;
    }
    close(fd);
    // An n below zero means the loop ended on a read error, not at the end of the file. An empty
    // file is refused as well.
    if (n < 0 || total == 0)
        return -1;
    sha256_finish(&ctx, digest);
    return 0;
}

// The digest file holds the 64 hex digits first (the usual "digest  name" form).
static int read_digest(const char *path, uint8_t digest[32])
{
    FILE *f = fopen(path, "re");
    if (f == NULL)
        return -1;
    char text[80] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    if (n < 64)
        return -1;
    for (int i = 0; i < 32; i++) {
        unsigned v;
        char two[3] = {text[2 * i], text[2 * i + 1], 0};
        // The isxdigit tests are needed because sscanf's %2x alone would also accept a pair such
        // as " a" or "+a".
        if (!isxdigit((unsigned char)two[0]) || !isxdigit((unsigned char)two[1]) || sscanf(two, "%2x", &v) != 1)
            return -1;
        digest[i] = (uint8_t)v;
    }
    return 0;
}

int OsTestUpgrade(void)
{
    TestUpgradeSettings s;
    TestUpgrade_LoadSettings(&s);
    Ftp_data m;
    memset(&m, 0, sizeof(m));
    set_text(m.ftp_ip, sizeof(m.ftp_ip), s.server);
    m.ftp_port = s.port;
    set_text(m.ftp_name, sizeof(m.ftp_name), s.user);
    set_text(m.ftp_password, sizeof(m.ftp_password), s.password);

    char digest_path[128];
    snprintf(digest_path, sizeof(digest_path), "%s.sha256", testupgrade_temp);
    plat_sleep_ms(1000);
    set_text(m.file_path, sizeof(m.file_path), TESTUPGRADE_IMAGE);
    // The digest is requested only once the image has arrived, and fetched ends up 1 only if both
    // did.
    int fetched = Ftp_FetchFile(&m, testupgrade_temp) == 0;
    if (fetched) {
        set_text(m.file_path, sizeof(m.file_path), TESTUPGRADE_DIGEST);
        fetched = Ftp_FetchFile(&m, digest_path) == 0;
    }
    plat_sleep_ms(8000);
    uint8_t want[32], got[32];
    // The order matters: each buffer is filled by its own check before memcmp reads it, and a
    // failure stops the chain.
    int ok = fetched && read_digest(digest_path, want) == 0 && file_sha256(testupgrade_temp, got) == 0 &&
             memcmp(want, got, sizeof(want)) == 0;
    unlink(digest_path);
    if (!ok) {
        unlink(testupgrade_temp);
        printf(fetched ? "testupgrade: the program failed its check, nothing replaced\r\n"
                       : "testupgrade: the program could not be fetched, nothing replaced\r\n");
        return 0;
    }
    // The mode is set before the rename, so the program is already executable when it appears
    // under its final name.
    chmod(testupgrade_temp, 0755);
    if (rename(testupgrade_temp, testupgrade_program) != 0) {
        unlink(testupgrade_temp);
        printf("testupgrade: the program could not be put in place\r\n");
        return 0;
    }
    // The new file and its directory entry should reach storage before the restart.
    sync();
    plat_sleep_ms(1000);
    sync();
    SystemCallExe("reboot");
    return 1;
}
