/*
 * Hands the bytes of a send ring to connected TCP clients from one epoll loop. Each client keeps
 * its own ring index and a running total of bytes sent; when that total differs from the ring's
 * Written, the client is also watched for output. TCPServer_Thread runs TCPServer_Init, then
 * TCPServer_Pass until asked to stop, then TCPServer_Close. A pass finds the slot through the
 * epoll data pointer and calls its accept, receive or send handler. The ring and the wake-up
 * descriptor are shared with other threads under the ring's mutex; the loop uses the event slots
 * without a lock.
 */
#include "net/tcp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/netthread.h"
#include "net/netmanage.h"
#include "plat_clock.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

#define NOTIFY_TAG (MAX_EVENTS + 1)

static long now_s(void)
{
    return (long)(plat_monotonic_ms() / 1000);
}

// Only fills the slot. Status 0 makes the next TCPServerEventAdd register the descriptor as new,
// and the idle time starts from now.
void TCPServerEventSet(TcpEvent_S *ev, int fd, TcpEventHandler rd, TcpEventHandler wr, void *arg)
{
    ev->fd = fd;
    ev->call_back1 = rd;
    ev->call_back2 = wr;
    ev->events = 0;
    ev->arg = arg;
    ev->status = 0;
    ev->last_active = now_s();
}

int TCPServerEventAdd(int epoll_fd, int events, TcpEvent_S *ev)
{
    struct epoll_event e;
    memset(&e, 0, sizeof(e));
    e.events = (uint32_t)events;
    e.data.ptr = ev;
    // The status remembers whether epoll already knows the descriptor: MOD on an unknown one and
    // ADD on a known one both fail. On failure the slot keeps its former status and mask.
    int op = ev->status == 1 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epoll_fd, op, ev->fd, &e) < 0) {
        if (debug >= DEBUG_LEVEL_ERR)
            printf("Event Add failed[fd=%d]\n", ev->fd);
        return -1;
    }
    ev->status = 1;
    ev->events = events;
    return 0;
}

void TCPServerEventDel(int epoll_fd, TcpEvent_S *ev)
{
    if (ev->status != 1)
        return;
    // Runs before the descriptor is closed, while its number still names this socket.
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, ev->fd, NULL);
    ev->status = 0;
    ev->events = 0;
}

// Leaves fd at -1 and status at 0, which marks the slot free for the next accept and makes a
// second call harmless.
static void close_client(int epoll_fd, TcpEvent_S *ev)
{
    TCPServerEventDel(epoll_fd, ev);
    if (ev->fd >= 0)
        close(ev->fd);
    ev->fd = -1;
    ev->status = 0;
}

// Bytes of the ring this client has not been given yet.
static int pending(TcpEvent_S *ev)
{
    pNetTransInfo t = ev->pTCPServerTrans;
    pthread_mutex_lock(&t->mut_NetTransInfo);
    // The result is a yes or no, not a count. Totals are compared because the indexes are also
    // equal when the writer is exactly one lap ahead.
    int p = t->Written != ev->sent_total;
    pthread_mutex_unlock(&t->mut_NetTransInfo);
    return p;
}

// Input always; output only while the ring holds bytes for this client.
static void watch(int epoll_fd, TcpEvent_S *ev, int want_out)
{
    // A socket with room in its buffer is reported writable at once, so asking for output with
    // nothing to send would keep epoll_wait from ever sleeping.
    int events = (int)EPOLLIN | (want_out ? (int)EPOLLOUT : 0);
    if (ev->status != 1 || ev->events != events)
        TCPServerEventAdd(epoll_fd, events, ev);
}

