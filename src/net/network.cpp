// Wired interface settings and airplane mode. The settings are applied to the
// interface with ioctls and with the system's route and DHCP tools, each run
// with its own argument vector so that no setting passes through a shell.
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "net/network.h"

#include "core/sharememory.h"
#include "ql_modem.h"
#include "util/common.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

/* ---------------- helpers ---------------- */

int Network_RunArgv(const char *const argv[])
{
    int status = 0;
    int rc = SpawnWait(argv, &status);
    if (rc > 0)
        printf("%s: cannot be started (%s)\r\n", argv[0], strerror(rc));
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one. A positive rc is
    // printed as an errno value; any other non-zero rc gives -1 without a message.
    if (rc != 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool Network_Dotted(const uint32_t *a, char *out)
{
    if (a == NULL || a[0] > 255 || a[1] > 255 || a[2] > 255 || a[3] > 255)
        return false;
    snprintf(out, 16, "%u.%u.%u.%u", (unsigned)a[0], (unsigned)a[1], (unsigned)a[2], (unsigned)a[3]);
    return true;
}

static void to_sockaddr(const uint32_t *a, struct sockaddr *sa)
{
    struct sockaddr_in *in = (struct sockaddr_in *)sa;
    memset(in, 0, sizeof(*in));
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl((a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3]);
}

static void from_sockaddr(const struct sockaddr *sa, uint32_t *a)
{
    uint32_t v = ntohl(((const struct sockaddr_in *)sa)->sin_addr.s_addr);
    a[0] = v >> 24;
    a[1] = (v >> 16) & 0xFF;
    a[2] = (v >> 8) & 0xFF;
    a[3] = v & 0xFF;
}

static void ifreq_for(struct ifreq *ifr)
{
    memset(ifr, 0, sizeof(*ifr));
    // One byte less than the field is copied, so the zero from memset always ends the name.
    strncpy(ifr->ifr_name, NET_IFNAME, IFNAMSIZ - 1);
}

// One interface ioctl on a fresh datagram socket; 0 or -1 (errno kept).
static int if_ioctl(unsigned long req, struct ifreq *ifr)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int rc = ioctl(s, req, ifr);
    // Saved because close may change errno, which the callers print.
    int err = errno;
    close(s);
    errno = err;
    return rc < 0 ? -1 : 0;
}

/* ---------------- setters ---------------- */

int Network_SetIP(const uint32_t *ip)
{
    char text[16];
    // The text itself is not needed here; the call serves as the range check.
    if (!Network_Dotted(ip, text))
        return -1;
    struct ifreq ifr;
    ifreq_for(&ifr);
    to_sockaddr(ip, &ifr.ifr_addr);
    if (if_ioctl(SIOCSIFADDR, &ifr) != 0) {
        printf("Not setup interface\r\n: %s\r\n", strerror(errno));
        return -1;
    }
    // The address and the flags share one union inside ifreq, so the request is built afresh
    // before the flags are read.
    ifreq_for(&ifr);
    if (if_ioctl(SIOCGIFFLAGS, &ifr) != 0) {
        printf("SIOCSIFFLAGS: %s\r\n", strerror(errno));
        return -1;
    }
    // The current flags are read first and only added to, so the interface keeps its other flags.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (if_ioctl(SIOCSIFFLAGS, &ifr) != 0) {
        printf("SIOCSIFFLAGS: %s\r\n", strerror(errno));
        return -1;
    }
    return 0;
}

int Network_SetNetMask(const uint32_t *mask)
{
    char text[16];
    if (!Network_Dotted(mask, text))
        return -1;
    struct ifreq ifr;
    ifreq_for(&ifr);
    to_sockaddr(mask, &ifr.ifr_netmask);
    if (if_ioctl(SIOCSIFNETMASK, &ifr) != 0) {
        printf("sock_netmask ioctl error\r: %s\r\n", strerror(errno));
        return -1;
    }
    return 0;
}

