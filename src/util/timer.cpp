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

uint32_t Timer_Count_Pass(uint64_t start_ms)
{
    uint64_t elapsed = plat_monotonic_ms() - start_ms;
    uint32_t value = (uint32_t)(100 + elapsed / 100 * 100);
    if (value == 0) // the reserved value at the 2^32 wrap
        value = 100;
    do20_timer.store(value, std::memory_order_relaxed);
    return (uint32_t)(100 - elapsed % 100);
}

// The counter follows the monotonic clock, so a thread that wakes late (a busy
// machine) loses no time: the next pass catches up.
void *Timer_Count_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "Timer_Count_Thread", (long)syscall(SYS_gettid));
    const uint64_t start = plat_monotonic_ms();
    for (;;)
        plat_sleep_ms(Timer_Count_Pass(start));
    return NULL;
}
