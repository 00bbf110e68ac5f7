// Installation of a received program package (program, libraries, tools,
// replacement configuration, web pages), the end of a Bluetooth update and the
// start-up backup of the application files.
//
// Names that come from a package never reach a shell: the package's folder is
// globbed and its files moved by the program itself, archives are listed and
// checked before the unzip tool runs from an argument vector, and each name is
// checked to be one path component. Installed files get 0755 (programs and
// libraries) or 0644 (data), owner root; a file is replaced only by a complete
// copy renamed over it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/powerdown.h"
#include "core/sharememory.h"
#include "placeholders.h"
#include "plat_clock.h"
#include "update/update.h"
#include "util/common.h"

extern char **environ;

#define UPDATE_DIR "/usrdata/update/"
#define PROGRAM_ARCHIVE UPDATE_DIR "Vinto.zip"
#define PROGRAM_PATH "/app/vinto"
#define WEB_PACKAGE UPDATE_DIR "www.bin"
#define WEB_ROOT "/WEBSERVER/"
#define WEB_DIR WEB_ROOT "www"
#define WEB_NEW WEB_ROOT ".www.new"
#define WEB_OLD WEB_ROOT ".www.old"

/* ---------------- tools and files ---------------- */

int update_run_argv(const char *const argv[])
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &files, NULL, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        printf("update: cannot run %s: %s\r\n", argv[0], strerror(rc));
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("update: %s failed\r\n", argv[0]);
        return 0;
    }
    return 2;
}

// A name taken from a package: one path component, printable, not "." or "..".
static int one_component(const char *name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p; p++) {
        if (*p == '/' || (unsigned char)*p < 0x20 || *p == 0x7F)
            return 0;
    }
    return 1;
}

static const char *base_name(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

static int exists(const char *path)
{
    return access(path, F_OK) == 0;
}

int change_file_mode(const char *file_name, mode_t mode)
{
    int r = 0;
    if (chmod(file_name, mode) != 0) {
        printf("update: chmod %s: %s\r\n", file_name, strerror(errno));
        r = -1;
    }
    if (chown(file_name, 0, 0) != 0) {
        printf("update: chown %s: %s\r\n", file_name, strerror(errno));
        r = -1;
    }
    return r;
}

// Copies src to dst through a temporary file beside dst that is renamed over
// it once complete, with the given mode and owner root; then removes src.
static int install_file(const char *src, const char *dst, mode_t mode)
{
    int in = open(src, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("update: %s is not a regular file\r\n", src);
        if (in >= 0)
            close(in);
        return -1;
    }
    std::string tmp = std::string(dst) + ".new";
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        printf("update: cannot create %s: %s\r\n", tmp.c_str(), strerror(errno));
        close(in);
        return -1;
    }
    int ok = 1;
    off_t copied = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = 0;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
        copied += n;
    }
    close(in);
    if (ok && copied != st.st_size)
        ok = 0;
    if (ok && (fchmod(out, mode) != 0 || fchown(out, 0, 0) != 0))
        ok = 0;
    if (ok && fsync(out) != 0)
        ok = 0;
    if (close(out) != 0)
        ok = 0;
    if (ok && rename(tmp.c_str(), dst) != 0)
        ok = 0;
    if (!ok) {
        printf("update: cannot install %s as %s: %s\r\n", src, dst, strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    unlink(src);
    return 0;
}

/* ---------------- zip archives ---------------- */

static uint32_t rd16(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

static uint32_t rd32(const uint8_t *p)
{
    return rd16(p) | (rd16(p + 2) << 16);
}

static int zip_name_ok(const std::string &name, int flat)
{
    if (name.empty() || name[0] == '/')
        return 0;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\')
            return 0;
    }
    if (flat && name.find('/') != std::string::npos)
        return 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return 0;
        start = end + 1;
    }
    return 1;
}