static int route_add_default(const char *gw)
{
    const char *argv[] = {"route", "add", "default", "gw", gw, NULL};
    return Network_RunArgv(argv);
}

int Network_SetGateway(uint32_t *gate)
{
    char text[16];
    if (!Network_Dotted(gate, text))
        return -1;
    uint32_t old[4];
    char old_text[16] = "";
    // The old gateway is read before the route is deleted, because afterwards it could not be put
    // back. had_default is false when there is no default route or its gateway cannot be read, and
    // then nothing is deleted.
    bool had_default = Network_GetGateway(old) == 0 && Network_Dotted(old, old_text);
    if (had_default) {
        const char *del[] = {"route", "del", "default", NULL};
        if (Network_RunArgv(del) != 0)
            printf("route error: previous default route not removed\r\n");
    }
    // 0.0.0.0 stands for no gateway: the interface has no default route then.
    if (gate[0] == 0 && gate[1] == 0 && gate[2] == 0 && gate[3] == 0)
        return 0;
    if (route_add_default(text) == 0)
        return 0;
    printf("route error: default route through %s not added\r\n", text);
    // The result stays -1 even when the old route is back, because the requested gateway is not in
    // use.
    if (had_default && route_add_default(old_text) != 0)
        printf("route error: previous default route through %s not restored\r\n", old_text);
    return -1;
}

int Network_SetNetDNS(uint32_t *dns, uint8_t num)
{
    char text[16];
    if ((num != 1 && num != 2) || !Network_Dotted(dns, text))
        return -1;
    char first[512] = "";
    if (num == 2) {
        // The first line must be read before the file is opened for writing, which empties it. If
        // the file is missing, first stays empty and the new server becomes the only line.
        FILE *in = fopen(NET_RESOLV_CONF, "r");
        if (in != NULL) {
            if (fgets(first, sizeof(first), in) == NULL)
                first[0] = '\0';
            fclose(in);
        }
        size_t n = strlen(first);
        // A last line without a newline gets one, otherwise the new entry would be glued to it.
        // The size check keeps room for the terminator: a line of 510 characters still fits, one
        // of 511 does not.
        if (n > 0 && first[n - 1] != '\n' && n + 1 < sizeof(first)) {
            first[n] = '\n';
            first[n + 1] = '\0';
        }
    }
    FILE *fp = fopen(NET_RESOLV_CONF, "w");
    if (fp == NULL) {
        DEBUG_ERR("fopen resolv.config failed!");
        return -1;
    }
    fprintf(fp, "%snameserver %s\n", first, text);
    // Buffered text may reach the file only at fclose, so a write error can first show up here.
    int rc = fclose(fp) == 0 ? 0 : -1;
    return rc;
}

int Network_UDHCPC(void)
{
    char name[DEVICE_NAME_L + 1];
    memset(name, 0, sizeof(name));
    GetReceiverConfigParaFromShareMemory(ENTRY_DN, name);
    // A stored name may fill all DEVICE_NAME_L bytes, so the extra byte ends it.
    name[DEVICE_NAME_L] = '\0';
    char hostopt[DEVICE_NAME_L + 16];
    // The prefix takes 9 characters and the terminator 1, so the 16 spare bytes are enough for a
    // full-length name.
    snprintf(hostopt, sizeof(hostopt), "hostname:%s", name);
    const char *with_name[] = {"udhcpc", "-n", "-i", NET_IFNAME, "-x", hostopt, NULL};
    const char *without[] = {"udhcpc", "-n", "-i", NET_IFNAME, NULL};
    // Without a stored name the hostname option is left out. The -n option makes udhcpc exit when
    // it gets no lease, which lets the wait in Network_RunArgv end.
    int rc = Network_RunArgv(name[0] != '\0' ? with_name : without);
    if (rc != 0) {
        printf("udhcpc failed (%d): settings kept\r\n", rc);
        return -1;
    }
    // Runs only after success, so a failed request leaves the stored settings as they were.
    Network_GetNetConfig();
    return 0;
}

