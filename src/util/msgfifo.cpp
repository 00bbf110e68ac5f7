// Thread-safe FIFO of allocated messages (one consumer, any number of
// producers), and the monotonic timed wait every waiting thread uses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "util/common.h"

// Passes messages between threads through a linked queue guarded by one mutex and one condition
// variable. The send functions copy the payload into a new element, which put_msg_to_buffer links
// in at the tail; the getters unlink the first element and hand it to the caller, who releases it
// with free_tmsg_element. msg_buffer_init must come first: it fills in the function pointers and
// ties not_empty to CLOCK_MONOTONIC. Cond_WaitMs reads its deadline from that same clock, so
// setting the wall clock does not stretch or shorten a wait.
void Cond_InitMonotonic(pthread_cond_t *c)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
}

// The caller must hold m, and c must come from Cond_InitMonotonic. Returns 0 when woken and
// ETIMEDOUT when the time is up. A wake-up can be spurious, so the caller has to test its
// condition again.
int Cond_WaitMs(pthread_cond_t *c, pthread_mutex_t *m, int ms)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (ms < 0)
        ms = 0;
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    // tv_nsec must stay below one second or the wait is rejected. With 1500 ms from a tv_nsec of
    // 700000000 the sum is 1200000000, which becomes one more second and 200000000.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(c, m, &ts);
}

// The caller holds the mutex and has checked that num is at least 1. Removing the sole element
// must also reset last.
static tmsg_element *take_first(tmsg_buffer *buf)
{
    tmsg_element *elm = buf->first;
    if (buf->num == 1) {
        buf->first = NULL;
        buf->last = NULL;
        buf->num = 0;
    } else {
        buf->first = elm->next;
        buf->num--;
    }
    return elm;
}

