// Entry of the receiver program.
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common.h"
#include "debug.h"
#include "plat_clock.h"

static const debug_level debug = DEBUG_LEVEL_INFO;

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

    for (;;)
        plat_sleep_ms(2000);
}