/* ---------------- getters ---------------- */

int Network_GetIP(uint32_t *ip)
{
    if (ip == NULL)
        return -1;
    struct ifreq ifr;
    ifreq_for(&ifr);
    ifr.ifr_addr.sa_family = AF_INET;
    if (if_ioctl(SIOCGIFADDR, &ifr) != 0) {
        DEBUG_ERR("ioctl failed........!");
        return -1;
    }
    from_sockaddr(&ifr.ifr_addr, ip);
    return 0;
}

int Network_GetNetMask(uint32_t *mask)
{
    if (mask == NULL)
        return -1;
    struct ifreq ifr;
    ifreq_for(&ifr);
    ifr.ifr_addr.sa_family = AF_INET;
    if (if_ioctl(SIOCGIFNETMASK, &ifr) != 0) {
        printf("mac ioctl error: %s\r\n", strerror(errno));
        return -1;
    }
    from_sockaddr(&ifr.ifr_netmask, mask);
    return 0;
}

int Network_GetMAC(uint32_t *mac)
{
    if (mac == NULL)
        return -1;
    struct ifreq ifr;
    ifreq_for(&ifr);
    if (if_ioctl(SIOCGIFHWADDR, &ifr) != 0) {
        printf("mac ioctl error: %s\r\n", strerror(errno));
        return -1;
    }
    // sa_data holds plain char, which may be signed; without the cast a byte such as 0xE0 could
    // become 0xFFFFFFE0.
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)ifr.ifr_hwaddr.sa_data[i];
    return 0;
}

// Four decimal octets of a dotted text; false for anything else.
static bool parse_dotted(const char *s, uint32_t *a)
{
    unsigned v[4];
    char tail = 0;
    if (sscanf(s, "%3u.%3u.%3u.%3u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        return false;
    for (int i = 0; i < 4; i++) {
        if (v[i] > 255)
            return false;
        // Octets are stored as they are checked, so a may be partly written when the result is
        // false.
        a[i] = v[i];
    }
    return true;
}

int Network_GetGateway(uint32_t *gate)
{
    if (gate == NULL)
        return -1;
    pid_t pid;
    const char *const argv[] = {"ip", "route", NULL};
    FILE *fp = SpawnOutput(argv, &pid);
    if (fp == NULL)
        return -1;
    char line[512];
    int rc = -1;
    while (fgets(line, sizeof(line), fp) != NULL) {
        const char *p = line + strspn(line, " \t");
        if (strncmp(p, "default", 7) != 0)
            continue;
        char word[64] = "";
        uint32_t a[4];
        if (sscanf(p, "%*s%*s%63s", word) == 1 && parse_dotted(word, a)) {
            memcpy(gate, a, sizeof(a));
            rc = 0;
        }
        // Only the first default route counts, whether or not it names a gateway.
        break;
    }
    SpawnOutputEnd(fp, pid);
    return rc;
}

void Network_GetNetConfig(void)
{
    // The arrays are not initialised, so each may be stored only after its getter has returned 0.
    uint32_t ip[IP_L], mask[IP_L], gate[IP_L], mac[MAC_MAX_L];
    if (Network_GetIP(ip) == 0)
        SetReceiverConfigParaToShareMemory(ENTRY_IP, ip);
    if (Network_GetMAC(mac) == 0)
        SetReceiverConfigParaToShareMemory(ENTRY_MAC, mac);
    if (Network_GetNetMask(mask) == 0)
        SetReceiverConfigParaToShareMemory(ENTRY_NETMASK, mask);
    if (Network_GetGateway(gate) == 0)
        SetReceiverConfigParaToShareMemory(ENTRY_GATEWAY, gate);
}

/* ---------------- functions without a caller in the program ---------------- */

int Network_SetMACAddr(const uint32_t *mac)
{
    if (mac == NULL)
        return -1;
    // Values up to 255 print as exactly two hex digits, so six pairs, five colons and the
    // terminator fill the 18 bytes.
    for (int i = 0; i < 6; i++)
        if (mac[i] > 255)
            return -1;
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", (unsigned)mac[0], (unsigned)mac[1],
             (unsigned)mac[2], (unsigned)mac[3], (unsigned)mac[4], (unsigned)mac[5]);
    const char *argv[] = {"ifconfig", NET_IFNAME, "hw", "ether", text, NULL};
    if (Network_RunArgv(argv) != 0) {
        printf("mac error\r\n");
        return -1;
    }
    return 0;
}

int Network_SystemInit(void)
{
    uint32_t mac[MAC_MAX_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_MAC, mac);
    // Done before the DHCP check, so the stored MAC is applied in both modes.
    Network_SetMACAddr(mac);
    uint8_t auto_ip = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_AUTO_IP, &auto_ip);
    if (auto_ip != 0)
        return 1;
    uint32_t ip[IP_L] = {0}, mask[IP_L] = {0}, gate[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_IP, ip);
    GetReceiverConfigParaFromShareMemory(ENTRY_NETMASK, mask);
    GetReceiverConfigParaFromShareMemory(ENTRY_GATEWAY, gate);
    // An address beginning with 0.0 counts as not set and is replaced by NET_DEFAULT_IP; netmask
    // and gateway have no such default.
    if (ip[0] == 0 && ip[1] == 0)
        parse_dotted(NET_DEFAULT_IP, ip);
    // The order matters: on Linux setting an address also resets the netmask, so the mask comes
    // second, and a gateway can be added only once its network is reachable through the interface.
    Network_SetIP(ip);
    Network_SetNetMask(mask);
    Network_SetGateway(gate);
    return 0;
}

