// Wired interface settings (address, netmask, MAC, default gateway, name
// servers, DHCP), the modem's SGMII port and airplane mode.
//
// Every getter and setter works on one interface, NET_IFNAME. Addresses are
// four uint32 values, one octet each, most significant first; a MAC is six.
#ifndef VINTO_NETWORK_H
#define VINTO_NETWORK_H

#include <stdint.h>

#define NET_IFNAME "bridge0"
#define NET_RESOLV_CONF "/etc/resolv.conf"
#define NET_DEFAULT_IP "192.168.225.1"

typedef enum {
    DHCPC_INVALIDE = 0,
    DHCPC_START = 1,
    DHCPC_COMPLETE = 2,
} DHCPC_STATE;

// 0, or -1 for an octet above 255 or a failed ioctl.
int Network_SetIP(const uint32_t *ip);
int Network_SetNetMask(const uint32_t *mask);
// Replaces the default route by one through gate (0.0.0.0: no default route).
// -1 when the new route could not be added (the previous default route is
// then put back).
int Network_SetGateway(uint32_t *gate);
// Name server num (1 or 2) into the resolver file: 1 makes it the only line,
// 2 keeps the first line and adds this one.
int Network_SetNetDNS(uint32_t *dns, uint8_t num);
// One run of the DHCP client on the interface, then the settings read back.
int Network_UDHCPC(void);
// Stores the interface's address, MAC, netmask and default gateway in the
// configuration; a value that cannot be read is left as stored.
void Network_GetNetConfig(void);
int Network_GetIP(uint32_t *ip);
int Network_GetNetMask(uint32_t *mask);
int Network_GetMAC(uint32_t *mac);
// The default gateway of the routing table; -1 (nothing stored) when there is
// no default route.
int Network_GetGateway(uint32_t *gate);
int Network_SetMACAddr(const uint32_t *mac);
// Applies the stored MAC, then (without DHCP) the stored address, netmask and
// gateway. 1 when addresses come by DHCP, else 0.
int Network_SystemInit(void);
void Network_ClearNetConfig(void);
int Network_SGMII_Enable(void);

// Airplane mode of the modem on (OpenAirMode) or off (CloseAirMode); 0 or -1.
int OpenAirMode(void);
int CloseAirMode(void);

// Runs a program found on PATH with the given argument vector (argv[0] is its
// name), without a shell; its exit status, or -1 when it could not be started
// or was ended by a signal.
int Network_RunArgv(const char *const argv[]);
// Dotted text of four octets into out (16 bytes); false for an octet above 255.
bool Network_Dotted(const uint32_t *a, char *out);

#endif
