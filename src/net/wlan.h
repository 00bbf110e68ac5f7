// WiFi of the modem (wlan0): access point or station, started and stopped by
// the WLAN init scripts and the daemons' configuration files. Nothing in the
// program calls it yet; the WiFi settings are stored and reported.
#ifndef VINTO_WLAN_H
#define VINTO_WLAN_H

#include <stdint.h>

#define WLAN_IFNAME "wlan0"
#define WLAN_SSID_LEN 32
#define WLAN_PWD_LEN 32
// WPA passphrases: 8 to 63 characters (the stored field holds at most 32).
#define WLAN_WPA_MIN 8
#define WLAN_WPA_MAX 63

#define HOSTAPD_CONF "/etc/hostapd.conf"
#define UDHCPD_CONF "/etc/udhcpd.conf"
#define WPA_SUPPLICANT_CONF "/etc/wpa_supplicant.conf"
#define HOSTAPD_SSID_LINE 86
#define HOSTAPD_PASSPHRASE_LINE 997
#define UDHCPD_START_LINE 5
#define UDHCPD_END_LINE 6
#define WPA_SSID_LINE 4
#define WPA_KEY_MGMT_LINE 5
#define WPA_PSK_LINE 6

typedef enum {
    WLAN_STOP = 0,
    WLAN_START = 1,
} WLAN_SW;

typedef enum {
    WLAN_AP = 0,
    WLAN_STA = 1,
} WLAN_MODE;

// 1 after an access point was started, else 0.
extern int wlan_state;

// Applies the configured switch and mode. Returns 0.
int Wlan_WorkHandle(void);
// Runs the init script of the mode and checks the interface: 1 when wlan0
// exists afterwards, 0 when not, -1 when the check cannot run.
int wlan_switch(uint8_t sw, uint8_t mode);
// -1 when the script could not be checked or a setting is refused, else 0.
int wlan_ap_start(void);
int wlan_ap_stop(void);
int wlan_sta_start(void);
int wlan_sta_stop(void);
int wlan_sta_udhcpc(void);
// Access point 0 through the modem: restart or stop. Return 1.
int wifi_ap_start(void);
int wifi_ap_stop(void);
// Hardware address of wlan0, one octet per element; 0 or -1.
int wlan_get_mac(uint32_t *mac);

// A WiFi name (1 to 32 characters) or WPA passphrase (8 to 63) that can be
// written into the daemons' files: printable ASCII without quotes or backslash.
bool wlan_ssid_ok(const char *s);
bool wlan_passphrase_ok(const char *s);
// Replaces line n (from 1) of a file by text; -1 (file unchanged) when the file
// cannot be read or written or has fewer lines.
int wlan_replace_line(const char *path, int n, const char *text);

#endif