void Network_ClearNetConfig(void)
{
    // Clears the stored values only; the interface keeps its current settings and the stored MAC
    // is not touched.
    uint32_t zero[IP_L] = {0, 0, 0, 0};
    SetReceiverConfigParaToShareMemory(ENTRY_IP, zero);
    SetReceiverConfigParaToShareMemory(ENTRY_NETMASK, zero);
    SetReceiverConfigParaToShareMemory(ENTRY_GATEWAY, zero);
}

int Network_SGMII_Enable(void)
{
    ql_sgmii_autoneg_set(0);
    ql_sgmii_speed_set(QL_SGMII_SPEED_100M);
    ql_sgmii_duplex_set(QL_SGMII_DUPLEX_FULL);
    if (ql_sgmii_enable() != 0)
        printf("Enable SGMII Module failure\r\n");
    // The same link settings are given once before the port is enabled and again after it. A
    // failed enable is printed and the function still returns 0.
    ql_sgmii_autoneg_set(0);
    ql_sgmii_speed_set(QL_SGMII_SPEED_100M);
    ql_sgmii_duplex_set(QL_SGMII_DUPLEX_FULL);
    return 0;
}

/* ---------------- airplane mode ---------------- */

static dm_client_handle_type h_dm;
// True once h_dm holds a usable client. The client is created on the first switch and kept for
// later ones; a failed creation leaves this false, so the next call tries again.
static bool dm_ready;

static int set_airplane(E_QL_MCM_DM_AIRPLANE_MODE_TYPE_T mode)
{
    if (!dm_ready) {
        if (QL_MCM_DM_Client_Init(&h_dm) != 0) {
            printf("device management client not created\r\n");
            return -1;
        }
        dm_ready = true;
    }
    if (QL_MCM_DM_SetAirplaneMode(h_dm, mode) != 0) {
        printf("airplane mode not changed\r\n");
        return -1;
    }
    return 0;
}

int OpenAirMode(void)
{
    return set_airplane(E_QL_MCM_DM_AIRPLANE_MODE_ON);
}

int CloseAirMode(void)
{
    return set_airplane(E_QL_MCM_DM_AIRPLANE_MODE_OFF);
}