// Sends one contiguous piece of the ring per event. The mutex is held over the send so that the
// writer cannot overwrite the bytes being copied; the send must therefore not block.
static void TCPServerSendData(int fd, int events, TcpEvent_S *ev, int *epoll_fd)
{
    (void)events;
    pNetTransInfo t = ev->pTCPServerTrans;
    int closed = 0;
    pthread_mutex_lock(&t->mut_NetTransInfo);
    if (t->Written - ev->sent_total >= NET_SENDBUFFER_SIZE) {
        // The writer went round the ring past this client: what it had not
        // been sent is gone. It goes on at the next whole message.
        printf("tcp server: client fd %d fell behind, %llu bytes lost\r\n", fd,
               (unsigned long long)(t->Written - ev->sent_total));
        ev->send_index = t->WriteIndex;
        ev->sent_total = t->Written;
    }
    // A piece ends at the write index or at the end of the array. With the client 10 bytes before
    // the array's end and WriteIndex at 5, this event sends up to 10 bytes, the index wraps to 0,
    // and a later event sends the other 5.
    uint32_t end = ev->send_index < t->WriteIndex ? t->WriteIndex : NET_SENDBUFFER_SIZE;
    if (ev->sent_total != t->Written && end > ev->send_index) {
        ssize_t w = send(fd, t->SendBuffer + ev->send_index, end - ev->send_index, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            // The index and the total advance by what the kernel took, so after a short send the
            // next event goes on at the first unsent byte.
            ev->send_index = (ev->send_index + (uint32_t)w) % NET_SENDBUFFER_SIZE;
            ev->sent_total += (uint64_t)w;
            ev->send_len = (int)w;
        } else if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (debug >= DEBUG_LEVEL_ERR)
                printf("send[fd=%d] error[%d]\n", fd, errno);
            closed = 1;
        }
    }
    pthread_mutex_unlock(&t->mut_NetTransInfo);
    // Done after the unlock because pending() takes the same mutex.
    if (closed)
        close_client(*epoll_fd, ev);
    else
        watch(*epoll_fd, ev, pending(ev));
}

static void TCPServerRecvData(int fd, int events, TcpEvent_S *ev, int *epoll_fd)
{
    (void)events;
    // One byte of the buffer is kept back for the terminating zero written below.
    ssize_t n = recv(fd, ev->recv_buff, sizeof(ev->recv_buff) - 1, MSG_DONTWAIT);
    if (n == 0) {
        if (debug >= DEBUG_LEVEL_DEBUG)
            printf("[fd=%d] closed gracefully.\n", fd);
        close_client(*epoll_fd, ev);
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        if (debug >= DEBUG_LEVEL_ERR)
            printf("recv[fd=%d] error[%d]:%s\n", fd, errno, strerror(errno));
        close_client(*epoll_fd, ev);
        return;
    }
    ev->recv_len = (int)n;
    ev->recv_buff[n] = 0;
    // Received bytes are what renews the idle time; sending to the client does not.
    ev->last_active = now_s();
    if (debug >= DEBUG_LEVEL_DEBUG)
        printf("C[%d]:%s\n", fd, ev->recv_buff);
}

// Accepts until the queue is empty. The listening socket is level-triggered, so a connection left
// behind by an early return is reported again on the next pass.
static void TCPServerAcceptConn(int fd, int events, TcpEvent_S *ev, int *epoll_fd)
{
    (void)events;
    pTCPServerEpollInfo info = (pTCPServerEpollInfo)ev->arg;
    for (;;) {
        struct sockaddr_in a;
        socklen_t l = sizeof(a);
        int c = accept4(fd, (struct sockaddr *)&a, &l, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && debug >= DEBUG_LEVEL_ERR)
                printf("%s: bad accept\n", __FUNCTION__);
            return;
        }
        // The search stops before MAX_EVENTS, the index of the listening socket's own slot. With
        // all client slots taken the new connection is accepted and closed at once, which also
        // takes it off the queue.
        int i = 0;
        while (i < MAX_EVENTS && info->g_Events[i].status != 0)
            i++;
        if (i == MAX_EVENTS) {
            printf("%s:max connection limit[%d].\n", __FUNCTION__, MAX_EVENTS);
            close(c);
            continue;
        }
        TcpEvent_S *cl = &info->g_Events[i];
        TCPServerEventSet(cl, c, TCPServerRecvData, TCPServerSendData, cl);
        cl->pTCPServerTrans = &info->TCPServerTrans;
        // A new client gets what the board sends from now on.
        pthread_mutex_lock(&info->TCPServerTrans.mut_NetTransInfo);
        // Index and total are read under one lock because they must describe the same position in
        // the ring.
        cl->send_index = info->TCPServerTrans.WriteIndex;
        cl->sent_total = info->TCPServerTrans.Written;
        pthread_mutex_unlock(&info->TCPServerTrans.mut_NetTransInfo);
        if (TCPServerEventAdd(*epoll_fd, EPOLLIN, cl) != 0) {
            close(c);
            // The failed registration left status at 0, so the slot is free again.
            cl->fd = -1;
            continue;
        }
        if (debug >= DEBUG_LEVEL_DEBUG)
            printf("new conn[%s:%d][time:%ld]\n", inet_ntoa(a.sin_addr), ntohs(a.sin_port), cl->last_active);
    }
}

