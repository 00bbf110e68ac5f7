// Kernel device events (uevents): on the instrument a netlink socket of the
// kernel's broadcast, on a PC a source the tests feed.
#ifndef PLAT_UEVENT_H
#define PLAT_UEVENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Creates the event socket with a 16 MiB receive buffer; descriptor or -1 (errno set).
int plat_uevent_socket(void);
// Joins the kernel's event group (group 1) with port id 0, so the kernel
// gives the socket a port of its own; 0 or -1 (errno set).
int plat_uevent_bind(int sock);
// Receives one message of at most len bytes; its length, 0 or -1.
ssize_t plat_uevent_recv(int sock, void *buf, size_t len);
// The same, with the sender's port id in *sender (0: the kernel).
ssize_t plat_uevent_recvfrom(int sock, void *buf, size_t len, uint32_t *sender);

#endif
