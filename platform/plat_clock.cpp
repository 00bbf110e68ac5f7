/*
 * Serves monotonic time and sleeps from the real clock or a virtual microsecond counter, chosen by
 * one atomic flag. Both sleep calls end in one routine that runs the hook first, then blocks or
 * advances the counter.
 */
#include "plat_clock.h"

#include <atomic>
#include <sched.h>
#include <time.h>
#include <unistd.h>

static std::atomic<int> g_virtual{0};
static std::atomic<uint64_t> g_virtual_us{0};
static std::atomic<void (*)(uint64_t)> g_sleep_hook{nullptr};

static uint64_t real_monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t plat_monotonic_ms(void)
{
    if (g_virtual.load())
        return g_virtual_us.load() / 1000u;
    return real_monotonic_us() / 1000u;
}

uint64_t plat_monotonic_us(void)
{
    if (g_virtual.load())
        return g_virtual_us.load();
    return real_monotonic_us();
}

static void sleep_us64(uint64_t us)
{
    void (*hook)(uint64_t) = g_sleep_hook.load();
    if (hook != nullptr)
        hook(us);
    if (g_virtual.load()) {
        g_virtual_us.fetch_add(us);
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = us / 1000000u;
    ts.tv_nsec = (long)(us % 1000000u) * 1000;
    // A signal ends nanosleep early with the remainder left in ts, so the loop sleeps only what is
    // left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void plat_sleep_us(uint32_t us)
{
    sleep_us64(us);
}

void plat_sleep_ms(uint32_t ms)
{
    sleep_us64((uint64_t)ms * 1000u);
}

void plat_clock_set_virtual(int on)
{
    // Seeded before the flag flips, so readers never see time start from zero; a repeated
    // switch-on keeps the time already advanced.
    if (on && !g_virtual.load())
        g_virtual_us.store(real_monotonic_us());
    g_virtual.store(on ? 1 : 0);
}

int plat_clock_is_virtual(void)
{
    return g_virtual.load();
}

void plat_clock_advance_ms(uint64_t ms)
{
    g_virtual_us.fetch_add(ms * 1000u);
}

void plat_clock_set_sleep_hook(void (*hook)(uint64_t us))
{
    g_sleep_hook.store(hook);
}
