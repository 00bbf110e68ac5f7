// Entry of the receiver program.
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bluetooth.h"
#include "common.h"
#include "gnssframe.h"
#include "debug.h"
#include "plat_clock.h"

static const debug_level debug = DEBUG_LEVEL_INFO;

static void start_thread(void *(*body)(void *), size_t stack, const char *failure)
{
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    if (pthread_create(&tid, &attr, body, NULL) != 0)
        printf("%s\r\n", failure);
    else
        pthread_detach(tid);
    pthread_attr_destroy(&attr);
}

// The worker threads: board reader and decoder (whose controller-bound bytes
// and frames go to the Bluetooth link) and the Bluetooth reader.
static void Creat_WorkThread2(void)
{
    start_thread(GNSS_ReadHandle_Thread, 256 * 1024, "Create GNSS handle thread failed!");
    start_thread(GNSS_MessageHandle_Thread, 512 * 1024, "Create message handle thread failed!");
    start_thread(BT_MessageHandle_Thread, 512 * 1024, "Create bt_thread_attr handle thread failed!");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("\r\n%s id:%ld\r\n", "main", (long)syscall(SYS_gettid));

    pthread_t timer_thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 16 * 1024);
    if (pthread_create(&timer_thread, &attr, Timer_Count_Thread, NULL) != 0)
        DEBUG_ERR("Create Timer_Thread failed!");
    pthread_attr_destroy(&attr);

    Creat_WorkThread2();

    for (;;)
        plat_sleep_ms(2000);
}