// The queue takes over elm, so the sender must not use or free it afterwards. NULL arguments are
// reported and nothing is queued.
void put_msg_to_buffer(tmsg_buffer *buf, tmsg_element *elm)
{
    if (buf == NULL || elm == NULL) {
        printf("[ERROR]  buf or elm is NULL  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return;
    }
    elm->next = NULL;
    pthread_mutex_lock(&buf->mutex);
    if (buf->num == 0) {
        buf->first = elm;
        buf->last = elm;
        buf->num = 1;
        // The consumer sleeps only while the queue is empty, so a signal for the first element is
        // enough.
        pthread_cond_signal(&buf->not_empty);
    } else {
        buf->last->next = elm;
        buf->last = elm;
        buf->num++;
    }
    pthread_mutex_unlock(&buf->mutex);
}

tmsg_element *get_msg_from_buffer(tmsg_buffer *buf, int block)
{
    (void)block;
    if (buf == NULL) {
        printf("[ERROR]  buf is NULL  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    pthread_mutex_lock(&buf->mutex);
    // A loop, because the wait can return without a signal.
    while (buf->num == 0)
        pthread_cond_wait(&buf->not_empty, &buf->mutex);
    tmsg_element *elm = take_first(buf);
    pthread_mutex_unlock(&buf->mutex);
    return elm;
}

// Here block is the longest wait in milliseconds; 0 or less just looks at the queue. It waits at
// most once, so NULL means no message yet and may come before the full time has passed.
tmsg_element *get_msg_from_buffer_timeout(tmsg_buffer *buf, int block)
{
    if (buf == NULL) {
        printf("[ERROR]  buf is NULL  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    tmsg_element *elm = NULL;
    pthread_mutex_lock(&buf->mutex);
    if (buf->num == 0)
        Cond_WaitMs(&buf->not_empty, &buf->mutex, block < 0 ? 0 : block);
    if (buf->num > 0)
        elm = take_first(buf);
    pthread_mutex_unlock(&buf->mutex);
    return elm;
}

// Drops everything but the newest message. The returned element is still linked in the queue and
// owned by it, so the caller must not free it.
tmsg_element *clear_msg_buffer(tmsg_buffer *buf)
{
    if (buf == NULL) {
        printf("[ERROR]  buf is NULL  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    tmsg_element *kept = NULL;
    pthread_mutex_lock(&buf->mutex);
    if (buf->num > 0) {
        tmsg_element *elm = buf->first;
        while (elm != buf->last) {
            // Read the link before the element that holds it is freed.
            tmsg_element *next = elm->next;
            free_tmsg_element(elm);
            elm = next;
        }
        buf->first = buf->last;
        buf->num = 1;
        kept = buf->last;
    }
    pthread_mutex_unlock(&buf->mutex);
    return kept;
}

// Builds an element with its own copy of str, so the caller may reuse its memory at once. Failures
// are only printed; the sender gets no result.
static void send_common(tmsg_buffer *buf, int msg, int ext, int sub0, int sub1, char *str, int len)
{
    tmsg_element *elm = (tmsg_element *)calloc(1, sizeof(tmsg_element));
    if (elm == NULL) {
        printf("[ERROR]  new msg element failed!!  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return;
    }
    if (len > MSG_BUFFER_MAX_DATA) {
        printf("[WARNING]  Data is truncated,which must less than %d!  [line:%d] [%s]\n",
               MSG_BUFFER_MAX_DATA, __LINE__, __FUNCTION__);
        len = MSG_BUFFER_MAX_DATA;
    }
    if (len < 0) {
        printf("[ERROR]  negative data length %d refused  [line:%d] [%s]\n", len, __LINE__,
               __FUNCTION__);
        free(elm);
        return;
    }
    elm->msg = msg;
    elm->ext = ext;
    elm->sub0 = sub0;
    elm->sub1 = sub1;
    // A message without payload carries no length either.
    elm->dt_len = str != NULL ? len : 0;
    if (str != NULL && len > 0) {
        elm->dt = (char *)malloc((size_t)len);
        if (elm->dt == NULL) {
            printf("[ERROR]  new element->dt failed!!  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
            free(elm);
            return;
        }
        memcpy(elm->dt, str, (size_t)len);
    }
    put_msg_to_buffer(buf, elm);
}

void send_msg_to_buffer(tmsg_buffer *buf, int msg, int ext, char *str, int len)
{
    send_common(buf, msg, ext, 0, 0, str, len);
}

void send_msg_to_buffer_ex(tmsg_buffer *buf, int msg, int ext, int sub0, int sub1, char *str, int len)
{
    send_common(buf, msg, ext, sub0, sub1, str, len);
}

// Takes no lock, so no other thread may still be using the buffer. clear_msg_buffer leaves one
// element, which is freed separately.
void dispose_msg_buffer(tmsg_buffer *buf)
{
    if (buf == NULL)
        return;
    if (buf->num > 1)
        clear_msg_buffer(buf);
    if (buf->num == 1) {
        free_tmsg_element(buf->first);
        buf->first = buf->last = NULL;
        buf->num = 0;
    }
    pthread_mutex_destroy(&buf->mutex);
    pthread_cond_destroy(&buf->not_empty);
    free(buf);
}

// The count may be out of date as soon as the mutex is released.
int get_msg_num(tmsg_buffer *buf)
{
    if (buf == NULL)
        return 0;
    pthread_mutex_lock(&buf->mutex);
    int num = buf->num;
    pthread_mutex_unlock(&buf->mutex);
    return num;
}

// The copy also takes over the next pointer, which put_msg_to_buffer resets when the copy is
// queued.
tmsg_element *dup_msg_element(tmsg_element *elm)
{
    if (elm == NULL) {
        printf("[ERROR]  msg element is NULL!!  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    tmsg_element *copy = (tmsg_element *)malloc(sizeof(tmsg_element));
    if (copy == NULL) {
        printf("[ERROR]  create msg element is failed!!  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    *copy = *elm;
    // Each copy owns its payload, so both can be freed.
    if (elm->dt != NULL && elm->dt_len > 0) {
        copy->dt = (char *)malloc((size_t)elm->dt_len);
        if (copy->dt == NULL) {
            printf("[ERROR]  create msg element is failed!!  [line:%d] [%s]\n", __LINE__,
                   __FUNCTION__);
            free(copy);
            return NULL;
        }
        memcpy(copy->dt, elm->dt, (size_t)elm->dt_len);
    } else {
        copy->dt = NULL;
    }
    return copy;
}

void free_tmsg_element(tmsg_element *msg_element)
{
    if (msg_element == NULL)
        return;
    free(msg_element->dt);
    free(msg_element);
}

tmsg_buffer *msg_buffer_init(void)
{
    // The zeroed memory is already a valid empty queue: no first or last element and num 0.
    tmsg_buffer *buf = (tmsg_buffer *)calloc(1, sizeof(tmsg_buffer));
    if (buf == NULL) {
        printf("[ERROR]  init msg buffer failed!!  [line:%d] [%s]\n", __LINE__, __FUNCTION__);
        return NULL;
    }
    pthread_mutex_init(&buf->mutex, NULL);
    Cond_InitMonotonic(&buf->not_empty);
    buf->put = put_msg_to_buffer;
    buf->get = get_msg_from_buffer;
    buf->get_timeout = get_msg_from_buffer_timeout;
    buf->clear = clear_msg_buffer;
    buf->sendmsg = send_msg_to_buffer;
    buf->sendmsgex = send_msg_to_buffer_ex;
    buf->dispose = dispose_msg_buffer;
    buf->getnum = get_msg_num;
    return buf;
}