int update_zip_check(const char *zip_path, int flat)
{
    FILE *f = fopen(zip_path, "rb");
    if (f == NULL) {
        printf("update: cannot open %s\r\n", zip_path);
        return -1;
    }
    std::vector<uint8_t> z;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        z.insert(z.end(), buf, buf + n);
    fclose(f);

    // The end record: the last one within the final 64 KiB + 22 bytes.
    long eocd = -1;
    for (long i = (long)z.size() - 22; i >= 0 && (long)z.size() - i <= 65557; i--) {
        if (rd32(&z[(size_t)i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) {
        printf("update: %s is not a zip archive\r\n", zip_path);
        return -1;
    }
    const uint8_t *e = &z[(size_t)eocd];
    uint32_t count = rd16(e + 10), cd_size = rd32(e + 12), cd_off = rd32(e + 16);
    if ((uint64_t)cd_off + cd_size > (uint64_t)eocd) {
        printf("update: %s has a damaged directory\r\n", zip_path);
        return -1;
    }
    size_t p = cd_off, end = (size_t)cd_off + cd_size;
    for (uint32_t k = 0; k < count; k++) {
        if (p + 46 > end || rd32(&z[p]) != 0x02014b50) {
            printf("update: %s has a damaged directory\r\n", zip_path);
            return -1;
        }
        const uint8_t *c = &z[p];
        uint32_t host = c[5], nlen = rd16(c + 28), xlen = rd16(c + 30), clen = rd16(c + 32);
        uint32_t ext = rd32(c + 38);
        if (p + 46 + nlen + xlen + clen > end) {
            printf("update: %s has a damaged directory\r\n", zip_path);
            return -1;
        }
        std::string name((const char *)c + 46, nlen);
        mode_t m = (mode_t)(ext >> 16);
        bool link = host == 3 && S_ISLNK(m);
        if (link || !zip_name_ok(name, flat)) {
            printf("update: %s holds an entry that may not be unpacked (%s)\r\n", zip_path,
                   link ? "a link" : "a name outside its folder");
            return -1;
        }
        p += 46 + nlen + xlen + clen;
    }
    return 0;
}

// Unpacks a checked archive into dir with the unzip tool.
static int unpack(const char *zip, const char *dir, int flat)
{
    if (update_zip_check(zip, flat) != 0)
        return -1;
    const char *argv[] = {"unzip", "-o", "-q", "-d", dir, zip, NULL};
    return update_run_argv(argv) == 2 ? 0 : -1;
}

/* ---------------- installation ---------------- */

// The one program file of the unpacked package, or "" (none, several, empty).
static std::string package_program(void)
{
    glob_t g;
    std::string found;
    if (glob(UPDATE_DIR "MKR_DO20*", 0, NULL, &g) != 0) {
        printf("update: package holds no program\r\n");
        return found;
    }
    struct stat st;
    if (g.gl_pathc != 1)
        printf("update: package holds %zu program files\r\n", g.gl_pathc);
    else if (!one_component(base_name(g.gl_pathv[0])) || lstat(g.gl_pathv[0], &st) != 0 ||
             !S_ISREG(st.st_mode) || st.st_size == 0)
        printf("update: package's program is not a usable file\r\n");
    else
        found = g.gl_pathv[0];
    globfree(&g);
    return found;
}

// A configuration file with the receiver's 324-line layout: every line ends
// in LF and holds "name:value".
static int config_layout_ok(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return 0;
    int lines = 0, ok = 1, colon = 0, len = 0, c, last = '\n';
    while ((c = fgetc(f)) != EOF) {
        last = c;
        if (c == '\n') {
            if (!colon)
                ok = 0;
            lines++;
            colon = 0;
            len = 0;
            continue;
        }
        if (c == ':')
            colon = 1;
        if (c == '\0' || ++len > 1024)
            ok = 0;
    }
    fclose(f);
    return ok && last == '\n' && lines == CONFIG_FILE_LINES;
}

int update_other(void)
{
    int installed = 0, failed = 0;
    if (exists(UPDATE_DIR "libnavfuse.so")) {
        glob_t g;
        if (glob(UPDATE_DIR "*.so", 0, NULL, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; i++) {
                const char *name = base_name(g.gl_pathv[i]);
                std::string dst = std::string("/usr/lib/") + name;
                if (!one_component(name) || install_file(g.gl_pathv[i], dst.c_str(), 0755) != 0)
                    failed++;
                else
                    installed++;
            }
            globfree(&g);
        }
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "unzip")) {
        if (install_file(UPDATE_DIR "unzip", "/usr/bin/unzip", 0755) == 0)
            installed++;
        else
            failed++;
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "force_powerdown")) {
        mkdir("/app/debug", 0755);
        if (install_file(UPDATE_DIR "force_powerdown", "/app/debug/force_powerdown", 0755) == 0)
            installed++;
        else
            failed++;
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "NEW_ConfigFile.txt")) {
        // The file and the first backup are replaced; the _cp backup stays as
        // the last known good copy.
        if (!config_layout_ok(UPDATE_DIR "NEW_ConfigFile.txt")) {
            printf("update: replacement configuration file refused (not the receiver's layout)\r\n");
            failed++;
        } else if (install_file(UPDATE_DIR "NEW_ConfigFile.txt", "/app/ConfigFile.txt", 0644) == 0) {
            const char *argv[] = {"cp", "-f", "/app/ConfigFile.txt", "/app/ConfigFileBackup.txt", NULL};
            update_run_argv(argv);
            change_file_mode("/app/ConfigFileBackup.txt", 0644);
            installed++;
        } else {
            failed++;
        }
        SystemCallExe("sync");
    }
    return failed ? -1 : installed;
}