int TCPServerInitListenSocket(int epoll_fd, uint16_t port, TcpEvent_S *ls, void *arg)
{
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Linger on with time 0 makes close() drop unsent data and reset the connection instead of
    // closing it in the background. On Linux accepted sockets inherit this from the listening
    // socket.
    struct linger lg = {1, 0};
    int one = 1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (lfd < 0 || setsockopt(lfd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0 ||
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        bind(lfd, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(lfd, 5) != 0) {
        printf("tcp server: cannot listen on port %u: %s\n", port, strerror(errno));
        if (lfd >= 0)
            close(lfd);
        return -1;
    }
    TCPServerEventSet(ls, lfd, TCPServerAcceptConn, NULL, arg);
    TCPServerEventAdd(epoll_fd, EPOLLIN, ls);
    return lfd;
}

// Any link other than the second counts as the first.
static int link_of(pTCPServerEpollInfo info)
{
    return info == &TCPServerInfo[1] ? 1 : 0;
}

int TCPServer_Init(pTCPServerEpollInfo info)
{
    pthread_mutex_lock(&info->TCPServerTrans.mut_NetTransInfo);
    memset(info->TCPServerTrans.SendBuffer, 0, sizeof(info->TCPServerTrans.SendBuffer));
    // Written is not reset. Clients copy it when they are accepted, so only the difference from
    // their own total matters.
    info->TCPServerTrans.WriteIndex = info->TCPServerTrans.ReadIndex = 0;
    info->TCPServerTrans.Available = 1;
    pthread_mutex_unlock(&info->TCPServerTrans.mut_NetTransInfo);
    // The loop includes index MAX_EVENTS, the listening slot. The fd must be set after the memset,
    // since 0 is a valid descriptor number.
    for (int i = 0; i <= MAX_EVENTS; i++) {
        memset(&info->g_Events[i], 0, sizeof(info->g_Events[i]));
        info->g_Events[i].fd = -1;
        info->g_Events[i].pTCPServerTrans = &info->TCPServerTrans;
    }
    info->g_epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (info->g_epollFd < 0) {
        printf("create epoll failed.%d\n", info->g_epollFd);
        return -1;
    }
    if (TCPServerInitListenSocket(info->g_epollFd, (uint16_t)info->port, &info->g_Events[TCP_SERVER_LISTEN_SLOT],
                                  info) < 0) {
        close(info->g_epollFd);
        info->g_epollFd = -1;
        return -1;
    }
    // The server also runs without this descriptor; a stop request is then seen when the wait in
    // TCPServer_Pass times out.
    int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct epoll_event e;
    memset(&e, 0, sizeof(e));
    e.events = EPOLLIN;
    e.data.ptr = NULL; // the wake-up descriptor
    if (efd >= 0 && epoll_ctl(info->g_epollFd, EPOLL_CTL_ADD, efd, &e) == 0) {
        pthread_mutex_lock(&info->TCPServerTrans.mut_NetTransInfo);
        TCPServerNotifyFd[link_of(info)] = efd;
        pthread_mutex_unlock(&info->TCPServerTrans.mut_NetTransInfo);
    } else if (efd >= 0) {
        close(efd);
    }
    printf("server running:port[%u]\n", info->port);
    return 0;
}

int TCPServer_Pass(pTCPServerEpollInfo info, int timeout_ms)
{
    long now = now_s();
    for (int i = 0; i < MAX_EVENTS; i++) {
        TcpEvent_S *ev = &info->g_Events[i];
        if (ev->status != 1)
            continue;
        if (now - ev->last_active >= TCP_SERVER_IDLE_S) {
            if (debug >= DEBUG_LEVEL_DEBUG)
                printf("[fd=%d] timeout[%ld--%ld].\n", ev->fd, ev->last_active, now);
            close_client(info->g_epollFd, ev);
            continue;
        }
        // Bytes written to the ring since the last pass turn output on here, before the wait.
        watch(info->g_epollFd, ev, pending(ev));
    }
    struct epoll_event events[MAX_EVENTS];
    // On a virtual clock the wait returns at once and the time is spent in plat_sleep_ms below, so
    // the program clock moves on instead of the real one.
    int n = epoll_wait(info->g_epollFd, events, MAX_EVENTS, plat_clock_is_virtual() ? 0 : timeout_ms);
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        printf("epoll_wait error, exit\n");
        return -1;
    }
    if (n == 0 && plat_clock_is_virtual())
        plat_sleep_ms((uint32_t)timeout_ms);
    for (int k = 0; k < n; k++) {
        TcpEvent_S *ev = (TcpEvent_S *)events[k].data.ptr;
        if (ev == NULL) {
            uint64_t v;
            int efd = TCPServerNotifyFd[link_of(info)];
            // Reading resets the eventfd counter; otherwise it would stay readable and end every
            // later wait at once.
            if (efd >= 0 && read(efd, &v, sizeof(v)) < 0) {
            }
            continue;
        }
        // Hang-up and error go to the input handler, whose recv reports the cause and closes the
        // client. A slot closed earlier in this batch has events 0 and is skipped.
        if ((events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (ev->events & EPOLLIN) && ev->call_back1)
            ev->call_back1(ev->fd, (int)events[k].events, ev, &info->g_epollFd);
        // The status is tested again because the input handler may just have closed this client.
        if ((events[k].events & EPOLLOUT) && (ev->events & EPOLLOUT) && ev->status == 1 && ev->call_back2)
            ev->call_back2(ev->fd, (int)events[k].events, ev, &info->g_epollFd);
    }
    return 0;
}

void TCPServer_Close(pTCPServerEpollInfo info)
{
    pthread_mutex_lock(&info->TCPServerTrans.mut_NetTransInfo);
    // Taken out under the mutex before it is closed, so DestroyTCPServerThread cannot write to a
    // descriptor whose number has been reused.
    int efd = TCPServerNotifyFd[link_of(info)].exchange(-1);
    pthread_mutex_unlock(&info->TCPServerTrans.mut_NetTransInfo);
    if (efd >= 0)
        close(efd);
    for (int i = 0; i <= MAX_EVENTS; i++)
        if (info->g_Events[i].fd >= 0 && (info->g_Events[i].status == 1 || i == TCP_SERVER_LISTEN_SLOT))
            close_client(info->g_epollFd, &info->g_Events[i]);
    if (info->g_epollFd >= 0)
        close(info->g_epollFd);
    info->g_epollFd = -1;
}

int TCPServer_Clients(pTCPServerEpollInfo info)
{
    int n = 0;
    for (int i = 0; i < MAX_EVENTS; i++)
        n += info->g_Events[i].status == 1;
    return n;
}

void *TCPServer_Thread(void *arg)
{
    pTCPServerEpollInfo info = (pTCPServerEpollInfo)arg;
    pNetThread self = NetThread_Self();
    if (TCPServer_Init(info) != 0)
        return NULL;
    while (!NetThread_StopRequested(self))
        if (TCPServer_Pass(info, 1000) != 0)
            break;
    TCPServer_Close(info);
    return NULL;
}

// The stop flag is set before the wake-up, so the loop finds it as soon as its wait ends.
// NetThread_Stop is called with the mutex free because the ending thread needs it in
// TCPServer_Close. The ring is cleared only after that call.
void DestroyTCPServerThread(uint8_t num)
{
    if (num != 1 && num != 2) {
        printf("TCP-Server number %d  error!\n", num);
        return;
    }
    pNetThread t = &TCPServerThread[num - 1];
    t->stop = 1;
    pNetTransInfo r = &TCPServerInfo[num - 1].TCPServerTrans;
    pthread_mutex_lock(&r->mut_NetTransInfo);
    int efd = TCPServerNotifyFd[num - 1];
    if (efd >= 0) {
        uint64_t one = 1;
        if (write(efd, &one, sizeof(one)) < 0) {
        }
    }
    pthread_mutex_unlock(&r->mut_NetTransInfo);
    if (NetThread_Stop(t))
        printf("TCPServer-%d_Thread stopped\n", num);
    pthread_mutex_lock(&r->mut_NetTransInfo);
    memset(r->SendBuffer, 0, sizeof(r->SendBuffer));
    r->WriteIndex = r->ReadIndex = 0;
    r->Available = 0;
    pthread_mutex_unlock(&r->mut_NetTransInfo);
}
