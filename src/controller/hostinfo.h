// The host-information frame to the GNSS board: network settings and signal,
// batteries, data link, device type, serial number and program version, once
// a second; building it refreshes the matching status events.
#ifndef VINTO_HOSTINFO_H
#define VINTO_HOSTINFO_H

#include <stddef.h>
#include <stdint.h>

#define HOST_FRAME_LEN 123

#pragma pack(push, 1)
typedef struct HostToOem {
    char strApn_Gprs[12];
    char strIpAddr_Gprs[20];
    uint32_t Baud_Com1;
    uint16_t Port_Gprs;
    uint16_t Signal_Gprs;
    uint8_t State_Gprs;
    uint8_t BatElcQtyA;
    uint8_t BatElcQtyB;
    uint8_t DataLink;
    uint8_t bChargeMode;
    uint8_t bWifiEnable;
    uint8_t bt_strength;
    uint8_t CmdLen;
    uint8_t strCmdBuffer[32];
    char strDev_Type[10];
    char strDev_Sn[16];
    char DO20_Version[10];
} HostToOemInfo;
#pragma pack(pop)
static_assert(sizeof(HostToOemInfo) == 116, "host record");
static_assert(offsetof(HostToOemInfo, strIpAddr_Gprs) == 12, "host record");
static_assert(offsetof(HostToOemInfo, Baud_Com1) == 32, "host record");
static_assert(offsetof(HostToOemInfo, Port_Gprs) == 36, "host record");
static_assert(offsetof(HostToOemInfo, Signal_Gprs) == 38, "host record");
static_assert(offsetof(HostToOemInfo, State_Gprs) == 40, "host record");
static_assert(offsetof(HostToOemInfo, BatElcQtyA) == 41, "host record");
static_assert(offsetof(HostToOemInfo, BatElcQtyB) == 42, "host record");
static_assert(offsetof(HostToOemInfo, DataLink) == 43, "host record");
static_assert(offsetof(HostToOemInfo, bChargeMode) == 44, "host record");
static_assert(offsetof(HostToOemInfo, bWifiEnable) == 45, "host record");
static_assert(offsetof(HostToOemInfo, bt_strength) == 46, "host record");
static_assert(offsetof(HostToOemInfo, CmdLen) == 47, "host record");
static_assert(offsetof(HostToOemInfo, strCmdBuffer) == 48, "host record");
static_assert(offsetof(HostToOemInfo, strDev_Type) == 80, "host record");
static_assert(offsetof(HostToOemInfo, strDev_Sn) == 90, "host record");
static_assert(offsetof(HostToOemInfo, DO20_Version) == 106, "host record");

extern HostToOemInfo tmpHostInfo;
// The cellular signal of the latest frame (read under the frame's lock).
uint16_t HostInfo_Signal(void);
// The network status of the last frame as event 56 codes it (1, -1, -2, -3);
// the status snapshot reports the same value.
extern int8_t host_net_status;

// Fills tmpHostInfo, raises the events and builds the frame in outbuf (at
// least 123 bytes); 123.
int SendHostInfoToOEMBoard(char *outbuf);

// Where the status events and the "$$FF" frames go: the event sender and the
// board port by default, recorders in tests.
typedef struct {
    int (*send_event)(uint8_t event, int8_t status, uint8_t cnt);
    int (*write_board)(const uint8_t *p, unsigned n);
} HostInfoCalls;
extern HostInfoCalls hostinfo_calls;
void HostInfo_Calls_Default(void);

// "$$FF" frames to the board: "$$FF", command 0x18, length n, n data bytes,
// the XOR of command, length and data, CR LF. One frame of all len bytes
// (nothing and 0 above 255 bytes, else len), or frames of at most
// LEN_OF_FF bytes each (len).
#define LEN_OF_FF 55
int send_$$FF_to_oem_one_pack(unsigned char *tmpbuf, int len);
int send_$$FF_to_oem_multi_pack(unsigned char *tmpbuf, int len);

// Bluetooth strength reported while a controller is connected: the module
// does not report its own.
#define BT_STRENGTH_CONNECTED 4

// The data link: the configuration's DataLink is its one owner. Every writer
// inside the program goes through SetDataLink, which stores it and mirrors it
// into the controller link's code; GetDataLink reads the configuration.
void SetDataLink(uint8_t link);
uint8_t GetDataLink(void);

#endif
