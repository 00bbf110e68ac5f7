// The TCP server of a TCP link in server mode: serves the link's fan-out ring
// to up to ten TCP clients with epoll, each client from its own position in
// the ring, and closes clients idle for 60 s. Nothing in the program starts it.
#ifndef VINTO_TCP_SERVER_H
#define VINTO_TCP_SERVER_H

#include <stdint.h>

#include "net/net_trans.h"

#define TCP_SERVER_LISTEN_SLOT MAX_EVENTS
#define TCP_SERVER_IDLE_S 60

void *TCPServer_Thread(void *arg);
// Start steps (ring reset, epoll, listening socket, wake-up descriptor): 0, or
// -1 with everything opened closed again.
int TCPServer_Init(pTCPServerEpollInfo info);
// One pass of the loop: idle check, wait up to timeout_ms for events, handle
// them. -1 when epoll fails.
int TCPServer_Pass(pTCPServerEpollInfo info, int timeout_ms);
// Closes every client, the listening socket and the epoll descriptor.
void TCPServer_Close(pTCPServerEpollInfo info);
// Clients connected now.
int TCPServer_Clients(pTCPServerEpollInfo info);
void DestroyTCPServerThread(uint8_t num);

void TCPServerEventSet(TcpEvent_S *ev, int fd, TcpEventHandler rd, TcpEventHandler wr, void *arg);
int TCPServerEventAdd(int epoll_fd, int events, TcpEvent_S *ev);
// The listening socket on port (any address, backlog 5) with slot ls set to
// accept into arg's link and registered for input: its descriptor, or -1.
int TCPServerInitListenSocket(int epoll_fd, uint16_t port, TcpEvent_S *ls, void *arg);
void TCPServerEventDel(int epoll_fd, TcpEvent_S *ev);

#endif
