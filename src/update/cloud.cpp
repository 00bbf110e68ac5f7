// Cloud-ordered update: the package named by the order is fetched from the FTP
// server (a small passive-mode client of our own), unpacked into a private
// folder, its one program archive checked against the order's check code and
// installed through operation 45; then the receiver restarts through the
// operation mailbox.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <json-c/json.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/operate.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "update/update.h"
#include "util/common.h"
#include "util/mmc_space.h"

#define CLOUD_PACKAGE "/usrdata/Vintoupdata.zip"
#define UPDATE_DIR "/usrdata/update/"
#define DOWNLOAD_TRIES 12
#define FTP_TIMEOUT_S 20

Ftp_data ftp_msg;
uint32_t cloud_retry_wait_ms = 5000;
uint32_t cloud_download_deadline_ms = 600000;

// The end of the current order's download time (real monotonic clock: the
// server and the network run in real time); 0 none.
static uint64_t download_deadline;

static uint64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Waits until s can be read, at most FTP_TIMEOUT_S and never past the
// download deadline; 1 readable, 0 timed out or failed.
static int wait_readable(int s)
{
    int wait = FTP_TIMEOUT_S * 1000;
    if (download_deadline != 0) {
        uint64_t now = real_ms();
        if (now >= download_deadline)
            return 0;
        if (download_deadline - now < (uint64_t)wait)
            wait = (int)(download_deadline - now);
    }
    struct pollfd p = {s, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

static ssize_t recv_bounded(int s, void *buf, size_t n)
{
    if (!wait_readable(s)) {
        errno = ETIMEDOUT;
        return -1;
    }
    return recv(s, buf, n, 0);
}


/* ---------------- FTP client ---------------- */

static int ftp_connect(const struct sockaddr *addr, socklen_t len)
{
    int s = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    struct timeval tv = {FTP_TIMEOUT_S, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (connect(s, addr, len) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads one reply (a multi-line one whole); its code, or -1. The last line in *text.
static int ftp_reply(int s, std::string *text)
{
    std::string line;
    for (;;) {
        char c;
        ssize_t r = recv_bounded(s, &c, 1);
        if (r <= 0)
            return -1;
        if (c != '\n') {
            if (line.size() < 1024)
                line.push_back(c);
            continue;
        }
        // "ddd " ends the reply; "ddd-" and other lines continue it.
        if (line.size() >= 4 && isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
            isdigit((unsigned char)line[2]) && line[3] == ' ') {
            if (text)
                *text = line;
            return atoi(line.substr(0, 3).c_str());
        }
        line.clear();
    }
}

static int ftp_cmd(int s, const std::string &cmd, std::string *text = NULL)
{
    std::string l = cmd + "\r\n";
    if (send(s, l.data(), l.size(), MSG_NOSIGNAL) != (ssize_t)l.size())
        return -1;
    return ftp_reply(s, text);
}

// Free bytes of the file system that receives local.
static uint64_t download_room(const char *local)
{
    std::string dir(local);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos || slash == 0 ? std::string("/") : dir.substr(0, slash);
    return FsFreeBytes(dir.c_str());
}

// One download of path into the local file; 0 or -1.
int Ftp_FetchFile(const Ftp_data *m, const char *local)
{
    struct addrinfo hints = {}, *ai = NULL;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char port[12];
    snprintf(port, sizeof(port), "%u", m->ftp_port);
    if (getaddrinfo(m->ftp_ip, port, &hints, &ai) != 0 || ai == NULL) {
        printf("cloud update: cannot resolve the server\r\n");
        return -1;
    }
    int s = ftp_connect(ai->ai_addr, ai->ai_addrlen);
    struct sockaddr_in server = *(const struct sockaddr_in *)ai->ai_addr;
    freeaddrinfo(ai);
    if (s < 0) {
        printf("cloud update: cannot reach the server\r\n");
        return -1;
    }
    int ok = 0, d = -1, fd = -1;
    std::string text;
    do {
        if (ftp_reply(s, NULL) != 220)
            break;
        int r = ftp_cmd(s, std::string("USER ") + m->ftp_name);
        if (r == 331)
            r = ftp_cmd(s, std::string("PASS ") + m->ftp_password);
        if (r != 230) {
            printf("cloud update: server refused the login\r\n");
            break;
        }
        if (ftp_cmd(s, "TYPE I") != 200 || ftp_cmd(s, "PASV", &text) != 227)
            break;
        // Only the port is taken from the answer; the data connection goes
        // to the server we logged in to.
        unsigned h[6];
        size_t p = text.find('(');
        if (p == std::string::npos ||
            sscanf(text.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6 ||
            h[4] > 255 || h[5] > 255)
            break;
        struct sockaddr_in data = server;
        data.sin_port = htons((uint16_t)(h[4] * 256 + h[5]));
        d = ftp_connect((const struct sockaddr *)&data, sizeof(data));
        if (d < 0)
            break;
        r = ftp_cmd(s, std::string("RETR ") + m->file_path);
        if (r != 150 && r != 125) {
            printf("cloud update: server has no such file (%d)\r\n", r);
            break;
        }
        fd = open(local, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            break;
        // No more than the order announced, nor than the folder can hold.
        uint64_t limit = download_room(local);
        if (m->file_size != 0 && m->file_size < limit)
            limit = m->file_size;
        char buf[16384];
        ssize_t n;
        int wrote = 1;
        uint64_t got = 0;
        while ((n = recv_bounded(d, buf, sizeof(buf))) > 0) {
            got += (uint64_t)n;
            if (got > limit) {
                printf("cloud update: the file is larger than %s (%llu bytes), refused\r\n",
                       m->file_size != 0 && limit == m->file_size ? "the order says" : "the free space",
                       (unsigned long long)limit);
                wrote = 0;
                break;
            }
            if (write(fd, buf, (size_t)n) != n) {
                wrote = 0;
                break;
            }
        }
        close(d);
        d = -1;
        if (n < 0 && errno == ETIMEDOUT)
            printf("cloud update: the download did not finish in time\r\n");
        if (n < 0 || !wrote || fsync(fd) != 0)
            break;
        if (m->file_size != 0 && got != m->file_size) {
            printf("cloud update: %llu bytes received, the order says %u, refused\r\n", (unsigned long long)got,
                   m->file_size);
            break;
        }
        ok = ftp_reply(s, NULL) == 226;
    } while (0);
    if (d >= 0)
        close(d);
    if (fd >= 0)
        close(fd);
    ftp_cmd(s, "QUIT");
    close(s);
    if (!ok)
        unlink(local);
    return ok ? 0 : -1;
}

// Order fields go into FTP commands and a server name: no control characters
// (no command can be added), no leading '-', not empty.
static int order_field_ok(const char *v, size_t width)
{
    size_t n = strnlen(v, width);
    if (n == 0 || n == width || v[0] == '-')
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)v[i];
        if (c < 0x20 || c == 0x7F)
            return 0;
    }
    return 1;
}

/* ---------------- the order ---------------- */

static int remove_entry(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)st;
    (void)type;
    (void)ftw;
    return remove(path);
}

static void remove_tree(const char *dir)
{
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The check code's JSON text from message.cfg in dir; "" when missing.
static int read_check_code(const std::string &dir, std::string *code)
{
    std::string cfg = dir + "/message.cfg";
    int fd = open(cfg.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        perror("open");
        return -1;
    }
    char text[1025] = {0};
    ssize_t n = read(fd, text, 1024);
    close(fd);
    unlink(cfg.c_str());
    if (n < 0) {
        perror("read");
        return -1;
    }
    json_object *root = json_tokener_parse(text);
    json_object *v = NULL;
    if (root == NULL || !json_object_object_get_ex(root, "checkCode", &v)) {
        printf("cloud update: message.cfg has no check code\r\n");
        if (root)
            json_object_put(root);
        return -1;
    }
    *code = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    return 0;
}

// The one .bin file of the package, or "".
static std::string package_archive(const std::string &dir)
{
    glob_t g;
    std::string found;
    if (glob((dir + "/*.bin").c_str(), 0, NULL, &g) == 0) {
        struct stat st;
        if (g.gl_pathc == 1 && lstat(g.gl_pathv[0], &st) == 0 && S_ISREG(st.st_mode))
            found = g.gl_pathv[0];
        else
            printf("cloud update: package holds %zu program archives\r\n", g.gl_pathc);
        globfree(&g);
    } else {
        printf("cloud update: package holds no program archive\r\n");
    }
    return found;
}

// Installs the archive through operation 45; 1 when the program was installed.
static int install_archive(const std::string &archive)
{
    SystemCallExe("rm -rf " UPDATE_DIR);
    mkdir(UPDATE_DIR, 0755);
    if (rename(archive.c_str(), UPDATE_DIR "Vinto.zip") != 0) {
        printf("cloud update: cannot place the program archive\r\n");
        SystemCallExe("rm -rf " UPDATE_DIR);
        return 0;
    }
    // Checked before the operation, which also resets the board's settings:
    // an archive with nothing to install costs nothing.
    if (!update_program_archive_usable(UPDATE_DIR "Vinto.zip")) {
        SystemCallExe("rm -rf " UPDATE_DIR);
        return 0;
    }
    clear_update_flag();
    set_update_module(UPDATEOP_DO20);
    flag_upgrade_finish = 0;
    while (GetMonitorOperateState() == OP_EXE)
        plat_sleep_ms(10);
    SetMonitorOperate(ENTRY_UPDATEF_OP);
    SystemCallExe("sync");
    int done = update_wait_install();
    if (done)
        SystemCallExe("rm -rf " UPDATE_DIR);
    return done && is_update((UPDATE_OPTION)(UPDATEOP_DO20 + 8)) ? 1 : 0;
}

int updata_func(pFtp_data msg)
{
    if (msg == NULL)
        return -1;
    if (!order_field_ok(msg->ftp_ip, sizeof(msg->ftp_ip)) || !order_field_ok(msg->ftp_name, sizeof(msg->ftp_name)) ||
        !order_field_ok(msg->ftp_password, sizeof(msg->ftp_password)) ||
        !order_field_ok(msg->file_path, sizeof(msg->file_path)) || msg->ftp_port == 0 || msg->ftp_port > 65535) {
        printf("cloud update: order refused (a field is empty, too long, starts with '-' or holds control characters)\r\n");
        return 0;
    }
    // The password is never printed.
    printf("SysCmd:ftp get %s from %s:%u as %s into %s\n", msg->file_path, msg->ftp_ip, msg->ftp_port,
           msg->ftp_name, CLOUD_PACKAGE);
    int tries = 0;
    download_deadline = real_ms() + cloud_download_deadline_ms;
    int fetched;
    while ((fetched = Ftp_FetchFile(msg, CLOUD_PACKAGE) == 0) == 0) {
        if (++tries >= DOWNLOAD_TRIES || real_ms() >= download_deadline) {
            printf("cloud update: download failed %d times\r\n", tries);
            break;
        }
        plat_sleep_ms(cloud_retry_wait_ms);
    }
    download_deadline = 0;
    if (!fetched)
        return 0;
    printf("********get updata file.zip***********");

    // Unpacked into a fresh folder of its own, away from the backups.
    char dir[] = "/usrdata/cloudXXXXXX";
    if (mkdtemp(dir) == NULL) {
        printf("cloud update: no working folder: %s\r\n", strerror(errno));
        unlink(CLOUD_PACKAGE);
        return -1;
    }
    int result = -1;
    std::string code, archive;
    if (update_unpack(CLOUD_PACKAGE, dir, 1) == 0) {
        plat_sleep_ms(2000);
        if (read_check_code(dir, &code) == 0 && !(archive = package_archive(dir)).empty()) {
            char md5[MD5_STR_LEN + 1] = {0};
            if (Compute_file_md5(archive.c_str(), md5) != 0) {
                printf("mymd5_value=%s\n", md5);
            } else if (code.find(md5) == std::string::npos) {
                printf("cloud update: check code does not match the package\r\n");
                result = 0;
            } else {
                result = install_archive(archive);
            }
        }
    }
    unlink(CLOUD_PACKAGE);
    remove_tree(dir);
    if (result == 1) {
        // The new program runs after the orderly restart.
        while (GetMonitorOperateState() == OP_EXE)
            plat_sleep_ms(10);
        SetMonitorOperate(ENTRY_RESTART_OP);
    }
    return result;
}
