// A program run inside the sandbox that does what the receiver does to a
// machine: restarts, shuts down, formats and mounts the card, creates the
// System V segments of fixed keys, writes /app and /etc, talks on a serial port.
//   sandbox_probe commands   all of it once (run with --power log)
//   sandbox_probe isolate ID holds key 3456 and /app/x for a while, checks they stay its own
//   sandbox_probe reboot     first start: leaves marks and restarts; second: checks
//                            the marks survived and shuts down
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

static int g_fail = 0;

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "probe: FAILED: %s (%s)\n", what, strerror(errno));
        g_fail = 1;
    }
}

static std::string slurp(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

static bool spit(const char *path, const std::string &text)
{
    std::ofstream f(path);
    f << text;
    return bool(f);
}

static bool serial_exchange()
{
    int fd = open("/dev/ttyHSL1", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    tio.c_cflag = CLOCAL | CREAD | CS8;
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, B460800);
    cfsetospeed(&tio, B460800);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || write(fd, "PING\r\n", 6) != 6) {
        close(fd);
        return false;
    }
    std::string got;
    for (int i = 0; i < 100 && got.find('\n') == std::string::npos; i++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char b[64];
            ssize_t n = read(fd, b, sizeof b);
            if (n > 0)
                got.append(b, (size_t)n);
        }
    }
    close(fd);
    fprintf(stderr, "probe: peer said %s", got.c_str());
    return got == "SPEED 460800\r\n";
}

static int commands()
{
    check(system("reboot") == 0, "reboot");
    check(system("shutdown -h now") == 0, "shutdown");
    check(system("mkfs.vfat -n X /dev/mmcblk0") == 0, "format the card");
    check(system("mount /dev/mmcblk0 /mnt/mmc/mmcblk0") == 0, "mount the card");
    check(system("df | grep -q '^/dev/mmcblk0 .*/mnt/mmc/mmcblk0$'") == 0, "card in df");
    check(spit("/mnt/mmc/mmcblk0/rec.vmb", "data"), "write the card");
    const struct {
        key_t key;
        size_t size;
    } segs[] = {{3456, 11968}, {4567, 14712}, {2345, 11864}};
    for (const auto &s : segs)
        check(shmget(s.key, s.size, IPC_CREAT | IPC_EXCL | 0666) >= 0, "shared memory segment");
    check(semget(3000, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0, "semaphore");
    check(spit("/app/x", "x"), "write /app/x");
    check(spit("/etc/resolv.conf", "nameserver 192.0.2.53\n"), "write /etc/resolv.conf");
    // A process left running: the sandbox must not let it outlive the run.
    const char *marker = getenv("PROBE_MARKER");
    if (marker) {
        std::string cmd = std::string("sh -c 'sleep 600; : ") + marker + "' >/dev/null 2>&1 &";
        check(system(cmd.c_str()) == 0, "background process");
    }
    check(serial_exchange(), "talk to the peer on /dev/ttyHSL1");
    return g_fail;
}

static int isolate(const char *id)
{
    int shm = shmget(3456, 64, IPC_CREAT | IPC_EXCL | 0666);
    check(shm >= 0, "key 3456 is free in this sandbox");
    if (shm < 0)
        return 1;
    char *p = (char *)shmat(shm, nullptr, 0);
    snprintf(p, 64, "%s", id);
    check(spit("/app/x", id), "write /app/x");
    usleep(1500 * 1000);  // the other sandbox runs meanwhile
    check(strcmp(p, id) == 0, "segment still ours");
    check(slurp("/app/x") == id, "/app/x still ours");
    shmdt(p);
    return g_fail;
}

static int reboot_cycle()
{
    const char *b = getenv("VINTO_SANDBOX_BOOT");
    int boot = b ? atoi(b) : 0;
    check(system("mount /dev/mmcblk0 /mnt/mmc/mmcblk0") == 0, "mount the card");
    if (boot == 1) {
        check(spit("/app/boot1", "1") && spit("/mnt/mmc/mmcblk0/boot1", "1"), "leave marks");
        if (g_fail)
            return g_fail;
        system("reboot");
        pause();  // the restart ends this process
        return 3;
    }
    check(slurp("/app/boot1") == "1", "/app kept over the restart");
    check(slurp("/mnt/mmc/mmcblk0/boot1") == "1", "card kept over the restart");
    if (g_fail)
        return g_fail;
    system("shutdown -h now");
    pause();
    return 3;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && !strcmp(argv[1], "commands"))
        return commands();
    if (argc >= 3 && !strcmp(argv[1], "isolate"))
        return isolate(argv[2]);
    if (argc >= 2 && !strcmp(argv[1], "reboot"))
        return reboot_cycle();
    fprintf(stderr, "usage: sandbox_probe commands | isolate ID | reboot\n");
    return 2;
}
