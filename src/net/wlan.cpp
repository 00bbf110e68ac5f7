// WiFi switching: the access point (hostapd and udhcpd) and the station
// (wpa_supplicant) on wlan0. Names and passphrases are checked before anything
// starts and are written into the daemons' files directly, line by line, never
// through a shell or a line editor.
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/wlan.h"

#include "core/device.h"
#include "core/sharememory.h"
#include "net/network.h"
#include "plat_clock.h"
#include "ql_modem.h"
#include "util/common.h"
#include "util/debug.h"

// Brings wlan0 up or down as an access point or a station according to the stored WiFi settings.
// Wlan_WorkHandle compares the wanted switch with wlan_state and calls the matching start or stop
// routine. A start routine reads the settings itself, checks them, runs the init script through
// wlan_switch, rewrites fixed lines of the daemon files with wlan_replace_line and launches the
// daemons. That order matters, because a daemon is launched only after its file has been edited.
// The modem library calls and the hardware address query stand apart from this path and leave
// wlan_state alone.
static const debug_level debug = DEBUG_LEVEL_ERR;

// Written only by Wlan_WorkHandle; calling the start and stop routines directly does not change
// it.
int wlan_state;

/* ---------------- checks and file edits ---------------- */

static bool printable_no_quotes(const char *s, size_t min, size_t max)
{
    // Needs a terminated string, so callers put a NUL at the end of stored fields before checking
    // them.
    size_t n = strlen(s);
    if (n < min || n > max)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        // Space is accepted. Bytes from 0x80 up are refused too, so a name with UTF-8 accented
        // letters fails.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == '`')
            return false;
    }
    return true;
}

bool wlan_ssid_ok(const char *s)
{
    return s != NULL && printable_no_quotes(s, 1, WLAN_SSID_LEN);
}

bool wlan_passphrase_ok(const char *s)
{
    return s != NULL && printable_no_quotes(s, WLAN_WPA_MIN, WLAN_WPA_MAX);
}

