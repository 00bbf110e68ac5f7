/*
 * Starts and joins threads through one record each. NetThread_Start hands the record to the new
 * thread, which keeps it in a thread-local pointer; NetThread_Stop uses that to recognise a call
 * from the thread itself. A body must poll its stop request or use NetThread_Sleep, otherwise the
 * join waits until it ends on its own.
 */
#include "net/netthread.h"

#include <stdio.h>
#include <string.h>

#include "plat_clock.h"

namespace {
struct Launch {
    pNetThread t;
    void *(*body)(void *);
    void *arg;
};
thread_local pNetThread g_self = nullptr;

void *net_thread_entry(void *p)
{
    Launch l = *(Launch *)p;
    // The new thread owns the block and frees it; NetThread_Start does so only when creation
    // fails.
    delete (Launch *)p;
    g_self = l.t;
    void *ret = l.body(l.arg);
    l.t->finished.store(1);
    return ret;
}
} // namespace

int NetThread_Start(pNetThread t, void *(*body)(void *), void *arg)
{
    pthread_mutex_lock(&t->mut);
    if (t->running.load()) {
        pthread_mutex_unlock(&t->mut);
        return 0;
    }
    t->stop.store(0);
    t->finished.store(0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, NET_THREAD_STACK_SIZE);
    Launch *l = new Launch{t, body, arg};
    int rc = pthread_create(&t->th, &attr, net_thread_entry, l);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete l;
        printf("create %s thread failed: %s\r\n", t->name ? t->name : "network", strerror(rc));
        pthread_mutex_unlock(&t->mut);
        return -1;
    }
    t->running.store(1);
    pthread_mutex_unlock(&t->mut);
    return 1;
}

int NetThread_Stop(pNetThread t)
{
    // A thread cannot join itself, so running stays 1 until another thread stops it.
    if (g_self == t) {
        t->stop.store(1);
        return 0;
    }
    pthread_mutex_lock(&t->mut);
    if (!t->running.load()) {
        pthread_mutex_unlock(&t->mut);
        return 0;
    }
    t->stop.store(1);
    pthread_join(t->th, NULL);
    t->running.store(0);
    t->stop.store(0);
    pthread_mutex_unlock(&t->mut);
    return 1;
}

int NetThread_Running(pNetThread t)
{
    return t->running.load();
}

int NetThread_StopRequested(pNetThread t)
{
    return t != nullptr && t->stop.load();
}

pNetThread NetThread_Self(void)
{
    return g_self;
}

int NetThread_Sleep(pNetThread t, uint32_t ms)
{
    uint64_t end = plat_monotonic_ms() + ms;
    for (;;) {
        if (NetThread_StopRequested(t))
            return 1;
        uint64_t now = plat_monotonic_ms();
        if (now >= end)
            return 0;
        uint64_t left = end - now;
        // With 25 ms left the steps are about 10, 10 and 5, so a stop request is noticed soon.
        plat_sleep_ms(left > 10 ? 10 : (uint32_t)left);
    }
}
