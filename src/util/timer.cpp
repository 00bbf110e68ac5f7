// The program's 100 ms tick counter and its timer functions.
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/common.h"
#include "plat_clock.h"

// Starts one step above 0: the value 0 is reserved for "timer not started", so a
// timer taken before the tick thread runs still expires.
std::atomic<uint32_t> do20_timer{100};

uint32_t GET_TIMER(uint32_t timer)
{
    return do20_timer.load(std::memory_order_relaxed) - timer;
}

timerStatus TIMER_STATUS(uint32_t timer, uint32_t timeout)
{
    if (timer == 0)
        return TIMER_STOPPED;
    if (GET_TIMER(timer) < timeout)
        return TIMER_RUNNING;
    return TIMER_TIMEOUT;
}

void Timer_Tick(void)
{
    uint32_t next = do20_timer.load(std::memory_order_relaxed) + 100;
    if (next == 0) // skip the reserved value at the 2^32 wrap
        next = 100;
    do20_timer.store(next, std::memory_order_relaxed);
}

void *Timer_Count_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "Timer_Count_Thread", (long)syscall(SYS_gettid));
    for (;;) {
        Timer_Tick();
        plat_sleep_ms(100);
    }
    return NULL;
}
