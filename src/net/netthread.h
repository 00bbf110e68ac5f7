// Life of the network threads (NTRIP client, NTRIP server, cloud client, TCP
// server): one record per thread with a mutex that serialises its starts and
// stops, the thread handle and a stop request the thread's own loop watches.
// A thread is never cancelled: a stop asks it to end, then joins it.
#ifndef VINTO_NETTHREAD_H
#define VINTO_NETTHREAD_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#define NET_THREAD_STACK_SIZE (512 * 1024)

typedef struct tag_NetThread_s {
    pthread_mutex_t mut;       // held for one whole start or stop
    pthread_t th;              // valid while running is 1
    std::atomic<int> running;  // 1 from a successful start until the join
    std::atomic<int> stop;     // 1 asks the thread to end its loop
    std::atomic<int> finished; // 1 once the thread body has returned
    const char *name;
} NetThread, *pNetThread;

#define NET_THREAD_INIT(n) {PTHREAD_MUTEX_INITIALIZER, pthread_t(), {0}, {0}, {0}, n}

// Starts body(arg) with a 512 KB stack unless a thread is registered already.
// 1 started, 0 one runs already, -1 the thread could not be created.
int NetThread_Start(pNetThread t, void *(*body)(void *), void *arg);
// Asks the registered thread to end and joins it. Called from the thread
// itself it only sets the request (the owner joins later). 1 when a thread was
// joined, 0 when none was registered (or called from the thread itself).
int NetThread_Stop(pNetThread t);
int NetThread_Running(pNetThread t);
int NetThread_StopRequested(pNetThread t);
// The thread that runs the calling code's body, or NULL: bodies started through
// NetThread_Start find their own record here.
pNetThread NetThread_Self(void);
// Sleeps ms on the clock seam in steps of at most 10 ms; returns 1 as soon as
// a stop is requested for t (t may be NULL), else 0.
int NetThread_Sleep(pNetThread t, uint32_t ms);

#endif
