// A receiver stand-in run by the sandbox launcher to show the orderly ends
// from the outside: each start creates the segments and notes itself in
// /app/boots; the first start mounts the card, lets a recorder write a file
// there, has a second thread post one operation and runs the executor on a
// 2 s supervision loop, as the receiver does.
//   executor_boot restart|restart-stuck|shutdown|restore
//   (restart-stuck: the recorder never closes its file)
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "util/common.h"
#include "core/operate.h"
#include "plat_clock.h"
#include "plat_sim.h"
#include "core/powerdown.h"
#include "core/sharememory.h"
#include "core/uart.h"

static std::string mode;

static void note(const std::string &line)
{
    FILE *f = fopen("/app/boots", "a");
    if (f != NULL) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

static std::string file_text(const char *path)
{
    char buf[256] = "";
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return "";
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    return buf;
}

// Writes a record file in pieces; closes it once the power-down flag is up,
// as the recorder does on its next pass (unless it is stuck).
static void *recorder(void *)
{
    int fd = open(EMMC_MOUNT_POINT "/rec.vmb", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int i = 0; fd >= 0; i++) {
        if (get_powerdown_state() == 1) {
            if (mode != "restart-stuck") {
                close(fd);
                fd = -1;
            }
            break;
        }
        if (i < 10)
            dprintf(fd, "DAZARUR COLLECTED DATA FILE %d\n", i);
        usleep(100 * 1000);
    }
    for (;;)
        pause();
    return NULL;
}

static void *poster(void *arg)
{
    usleep(500 * 1000);
    PostMonitorOperate((OPERATE_ENTRY)(long)arg);
    return NULL;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    mode = argc > 1 ? argv[1] : "";
    const char *boot = getenv("VINTO_SANDBOX_BOOT");
    InitShareMemory();
    note(std::string("boot ") + (boot ? boot : "?") + " config=" + file_text(CONFIG_FILE_PATH));
    if (boot == NULL || strcmp(boot, "1") != 0)
        return 0;

    long code;
    if (mode == "restart" || mode == "restart-stuck") {
        code = ENTRY_RESTART_OP;
    } else if (mode == "shutdown") {
        code = ENTRY_SHUTDOWN_OP;
        plat_sim::gpio_set_external(PINNAME_GPIO3, 1); // the power key is up
    } else if (mode == "restore") {
        code = ENTRY_RESTORE_OP;
        FILE *f = fopen(CONFIG_BACKUP_PATH, "w");
        fputs("initial", f);
        fclose(f);
        f = fopen(CONFIG_FILE_PATH, "w");
        fputs("current", f);
        fclose(f);
        Init_UartInfo(&GNSSUartInfo);
        GNSSUartInfo.fd = Open_Uart_Port(2);
    } else {
        fprintf(stderr, "executor_boot restart|restart-stuck|shutdown|restore\n");
        return 2;
    }
    if (SystemCallExe("mount /dev/mmcblk0 " EMMC_MOUNT_POINT) != 2)
        return 3;
    pthread_t t;
    pthread_create(&t, NULL, recorder, NULL);
    pthread_create(&t, NULL, poster, (void *)code);
    for (;;) {
        Orvane_OperateHandle();
        plat_sleep_ms(2000);
    }
}
