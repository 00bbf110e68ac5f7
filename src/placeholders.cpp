#include "placeholders.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

// Each placeholder says once that it is not built; how many calls each one
// swallowed is printed when the program exits.
namespace {
// Atomics: the end-of-program summary may run in a signal handler while
// another thread counts.
struct Swallowed {
    std::atomic<const char *> name;
    std::atomic<unsigned long> calls;
};
Swallowed swallowed[128];
std::atomic<int> swallowed_n;
pthread_mutex_t swallowed_mutex = PTHREAD_MUTEX_INITIALIZER;

void print_swallowed(void)
{
    pthread_mutex_lock(&swallowed_mutex);
    for (int i = 0; i < swallowed_n; i++) {
        unsigned long calls = swallowed[i].calls;
        printf("[placeholder] %s: %lu call%s not carried out\r\n", swallowed[i].name.load(), calls,
               calls == 1 ? "" : "s");
    }
    fflush(stdout);
    pthread_mutex_unlock(&swallowed_mutex);
}

// The same summary when a signal ends the program (Ctrl-C, the sandbox's
// stop, a restart on the simulated instrument): written with write(2) only,
// then the signal takes its default course.
void put(const char *s)
{
    ssize_t r = write(1, s, strlen(s));
    (void)r;
}

void on_end_signal(int sig)
{
    for (int i = 0; i < swallowed_n; i++) {
        char num[24];
        int k = (int)sizeof(num) - 1;
        num[k] = '\0';
        const unsigned long calls = swallowed[i].calls;
        unsigned long v = calls;
        do {
            num[--k] = (char)('0' + v % 10);
            v /= 10;
        } while (v != 0 && k > 0);
        put("[placeholder] ");
        put(swallowed[i].name.load());
        put(": ");
        put(num + k);
        put(calls == 1 ? " call not carried out\r\n" : " calls not carried out\r\n");
    }
    raise(sig);
}

void watch_end_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_end_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // A signal the program was started to ignore stays ignored.
        if (sigaction(sig, NULL, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, NULL);
    }
}

} // namespace

// Counts a call of name (a text of static storage); true for its first call.
bool placeholder_first_call(const char *name)
{
    pthread_mutex_lock(&swallowed_mutex);
    int i = 0;
    const int n = swallowed_n;
    while (i < n && strcmp(swallowed[i].name, name) != 0)
        i++;
    bool first = i == n;
    if (first && n < (int)(sizeof(swallowed) / sizeof(swallowed[0]))) {
        if (n == 0) {
            atexit(print_swallowed);
            watch_end_signals();
        }
        swallowed[n].name = name;
        swallowed[n].calls = 0;
        swallowed_n = n + 1;
    }
    if (i < swallowed_n)
        swallowed[i].calls++;
    pthread_mutex_unlock(&swallowed_mutex);
    return first;
}