// Reads the whole file into memory, changes one line and writes a sibling file that is renamed
// over the original, so a failed write leaves the original as it was.
int wlan_replace_line(const char *path, int n, const char *text)
{
    // A line break inside the text would add a line and shift the ones after it, and later edits
    // find their lines by fixed number.
    if (path == NULL || text == NULL || n < 1 || strpbrk(text, "\r\n") != NULL)
        return -1;
    FILE *in = fopen(path, "r");
    if (in == NULL) {
        printf("%s: cannot be read\r\n", path);
        return -1;
    }
    struct stat st;
    // The permission bits are taken from the old file because the rename puts a new file in its
    // place; 0644 is the fallback when they cannot be read.
    mode_t mode = fstat(fileno(in), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::vector<std::string> lines;
    std::string cur;
    int c;
    while ((c = fgetc(in)) != EOF) {
        cur.push_back((char)c);
        // Each stored line keeps its newline, so untouched lines are written back byte for byte.
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        }
    }
    // Keeps a last line that has no newline at its end.
    if (!cur.empty())
        lines.push_back(cur);
    fclose(in);
    if ((int)lines.size() < n) {
        printf("%s: no line %d to replace\r\n", path, n);
        return -1;
    }
    lines[(size_t)n - 1] = std::string(text) + "\n";

    std::string tmp = std::string(path) + ".new";
    FILE *out = fopen(tmp.c_str(), "w");
    if (out == NULL) {
        printf("%s: cannot be written\r\n", tmp.c_str());
        return -1;
    }
    bool ok = true;
    for (const std::string &l : lines)
        ok = ok && fwrite(l.data(), 1, l.size(), out) == l.size();
    // The call stands before "&& ok" so that it runs even after an earlier failure; for fclose
    // below, this means the file is closed in every case.
    ok = fflush(out) == 0 && ok;
    ok = fchmod(fileno(out), mode) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    // The rename is tried only when every write step succeeded; otherwise the partial copy is
    // removed.
    if (!ok || rename(tmp.c_str(), path) != 0) {
        printf("%s: not replaced\r\n", path);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

/* ---------------- switching ---------------- */

static bool wlan_present(int *err)
{
    *err = 0;
    // The error text for a missing interface can contain its name too, so it is discarded and a
    // match in the output means the interface was listed.
    const char *const argv[] = {"/bin/sh", "-c", "ifconfig " WLAN_IFNAME " 2>/dev/null", NULL};
    pid_t pid;
    FILE *fp = SpawnOutput(argv, &pid);
    if (fp == NULL) {
        *err = -1;
        // The caller tells "could not check" from "not there" by err, since both return false.
        return false;
    }
    char line[256];
    bool found = false;
    while (fgets(line, sizeof(line), fp) != NULL)
        if (strstr(line, WLAN_IFNAME) != NULL)
            found = true;
    SpawnOutputEnd(fp, pid);
    return found;
}

// Any mode other than WLAN_AP selects the station script. The result reports whether the interface
// exists, not whether the switch worked: after a stop, 0 is the wanted outcome.
int wlan_switch(uint8_t sw, uint8_t mode)
{
    const char *script = mode == WLAN_AP ? (sw ? "/etc/init.d/wlan_ap start" : "/etc/init.d/wlan_ap stop")
                                         : (sw ? "/etc/init.d/wlan_sta start" : "/etc/init.d/wlan_sta stop");
    SystemCallExe(script);
    // Gives the script a second to take effect before the interface is looked up.
    plat_sleep_ms(1000);
    int err = 0;
    bool present = wlan_present(&err);
    if (err < 0)
        return -1;
    if (sw) {
        if (present)
            DEBUG_DEBUG("wlan start success!\n");
        else
            DEBUG_ERR("wlan start failed!\n");
    } else if (!present) {
        // wlan_ap_start launches these two daemons itself, so they are ended here once the
        // interface is gone.
        if (mode == WLAN_AP) {
            SystemCallExe("killall hostapd");
            plat_sleep_ms(10);
            SystemCallExe("killall udhcpd");
        }
        DEBUG_DEBUG("wlan stop success!\n");
    } else {
        DEBUG_ERR("wlan stop failed!\n");
    }
    return present ? 1 : 0;
}

// The access point's name: the family's prefix and the serial number.
static void ap_name(char *out, size_t cap)
{
    // One byte beyond the longest serial number, zeroed so that the text stays terminated.
    char sn[SN_MAX_L + 1];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    const char *prefix = NULL;
    switch (DevTypeNum) {
    case TOVIK_DEV:
        prefix = "TOVIK-";
        break;
    case MARLO_DEV:
        prefix = "MARLO-";
        break;
    case OMRIK_DEV:
        prefix = "OMRIK-";
        break;
    case SEPPA_DEV:
        prefix = "SEPPA-";
        break;
    default:
        break;
    }
    // A device type without a prefix leaves the name empty, which wlan_ssid_ok refuses, so no
    // access point starts for it.
    memset(out, 0, cap);
    // The serial number is cut to the room left: with a 33-byte buffer and a 6-character prefix,
    // at most 26 of its characters are used.
    if (prefix != NULL)
        snprintf(out, cap, "%s%.*s", prefix, (int)(cap - 1 - strlen(prefix)), sn);
}

int wlan_ap_start(void)
{
    WlanConfig w;
    memset(&w, 0, sizeof(w));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w) != 0)
        return -1;
    w.ap_pwd[WLAN_PWD_LEN] = '\0';
    char name[WLAN_SSID_LEN + 1];
    ap_name(name, sizeof(name));
    char addr[16];
    // Everything is checked before the interface is touched, so a refused setting leaves the WiFi
    // state unchanged.
    if (!wlan_ssid_ok(name) || !wlan_passphrase_ok(w.ap_pwd) || !Network_Dotted(w.ip, addr)) {
        printf("access point not started: name, passphrase (8 to 63 printable characters, no quotes) "
               "or address refused\r\n");
        return -1;
    }

    if (wlan_switch(WLAN_START, WLAN_AP) < 0)
        return -1;
    // Clearing first removes the tail of a longer earlier name. The name in use is then stored
    // back into the settings.
    memset(w.ap_ssid, 0, sizeof(w.ap_ssid));
    memcpy(w.ap_ssid, name, strlen(name));
    SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);

    std::string line = std::string("ssid=") + name;
    wlan_replace_line(HOSTAPD_CONF, HOSTAPD_SSID_LINE, line.c_str());
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    line = std::string("wpa_passphrase=") + w.ap_pwd;
    wlan_replace_line(HOSTAPD_CONF, HOSTAPD_PASSPHRASE_LINE, line.c_str());
    SystemCallExe("sync");
    plat_sleep_ms(10);

    // hostapd reads its file at start, so both lines must be in place by now; -B sends it to the
    // background.
    SystemCallExe("hostapd " HOSTAPD_CONF " -B");
    plat_sleep_ms(10);
    const char *ifc[] = {"ifconfig", WLAN_IFNAME, addr, NULL};
    Network_RunArgv(ifc);
    plat_sleep_ms(10);

    char range[64];
    snprintf(range, sizeof(range), "start    %u.%u.%u.20", (unsigned)w.ip[0], (unsigned)w.ip[1], (unsigned)w.ip[2]);
    wlan_replace_line(UDHCPD_CONF, UDHCPD_START_LINE, range);
    snprintf(range, sizeof(range), "end    %u.%u.%u.254", (unsigned)w.ip[0], (unsigned)w.ip[1], (unsigned)w.ip[2]);
    wlan_replace_line(UDHCPD_CONF, UDHCPD_END_LINE, range);
    plat_sleep_ms(10);
    SystemCallExe("udhcpd " UDHCPD_CONF);
    SystemCallExe("sync");
    return 0;
}