static int fix_web_mode(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)ftw;
    if (type == FTW_SL || type == FTW_SLN || (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode))) {
        printf("update: web pages hold %s, which is neither a file nor a folder\r\n", path);
        return 1;
    }
    return change_file_mode(path, 0755) == 0 ? 0 : 1;
}

// Unpacks the web pages beside the installed ones and swaps them in; the old
// pages stay when anything fails.
static int install_web_pages(void)
{
    SystemCallExe("rm -rf " WEB_NEW " " WEB_OLD);
    mkdir(WEB_ROOT, 0755);
    if (mkdir(WEB_NEW, 0700) != 0 || unpack(WEB_PACKAGE, WEB_NEW, 0) != 0) {
        SystemCallExe("rm -rf " WEB_NEW);
        printf("update: web pages not installed\r\n");
        return -1;
    }
    plat_sleep_ms(2000);
    struct stat st;
    int ok = lstat(WEB_NEW "/www", &st) == 0 && S_ISDIR(st.st_mode) &&
             nftw(WEB_NEW "/www", fix_web_mode, 16, FTW_PHYS) == 0;
    if (ok) {
        int had_old = lstat(WEB_DIR, &st) == 0;
        if (had_old && rename(WEB_DIR, WEB_OLD) != 0) {
            ok = 0;
        } else if (rename(WEB_NEW "/www", WEB_DIR) != 0) {
            if (had_old)
                rename(WEB_OLD, WEB_DIR);
            ok = 0;
        }
    }
    SystemCallExe("rm -rf " WEB_NEW " " WEB_OLD);
    unlink(WEB_PACKAGE);
    SystemCallExe("sync");
    if (!ok)
        printf("update: web pages not installed\r\n");
    return ok ? 0 : -1;
}

void update_do20(void)
{
    if (!is_update(UPDATEOP_DO20)) {
        printf("**********skip update do20 .....");
        return;
    }
    set_web_update_state(UPDATE_STATE_OS);
    if (unpack(PROGRAM_ARCHIVE, UPDATE_DIR, 1) != 0) {
        printf("update: program archive refused, nothing installed\r\n");
        return;
    }
    plat_sleep_ms(1000);
    std::string program = package_program();
    update_other();
    int moved = !program.empty() && install_file(program.c_str(), PROGRAM_PATH, 0755) == 0;
    SystemCallExe("sync");
    if (exists(WEB_PACKAGE))
        install_web_pages();
    plat_sleep_ms(1000);
    // The result counts the program only.
    if (moved)
        set_update_result(UPDATEOP_DO20, 1);
}

int update_install_received_package(const char *package)
{
    SystemCallExe("rm -rf " UPDATE_DIR);
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    SystemCallExe("mkdir " UPDATE_DIR);
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    int ok = rename(package, UPDATE_DIR "DO20.zip") == 0;
    if (!ok)
        printf("update: no received package: %s\r\n", strerror(errno));
    ok = ok && unpack(UPDATE_DIR "DO20.zip", UPDATE_DIR, 1) == 0;
    plat_sleep_ms(1000);
    std::string program = ok ? package_program() : std::string();
    ok = !program.empty();
    // Extras only with a program to go with them; the program last.
    if (ok)
        update_other();
    ok = ok && install_file(program.c_str(), PROGRAM_PATH, 0755) == 0;
    SystemCallExe("rm -rf " UPDATE_DIR);
    SystemCallExe("sync");
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    SystemCallExe("sync");
    return ok ? 0 : -1;
}

void update_over(void)
{
    DevCtrlFlageSet(SHUTDOWNCTRL);
    set_web_update_state(UPDATE_STATE_OVER);
    M925ToDisplayInfo();
    SystemCallExe("rm /usrdata/update/ -rf");
    plat_sleep_ms(2000);
    BT_PL_init();
    plat_sleep_ms(2000);
    Operate_Restart();
}

/* ---------------- start-up backup ---------------- */

void FirmwareBackup(void)
{
    static const char *const files[] = {"/app/ConfigFile.txt", "/app/shadow.txt", "/app/vinto",
                                        "/usr/lib/libnavfuse.so", "/usr/lib/libquorp.so"};
    char cmd[160];
    SystemCallExe("mkdir /usrdata/appback/");
    for (const char *f : files) {
        snprintf(cmd, sizeof(cmd), "cp %s /usrdata/appback/ -rf", f);
        SystemCallExe(cmd);
    }
    if (exists("/app/Pole_XY.ini")) {
        SystemCallExe("cp /app/Pole_XY.ini /usrdata/appback/ -rf");
        SystemCallExe("cp /app/Pole_XY.ini /backup/ -rf");
    }
    for (const char *f : files) {
        snprintf(cmd, sizeof(cmd), "cp %s /backup/ -rf", f);
        SystemCallExe(cmd);
    }
    SystemCallExe("sync");
    sync();
    plat_sleep_ms(1000);
}