int wlan_ap_stop(void)
{
    return wlan_switch(WLAN_STOP, WLAN_AP);
}

int wlan_sta_start(void)
{
    WlanConfig w;
    memset(&w, 0, sizeof(w));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w) != 0)
        return -1;
    w.sta_ssid[WLAN_SSID_LEN] = '\0';
    w.sta_pwd[WLAN_PWD_LEN] = '\0';
    if (!wlan_ssid_ok(w.sta_ssid) || !wlan_passphrase_ok(w.sta_pwd)) {
        printf("station not started: network name or passphrase (8 to 63 printable characters, "
               "no quotes) refused\r\n");
        return -1;
    }
    wlan_switch(WLAN_START, WLAN_STA);
    // In this file quotes mark a value as plain text, giving ssid="Home" for the name Home. This
    // is why a name or passphrase containing a quote is refused above.
    std::string line = std::string("ssid=\"") + w.sta_ssid + "\"";
    wlan_replace_line(WPA_SUPPLICANT_CONF, WPA_SSID_LINE, line.c_str());
    wlan_replace_line(WPA_SUPPLICANT_CONF, WPA_KEY_MGMT_LINE, "key_mgmt=WPA-PSK");
    line = std::string("psk=\"") + w.sta_pwd + "\"";
    wlan_replace_line(WPA_SUPPLICANT_CONF, WPA_PSK_LINE, line.c_str());
    // The trailing & keeps the daemon running in the background.
    SystemCallExe("wpa_supplicant -D nl80211 -i " WLAN_IFNAME " -c " WPA_SUPPLICANT_CONF " &");
    return 0;
}

int wlan_sta_stop(void)
{
    return wlan_switch(WLAN_STOP, WLAN_STA);
}

// Requests an address by DHCP on wlan0. wlan_sta_start does not do this, so it is a separate step.
int wlan_sta_udhcpc(void)
{
    SystemCallExe("udhcpc -i " WLAN_IFNAME " -s /etc/udhcpc.d/50default&");
    return 0;
}

// Acts only when the wanted switch and wlan_state differ. Unreadable settings change nothing.
int Wlan_WorkHandle(void)
{
    WlanConfig w;
    memset(&w, 0, sizeof(w));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w) != 0)
        return 0;
    if (w.sw == WLAN_START && wlan_state == 0) {
        if (w.mode == WLAN_AP) {
            // Only a started access point counts as running.
            if (wlan_ap_start() == 0)
                wlan_state = 1;
        } else {
            wlan_sta_start();
        }
    } else if (w.sw == WLAN_STOP && wlan_state == 1) {
        // Cleared whatever the stop returns, so the stop is not repeated on the next call.
        wlan_state = 0;
        if (w.mode == WLAN_AP)
            wlan_ap_stop();
        else
            wlan_sta_stop();
    }
    return 0;
}

/* ---------------- through the modem ---------------- */

int wifi_ap_start(void)
{
    // Goes through the modem library, without the init scripts, the daemon files or the stored
    // settings.
    ql_wifi_ap_restart(QL_WIFI_AP_INDEX_AP0);
    DEBUG_INFO("---WIFI START --");
    return 1;
}

int wifi_ap_stop(void)
{
    ql_wifi_ap_stop(QL_WIFI_AP_INDEX_AP0);
    DEBUG_INFO("---WIFI STOP --");
    return 1;
}

// The caller provides room for six elements; they are written only on success.
int wlan_get_mac(uint32_t *mac)
{
    if (mac == NULL)
        return -1;
    // The socket only serves as a handle for the ioctl; nothing is sent on it.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        printf("create socket falise...mac\r\n");
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    // The zeroed structure and the limit of one less than the field keep the name terminated.
    strncpy(ifr.ifr_name, WLAN_IFNAME, IFNAMSIZ - 1);
    int rc = ioctl(s, SIOCGIFHWADDR, &ifr);
    close(s);
    if (rc < 0) {
        printf("mac ioctl error\r\n");
        return -1;
    }
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)ifr.ifr_hwaddr.sa_data[i];
    return 0;
}
