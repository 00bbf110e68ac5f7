// Cloud messages: the JSON bodies the receiver sends, the handlers of the
// replies, commands and correction accounts it receives, and the cloud
// settings.
//
// Everything a received message carries is checked before anything is
// changed: a message with a value of the wrong type, a text with control
// characters or quotes, or an update order whose account or path does not fit
// the strict set is dropped whole with a diagnostic.
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

#include "net/cloudframe.h"
#include "net/tcpclient.h"

#include "board/decode.h"
#include "board/gnss.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "util/common.h"
#include "core/power.h"


// RcvDifCount stores the host name here when an account brings one, and RecycleDifCount sends it
// back as f64. It holds text rather than an address because the client settings keep only the
// resolved numeric address. It stays empty until the first account with a host arrives.
char domain_buf[52];

#define MODEM_SOFTWARE_NAME "V1.1.8.12.bin"
// A constant, not a measurement: position messages carry it as f13 whatever the reception is.
#define SIGNAL_LEVEL 2
#define DEG2RAD 0.017453292519943295

/* ---------------- settings ---------------- */

// A setting value: printable ASCII without blanks or quotes.
static bool setting_ok(const char *v)
{
    // The length must stay below CLOUD_SETTING_LEN so that the caller's copy is never cut: 63
    // characters pass, 64 do not. A blank anywhere, even a trailing one in the file, makes the
    // whole value unusable.
    size_t n = strlen(v);
    if (n == 0 || n >= CLOUD_SETTING_LEN)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)v[i];
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\')
            return false;
    }
    return true;
}

void Cloud_GetSetting(const char *key, const char *def, char *out)
{
    // The default is written first, so every later way out (no file, no matching key, an unusable
    // value) leaves a terminated text in out.
    snprintf(out, CLOUD_SETTING_LEN, "%s", def);
    FILE *fp = fopen(CLOUD_SETTINGS_FILE, "r");
    if (fp == NULL)
        return;
    char line[256];
    size_t klen = strlen(key);
    while (fgets(line, sizeof(line), fp) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        // The '=' must follow the key directly: "key =value" does not match, and neither does a
        // longer key that merely begins with this one. Reading line[klen] stays in bounds because
        // the comparison has just shown that the line has at least klen characters.
        if (strncmp(line, key, klen) != 0 || line[klen] != '=')
            continue;
        const char *v = line + klen + 1;
        if (setting_ok(v))
            snprintf(out, CLOUD_SETTING_LEN, "%s", v);
        else
            printf("cloud setting %s unusable: built-in value kept\r\n", key);
        // The first line with the key decides, even when its value was unusable; a later line with
        // the same key is not looked at.
        break;
    }
    fclose(fp);
}

int Cloud_LoginCode(const char *constant, char *out)
{
    if (constant == NULL || out == NULL)
        return -1;
    char first[MD5_STR_LEN + 1];
    char second[MD5_STR_LEN + 1];
    Compute_string_md5(constant, (unsigned)strlen(constant), first);
    Compute_string_md5(first, MD5_STR_LEN, second);
    // Only the first 18 digits are used, and the terminator goes into the nineteenth byte, hence
    // the 19-byte buffer in GetLoginMsg.
    memcpy(out, second, 18);
    out[18] = '\0';
    return 0;
}

/* ---------------- shared texts and values ---------------- */

// Copies src into dst (cap bytes), cut to cap - 1 characters.
static void copy_cut(char *dst, const char *src, size_t cap)
{
    // The search for the end stops after cap - 1 bytes, so a source longer than that needs no
    // terminator. cap must be at least 1, since cap - 1 would wrap for 0.
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The stored serial number (at most 14 characters are readable) and its first
// nine characters after an optional leading quote.
static void serial_numbers(char *sn, char *sn9)
{
    char raw[SN_MAX_L + 1];
    memset(raw, 0, sizeof(raw));
    GetReceiverConfigText(ENTRY_SN, raw, sizeof(raw));
    copy_cut(sn, raw, SN_MAX_L + 1);
    // The quote is skipped only for the short form; sn keeps the stored text as it is. A stored
    // text of "123456789012 with a leading quote gives 123456789 in sn9. The caller provides
    // SN_MAX_L + 1 bytes for sn and 10 for sn9.
    const char *s = raw[0] == '"' ? raw + 1 : raw;
    copy_cut(sn9, s, 10);
}

// Signed decimal degrees from an NMEA ddmm.mmmm value and its hemisphere.
static double nmea_to_degrees(double v, char dir, char negative)
{
    // The sign comes from the hemisphere letter alone. For 3112.5 the whole degrees are
    // trunc(31.125) = 31 and the remaining 12.5 minutes are 0.208333 degrees, so the result is
    // 31.208333, or its negative when dir equals negative.
    v = fabs(v);
    double whole = trunc(v / 100.0);
    double deg = whole + (v - 100.0 * whole) / 60.0;
    return dir == negative ? -deg : deg;
}

// One position in two forms: the numbers, and the texts that fix how many decimals appear in the
// JSON. add_number takes both, so each text must be printed from its own number.
typedef struct {
    char lat[40], lon[40], hgt[40];
    char x[40], y[40], z[40];
    double dlat, dlon, dhgt, ex, ey, ez;
    GGAInfo gga;
} PosTexts;

// Takes one GGA record and derives everything from it, so the geographic and the earth-centred
// values in a message always belong to the same fix. Fields the read does not fill count as 0
// because the structure is cleared first.
static void position_texts(PosTexts *t)
{
    memset(t, 0, sizeof(*t));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &t->gga);
    t->dlat = nmea_to_degrees(t->gga.latitude, t->gga.latdir, 'S');
    t->dlon = nmea_to_degrees(t->gga.longitude, t->gga.londir, 'W');
    t->dhgt = t->gga.altitude;
    // The conversion works in radians, whereas the texts printed below stay in degrees.
    double pos[3] = {t->dlat * DEG2RAD, t->dlon * DEG2RAD, t->dhgt};
    double r[3] = {0, 0, 0};
    pos2ecef(pos, r);
    t->ex = r[0];
    t->ey = r[1];
    t->ez = r[2];
    snprintf(t->lat, sizeof(t->lat), "%.9f", t->dlat);
    snprintf(t->lon, sizeof(t->lon), "%.9f", t->dlon);
    snprintf(t->hgt, sizeof(t->hgt), "%.4f", t->dhgt);
    snprintf(t->x, sizeof(t->x), "%.4f", t->ex);
    snprintf(t->y, sizeof(t->y), "%.4f", t->ey);
    snprintf(t->z, sizeof(t->z), "%.4f", t->ez);
}

// The parent object takes over the new value, so releasing the parent later releases it too.
// Callers keep no reference of their own.
static void add_text(json_object *o, const char *key, const char *text)
{
    json_object_object_add(o, key, json_object_new_string(text));
}

static void add_int(json_object *o, const char *key, int v)
{
    json_object_object_add(o, key, json_object_new_int(v));
}

// A number written with exactly the given text.
static void add_number(json_object *o, const char *key, double v, const char *text)
{
    // json-c writes the supplied text instead of formatting the double itself. Its default of 17
    // significant digits would turn 31.2 into 31.199999999999999.
    json_object_object_add(o, key, json_object_new_double_s(v, text));
}

// A decimal text as JSON number text: digits with at most one point and an
// optional leading minus; anything else reads as 0.
static void add_decimal_text(json_object *o, const char *key, const char *text)
{
    const char *p = text;
    if (*p == '-')
        p++;
    int digits = 0, points = 0;
    bool ok = *p != '\0';
    // A point counts only after a digit and only once: "438.125" passes, while ".5", "1.2.3" and
    // "438.1 " with its trailing blank do not.
    for (const char *q = p; *q && ok; q++) {
        if (isdigit((unsigned char)*q))
            digits++;
        else if (*q == '.' && points == 0 && digits > 0)
            points++;
        else
            ok = false;
    }
    // The order of the tests matters: an empty text has already cleared ok, so the last character
    // is read only when there is one. "12." has passed the loop and is turned down here, because
    // JSON requires a digit after the point.
    if (!ok || digits == 0 || p[strlen(p) - 1] == '.')
        add_int(o, key, 0);
    else
        add_number(o, key, strtod(text, NULL), text);
}

// Serialises o into body (cap bytes, no terminator counted): its length, or -1.
static int put_json(json_object *o, char *body, int cap, bool base64)
{
    const char *s = json_object_to_json_string_ext(o, JSON_C_TO_STRING_SPACED);
    int n = s != NULL ? (int)strlen(s) : -1;
    int out = -1;
    // The comparison is strict because a terminator follows the text: with a buffer of 1024 bytes
    // the longest plain body is 1023 characters.
    if (n > 0 && !base64 && n < cap) {
        memcpy(body, s, (size_t)n);
        body[n] = '\0';
        out = n;
    } else if (n > 0 && base64 && (n + 2) / 3 * 4 < cap) {
        // Base64 turns every started group of three bytes into four characters: 10 bytes need (10
        // + 2) / 3 * 4 = 16, plus one for the terminator. A 1024-byte buffer thus takes at most
        // 765 bytes of JSON. The size is tested before encoding, since the encoder is not told the
        // capacity.
        int len = 0;
        if (base64_encode(s, n, body, &len) == 0 && len < cap) {
            body[len] = '\0';
            out = len;
        }
    }
    if (out < 0)
        printf("cloud message body of %d bytes does not fit its buffer of %d\r\n", n, cap);
    json_object_put(o);
    return out;
}

/* ---------------- bodies ---------------- */

static int GetLoginMsg(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10], constant[CLOUD_SETTING_LEN], code[19];
    serial_numbers(sn, sn9);
    Cloud_GetSetting(CLOUD_LOGIN_KEY, CLOUD_LOGIN_DEFAULT, constant);
    // The result is not tested because the call can only fail on a null pointer, and both
    // arguments are local arrays.
    Cloud_LoginCode(constant, code);
    json_object *o = json_object_new_object();
    add_text(o, "f1", sn9);
    add_text(o, "f2", code);
    add_int(o, "f18", CLOUD_DEVICE_TYPE);
    return put_json(o, body, cap, false);
}

static int GetVersionMsg(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10], token[CLOUD_SETTING_LEN];
    char rtkv[SWV_MAX_L + 1], hwv[HWV_MAX_L + 1], modem[7];
    serial_numbers(sn, sn9);
    Cloud_GetSetting(CLOUD_TOKEN_KEY, CLOUD_TOKEN_DEFAULT, token);
    // The buffers are one byte longer than the version texts and start as zeros, so a text of full
    // length still ends in a terminator.
    memset(rtkv, 0, sizeof(rtkv));
    memset(hwv, 0, sizeof(hwv));
    GetReceiverConfigParaFromShareMemory(ENTRY_RTKV, rtkv);
    GetReceiverConfigParaFromShareMemory(ENTRY_HWV, hwv);
    // Seven bytes leave room for six characters, so "V1.1.8.12.bin" is reported as "V1.1.8".
    // Changing the size of modem changes what the cloud sees.
    copy_cut(modem, MODEM_SOFTWARE_NAME, sizeof(modem));
    json_object *o = json_object_new_object();
    add_text(o, "f3", sn9);
    add_int(o, "f18", CLOUD_DEVICE_TYPE);
    add_text(o, "f39", token);
    add_text(o, "f40", rtkv);
    add_text(o, "f41", modem);
    add_text(o, "f62", hwv);
    add_int(o, "f47", (int)GetWorkSpeed());
    return put_json(o, body, cap, false);
}

// The battery flag selects whose percentage is reported. For any flag other than 1 or 2 the result
// is 101, which cannot be mistaken for a real charge.
static int battery_percent(void)
{
    if (bat_get(&bat_msg.bat_flag) == 2)
        return bat_get(&bat_msg.bat2_percent);
    if (bat_get(&bat_msg.bat_flag) == 1)
        return bat_get(&bat_msg.bat1_percent);
    return 101;
}

static int GetPositionUpMsg(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10];
    serial_numbers(sn, sn9);
    PosTexts t;
    position_texts(&t);
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    // The frequency field may be filled to its last byte without a terminator, so it is copied
    // into a buffer one byte longer before it is used as text.
    char freq[sizeof(radio.frequency_buf) + 1];
    memcpy(freq, radio.frequency_buf, sizeof(radio.frequency_buf));
    freq[sizeof(radio.frequency_buf)] = '\0';

    json_object *o = json_object_new_object();
    add_int(o, "f18", CLOUD_DEVICE_TYPE);
    add_text(o, "f3", sn9);
    add_number(o, "f4", t.dlat, t.lat);
    add_number(o, "f5", t.dlon, t.lon);
    add_number(o, "f6", t.dhgt, t.hgt);
    add_number(o, "f70", t.ex, t.x);
    add_number(o, "f71", t.ey, t.y);
    add_number(o, "f72", t.ez, t.z);
    add_text(o, "f7", "WGS84");
    add_int(o, "f8", 0);
    add_int(o, "f9", 0);
    add_int(o, "f29", t.gga.fix_status);
    add_int(o, "f33", battery_percent());
    add_int(o, "f10", t.gga.fix_satellite);
    add_decimal_text(o, "f34", freq);
    add_int(o, "f44", 0);
    add_int(o, "f42", t.gga.age);
    // Both links give 3, the server alone 2, the radio alone 1. With neither on, f36 is left out
    // of the message altogether rather than sent as 0. Only the value 1 counts as the radio being
    // on.
    bool radio_on = GetRadio_Enable() == 1;
    bool server_on = GetNetworkTransEnableFlagState(ENTRY_NS_SELECT) != 0;
    if (radio_on && server_on)
        add_int(o, "f36", RADIO_GPRS_MODE);
    else if (server_on)
        add_int(o, "f36", GPRS_MODE);
    else if (radio_on)
        add_int(o, "f36", RADIO_MODE);
    add_int(o, "f38", 1);
    // Added as a 64-bit integer, because add_int would narrow the time to an int.
    json_object_object_add(o, "f16", json_object_new_int64(utc));
    add_int(o, "f13", SIGNAL_LEVEL);
    return put_json(o, body, cap, false);
}

static int ResponseUpMsg(int result, char *body, int cap)
{
    json_object *o = json_object_new_object();
    add_int(o, "f0", result);
    return put_json(o, body, cap, false);
}

// Unlike the login, version and position bodies, this one carries the full stored serial number
// instead of the nine-character form, and it is sent as Base64.
static int GetDifCountAsk(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10];
    serial_numbers(sn, sn9);
    PosTexts t;
    position_texts(&t);
    json_object *o = json_object_new_object();
    add_text(o, "f3", sn);
    add_int(o, "f18", CLOUD_DEVICE_TYPE);
    add_number(o, "f4", t.dlat, t.lat);
    add_number(o, "f5", t.dlon, t.lon);
    add_number(o, "f6", t.dhgt, t.hgt);
    return put_json(o, body, cap, true);
}

// Hands an account back under the keys it came with: f67 for the user and f64 for the host, as
// RcvDifCount reads them. The user comes from the stored client settings, the host from
// domain_buf.
static int RecycleDifCount(char *body, int cap)
{
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    // The name in the shared record may fill its field, so it is ended here before being treated
    // as text.
    nc.UserName[UN_L] = '\0';
    char domain[sizeof(domain_buf)];
    snprintf(domain, sizeof(domain), "%s", domain_buf);
    json_object *o = json_object_new_object();
    add_text(o, "f67", nc.UserName);
    add_text(o, "f64", domain);
    return put_json(o, body, cap, true);
}

static int GetBaseUpMsg(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10], name[32];
    serial_numbers(sn, sn9);
    // The prefix has 11 characters and the serial at most 9, so the name takes at most 21 bytes
    // with its terminator.
    snprintf(name, sizeof(name), "SMART_BASE_%s", sn9);
    PosTexts t;
    position_texts(&t);
    json_object *o = json_object_new_object();
    add_text(o, "f3", sn9);
    add_text(o, "f69", name);
    add_number(o, "f70", t.ex, t.x);
    add_number(o, "f71", t.ey, t.y);
    add_number(o, "f72", t.ez, t.z);
    add_number(o, "f73", t.dlat, t.lat);
    add_number(o, "f74", t.dlon, t.lon);
    add_number(o, "f75", t.dhgt, t.hgt);
    // 0 stands for a started base, matching SUCCESS in the other messages; every other state of
    // Err_Code is reported as 1.
    add_int(o, "f81", Err_Code == STAT_CAP_START_SUCC ? 0 : 1);
    return put_json(o, body, cap, false);
}

static int Up_Dif_StatusCode(char *body, int cap)
{
    char sn[SN_MAX_L + 1], sn9[10];
    serial_numbers(sn, sn9);
    json_object *o = json_object_new_object();
    add_text(o, "f3", sn);
    add_int(o, "f83", Err_Code);
    return put_json(o, body, cap, false);
}

// The length and the -1 of the chosen builder are passed on unchanged. The buffer is cleared
// first, so an id without a body leaves an empty text and not the remains of an earlier message.
int kelvaro_rebuild_data(int msg_id, char *body, int cap)
{
    if (body == NULL || cap <= 0)
        return -1;
    memset(body, 0, (size_t)cap);
    switch (msg_id) {
    case UP_LOGIN:
        return GetLoginMsg(body, cap);
    case UP_VERSION:
        return GetVersionMsg(body, cap);
    case UP_POSITION:
        return GetPositionUpMsg(body, cap);
    // The answers to commands share one body, {"f0": 0}; only the message id in the header tells
    // them apart. Since the result is always SUCCESS here, a handler that refuses a command must
    // send no answer at all.
    case YUN_ASK_RESET:
    case YUN_ASK_MODE:
    case YUN_ASK_UPDATA:
    case YUN_ASK_BASE:
    case YUN_RESET_SMART_BASE:
        return ResponseUpMsg(SUCCESS, body, cap);
    case YUN_DIF_ACCOUNT:
        return GetDifCountAsk(body, cap);
    case DIF_ACCOUNT_RECYCLE:
        return RecycleDifCount(body, cap);
    case UP_BASE_MSG:
        return GetBaseUpMsg(body, cap);
    case UP_DIF_STATUS_CODE:
        return Up_Dif_StatusCode(body, cap);
    default:
        return 0;
    }
}

/* ---------------- reading received bodies ---------------- */

// Parses the body of a complete frame as one JSON value; NULL (with a
// diagnostic) when it is not JSON. The caller releases the tree.
static json_object *parse_body(pKWB_BinaryMsg p)
{
    // The body follows the header directly and has no terminator of its own, so everything below
    // works with its length.
    const char *body = (const char *)p->msg + p->header.h_len;
    int len = p->header.msg_len;
    if (len == 0 || memchr(body, '\0', (size_t)len) != NULL) {
        printf("cloud message %u: body is not JSON text\r\n", p->header.msg_id);
        return NULL;
    }
    json_tokener *tok = json_tokener_new();
    if (tok == NULL)
        return NULL;
    json_object *o = json_tokener_parse_ex(tok, body, len);
    enum json_tokener_error err = json_tokener_get_error(tok);
    // The parser must have used the whole body. {"f0":0}x parses as an object but ends one byte
    // early and is refused, and a body cut short yields no object at all.
    bool whole = o != NULL && err == json_tokener_success && (size_t)len == json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    if (!whole || !json_object_is_type(o, json_type_object)) {
        printf("cloud message %u: body is not a JSON object\r\n", p->header.msg_id);
        // Releasing NULL is allowed in json-c, so this also covers a body that gave no tree.
        json_object_put(o);
        return NULL;
    }
    return o;
}

// Keeps a missing value apart from a wrong one. Callers test for V_OK where a value is required
// and only for V_BAD where it is optional. A JSON null counts as absent. The readers below write
// their output only when they return V_OK.
typedef enum { V_ABSENT = 0, V_OK = 1, V_BAD = 2 } ValueState;

static ValueState get_int(json_object *o, const char *key, int *out)
{
    json_object *v = NULL;
    if (!json_object_object_get_ex(o, key, &v) || v == NULL)
        return V_ABSENT;
    // No conversion takes place: the text "8" and the number 8.0 are both refused.
    if (!json_object_is_type(v, json_type_int))
        return V_BAD;
    // Read as 64 bits and then range-checked, because json-c's own int reader would clamp:
    // 2147483648 would quietly become 2147483647.
    int64_t n = json_object_get_int64(v);
    if (n < INT32_MIN || n > INT32_MAX)
        return V_BAD;
    *out = (int)n;
    return V_OK;
}

// The object returned is still part of the tree it was found in. It must not be released
// separately, nor used after the root has been released.
static ValueState get_object(json_object *o, const char *key, json_object **out)
{
    json_object *v = NULL;
    if (!json_object_object_get_ex(o, key, &v) || v == NULL)
        return V_ABSENT;
    if (!json_object_is_type(v, json_type_object))
        return V_BAD;
    *out = v;
    return V_OK;
}

// A text value: printable ASCII without quotes or backslash. Longer texts are
// cut to cap - 1 characters unless strict_len, which refuses them.
static ValueState get_text(json_object *o, const char *key, char *out, size_t cap, bool strict_len)
{
    json_object *v = NULL;
    if (!json_object_object_get_ex(o, key, &v) || v == NULL)
        return V_ABSENT;
    if (!json_object_is_type(v, json_type_string))
        return V_BAD;
    const char *s = json_object_get_string(v);
    // The stored length is used instead of strlen, so a zero character written as an escape inside
    // the text is seen by the loop and refused, rather than ending the text early.
    size_t n = (size_t)json_object_get_string_len(v);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == '`')
            return V_BAD;
    }
    // Strict callers need this because a shortened host or path would name something else. A text
    // of exactly cap characters is already too long, since the terminator needs a byte.
    if (strict_len && n >= cap)
        return V_BAD;
    if (n >= cap)
        n = cap - 1;
    memset(out, 0, cap);
    memcpy(out, s, n);
    return V_OK;
}

// A number given as a JSON number or as its decimal text.
static ValueState get_double(json_object *o, const char *key, double *out)
{
    json_object *v = NULL;
    if (!json_object_object_get_ex(o, key, &v) || v == NULL)
        return V_ABSENT;
    double d = 0;
    if (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)) {
        d = json_object_get_double(v);
    } else if (json_object_is_type(v, json_type_string)) {
        const char *s = json_object_get_string(v);
        char *end = NULL;
        d = strtod(s, &end);
        // The whole text must be a number: an empty one leaves end at s, and "12.5m" stops at the
        // m.
        if (end == s || *end != '\0')
            return V_BAD;
    } else {
        return V_BAD;
    }
    // strtod also accepts words such as "nan" and "inf" and overflows on 1e999, so such results
    // are caught here.
    if (!isfinite(d))
        return V_BAD;
    *out = d;
    return V_OK;
}

static void set_monitor_byte(MONITOR_ENTRY entry, uint8_t v)
{
    SetMonitorParaToShareMemory(entry, &v);
}

static uint8_t get_monitor_byte(MONITOR_ENTRY entry)
{
    // Starts at 0, so a read that stores nothing is taken as the state being off.
    uint8_t v = 0;
    GetMonitorParaFromShareMemory(entry, &v);
    return v;
}

// Resolves a host text to a dotted address and its four octets; false when it
// does not resolve.
static bool resolve_host(const char *host, char *dotted, size_t cap, uint32_t ip[IP_L])
{
    char tmp[DOMAIN_IP_LEN];
    memset(tmp, 0, sizeof(tmp));
    if (host[0] == '\0' || cloud_calls.domain_to_ip(host, tmp, sizeof(tmp)) == NULL)
        return false;
    // The octets are parsed into a local array first, so ip changes only on success. The handlers
    // pass the address field of a loaded settings record and rely on this: an unresolved name
    // leaves the stored address in place.
    uint32_t words[IP_L];
    if (ipstr_to_numeric(tmp, words) != 0)
        return false;
    if (ip != NULL)
        memcpy(ip, words, sizeof(words));
    if (dotted != NULL)
        copy_cut(dotted, tmp, cap);
    return true;
}

/* ---------------- replies ---------------- */

int RcvResponseMsg(pKWB_BinaryMsg p)
{
    json_object *o = parse_body(p);
    if (o == NULL)
        return -1;
    int f0 = 0;
    ValueState st = get_int(o, "f0", &f0);
    json_object_put(o);
    if (st != V_OK) {
        printf("cloud reply %u without a result: ignored\r\n", p->header.msg_id);
        return -1;
    }
    // A refused request is still a message that was understood, so the result is 0 and the step
    // stays where it is.
    if (f0 != SUCCESS) {
        printf("RcvResponseMsg  fail! msgID = %d\n", p->header.msg_id);
        return 0;
    }
    // A reply moves the step only from the step that sent its message: a late
    // answer to a message resent before the first answer came changes nothing.
    int from = p->header.msg_id;
    // The exchange overwrites its first argument when it fails, hence the local copy and the
    // message id taken from the header again below. If the step is already UP_VERSION (2), a late
    // login answer (1) finds no match and leaves it at 2. In sequence the steps go 1, 2, then 23.
    if (from == UP_LOGIN)
        stepByStep.compare_exchange_strong(from, UP_VERSION);
    else if (from == UP_VERSION)
        stepByStep.compare_exchange_strong(from, YUN_DIF_ACCOUNT);
    else if (from == UP_BASE_MSG)
        stepByStep.compare_exchange_strong(from, UP_POSITION);
    printf("RcvResponseMsg success! msgID = %d\n", p->header.msg_id);
    return 0;
}

/* ---------------- commands ---------------- */

static void radio_on_for_update(void)
{
    // Only a disabled radio is changed; any other setting is kept. The UART2 operation is posted
    // in both cases.
    if (GetRadio_Enable() == 0)
        SetRadio_Enable(2);
    cloud_calls.post_operate(ENTRY_UART2_OP);
}

static int cmd_reboot(void)
{
    stepByStep = YUN_ASK_RESET;
    // The answer has to go out before the link is closed further down; after that there is no
    // connection to send it on.
    encode_kelvaro_send_data(YUN_ASK_RESET, NULL);
    cloud_calls.Shutdown_SmartBase_station();
    radio_on_for_update();
    cloud_calls.link_close();
    cloud_calls.SystemBeep(BEEP_OPEN_CLOSE_DEV);
    // Leaves two seconds between the beep and the reboot.
    cloud_calls.sleep_ms(2000);
    cloud_calls.shell("reboot");
    return 0;
}

static int cmd_pace(json_object *arg)
{
    int pace = 0;
    // A missing pace and one of the wrong type end the same way: nothing is set and no answer is
    // sent.
    if (get_int(arg, "f47", &pace) != V_OK) {
        printf("cloud pace command without a pace: ignored\r\n");
        return -1;
    }
    SetWorkSpeed((uint32_t)pace);
    encode_kelvaro_send_data(YUN_ASK_MODE, NULL);
    cloud_calls.post_operate(ENTRY_NULL_OP);
    return 0;
}

// FTP account, password and path of an update order: the strict sets the
// fetch can take as single arguments.
static bool ftp_name_ok(const char *s)
{
    // A leading dash is refused because a command-line tool would read the argument as an option.
    if (s[0] == '\0' || s[0] == '-')
        return false;
    for (const char *q = s; *q; q++)
        if (!isalnum((unsigned char)*q) && strchr("._@-", *q) == NULL)
            return false;
    return true;
}

static bool ftp_password_ok(const char *s)
{
    // An empty password is accepted, unlike an empty account name. Blanks, quotes and characters
    // with a meaning to a shell are refused wherever they stand.
    if (s[0] == '-')
        return false;
    for (const char *q = s; *q; q++) {
        unsigned char c = (unsigned char)*q;
        if (c <= 0x20 || c >= 0x7F || strchr("\"'`\\$;&|<>(){}[]*?!~#", c) != NULL)
            return false;
    }
    return true;
}

static bool ftp_path_ok(const char *s)
{
    if (s[0] == '\0' || s[0] == '-')
        return false;
    for (const char *q = s; *q; q++)
        if (!isalnum((unsigned char)*q) && strchr("._/-", *q) == NULL)
            return false;
    // No parent-directory step.
    for (const char *q = s; (q = strstr(q, "..")) != NULL; q++) {
        // Only a complete path element counts: "a/../b" and a closing "/.." are refused, while
        // "a..b" and "..." pass. The search moves on by one character at a time, so overlapping
        // dots are examined too.
        bool start = q == s || q[-1] == '/';
        bool end = q[2] == '\0' || q[2] == '/';
        if (start && end)
            return false;
    }
    return true;
}

static bool host_ok(const char *s)
{
    if (s[0] == '\0' || s[0] == '-' || s[0] == '.')
        return false;
    for (const char *q = s; *q; q++)
        if (!isalnum((unsigned char)*q) && strchr(".-", *q) == NULL)
            return false;
    return true;
}

// An empty label passes, because the version and the package number may be missing from an order
// and are then left as empty texts.
static bool label_ok(const char *s)
{
    for (const char *q = s; *q; q++)
        if (!isalnum((unsigned char)*q) && strchr("._-", *q) == NULL)
            return false;
    return true;
}

static int cmd_update(json_object *arg)
{
    // The order is assembled in a local record and copied to the shared ftp_msg only after every
    // check has passed, so a refused order leaves the previous one untouched.
    Ftp_data order;
    memset(&order, 0, sizeof(order));
    char host[sizeof(order.ftp_ip)];
    memset(host, 0, sizeof(host));
    int port = 0, size = 0, module = 0;
    // Host, port, account, password and path are required; version, package number, size and
    // module may be absent and then stay empty or 0, but a wrong type in any of them refuses the
    // order.
    bool ok = get_text(arg, "f19", order.Update_Version, sizeof(order.Update_Version), true) != V_BAD &&
              get_text(arg, "f20", order.Package_Number, sizeof(order.Package_Number), true) != V_BAD &&
              get_text(arg, "f21", host, sizeof(host), true) == V_OK &&
              get_int(arg, "f22", &port) == V_OK &&
              get_text(arg, "f23", order.ftp_name, sizeof(order.ftp_name), true) == V_OK &&
              get_text(arg, "f24", order.ftp_password, sizeof(order.ftp_password), true) == V_OK &&
              get_text(arg, "f25", order.file_path, sizeof(order.file_path), true) == V_OK &&
              get_int(arg, "f37", &size) != V_BAD && get_int(arg, "f63", &module) != V_BAD;
    // The ranges are checked while the values are still signed, because the casts below would turn
    // -1 into a huge size and module 256 into 0.
    ok = ok && label_ok(order.Update_Version) && label_ok(order.Package_Number) && host_ok(host) &&
         port > 0 && port <= 65535 && size >= 0 && module >= 0 && module <= 255 &&
         ftp_name_ok(order.ftp_name) && ftp_password_ok(order.ftp_password) &&
         ftp_path_ok(order.file_path);
    if (!ok) {
        printf("cloud update order refused: host, port, account or path outside the allowed set\r\n");
        return -1;
    }
    order.ftp_port = (uint32_t)port;
    order.file_size = (uint32_t)size;
    order.choose_module = (uint8_t)module;
    if (!resolve_host(host, order.ftp_ip, sizeof(order.ftp_ip), NULL))
        printf("cloud update order: FTP host %s does not resolve\r\n", host);
    order.available = 1;
    ftp_msg = order;

    // Sent before the update runs, so it tells the cloud that the order was accepted, not that the
    // update succeeded. A failed update also returns 0.
    encode_kelvaro_send_data(YUN_ASK_UPDATA, NULL);
    radio_on_for_update();
    if (cloud_calls.updata_func(&ftp_msg) == 1) {
        printf("**********DO20 Update succeed!!!**********\r\n");
        set_monitor_byte(ENTRY_STATION_STATE, STATION_STOP);
    }
    return 0;
}

// Rows of the server's RTCM 3.2 table switched on for the smart base.
static const int smart_base_rows[] = {0, 2, 4, 6, 8, 9, 12};

// Reads all eight values before changing anything, so a single bad one leaves the receiver as it
// was. Absent values keep what is stored. Texts that are too long are cut here, not refused as in
// an update order.
static int cmd_smart_base(json_object *arg)
{
    char host[sizeof(domain_buf)], user[UN_L + 1], pwd[PW_L + 1], mount[UN_L + 1];
    int port = 0;
    double lat = 0, lon = 0, hgt = 0;
    // The text buffers are not initialised; each may be read only when its state is V_OK.
    ValueState s_host = get_text(arg, "f76", host, sizeof(host), false);
    ValueState s_port = get_int(arg, "f77", &port);
    ValueState s_user = get_text(arg, "f78", user, sizeof(user), false);
    ValueState s_pwd = get_text(arg, "f79", pwd, sizeof(pwd), false);
    ValueState s_mount = get_text(arg, "f80", mount, sizeof(mount), false);
    ValueState s_lat = get_double(arg, "f73", &lat);
    ValueState s_lon = get_double(arg, "f74", &lon);
    ValueState s_hgt = get_double(arg, "f75", &hgt);
    if (s_host == V_BAD || s_port == V_BAD || s_user == V_BAD || s_pwd == V_BAD || s_mount == V_BAD ||
        s_lat == V_BAD || s_lon == V_BAD || s_hgt == V_BAD || (s_port == V_OK && port < 0)) {
        printf("cloud smart-base command refused: a value of the wrong type or with control characters\r\n");
        return -1;
    }

    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    // The stored settings are the base for the new ones, and the record is written back whole.
    // Without a successful read the write would replace every value the command does not carry
    // with zeros, so the command stops here.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns) != 0) {
        printf("cloud smart-base command: server settings not readable\r\n");
        return -1;
    }
    if (s_host == V_OK && !resolve_host(host, NULL, 0, ns.CasterIP))
        printf("cloud smart-base command: caster %s does not resolve\r\n", host);
    if (s_port == V_OK)
        ns.CasterPort = (uint32_t)port;
    if (s_user == V_OK)
        snprintf(ns.UserName, sizeof(ns.UserName), "%s", user);
    if (s_pwd == V_OK)
        snprintf(ns.UserPwd, sizeof(ns.UserPwd), "%s", pwd);
    if (s_mount == V_OK)
        snprintf(ns.MountPoint, sizeof(ns.MountPoint), "%s", mount);

    // The receiver's own position is taken first and the coordinates sent by the cloud are laid
    // over it, so a command with only a latitude keeps the measured longitude and height. All of
    // this must come before the base station is set up below.
    cloud_calls.GNSS_SetCurPosition();
    Coordinates cur;
    memset(&cur, 0, sizeof(cur));
    if (GetMonitorParaFromShareMemory(ENTRY_CUR_POS, &cur) == 0) {
        if (s_lat == V_OK)
            cur.Latitude = lat;
        if (s_lon == V_OK)
            cur.Longitude = lon;
        if (s_hgt == V_OK) {
            cur.Elevation = hgt;
            // Set only when a height was sent; latitude and longitude alone leave Available as it
            // was read.
            cur.Available = 2;
        }
        SetMonitorParaToShareMemory(ENTRY_CUR_POS, &cur);
    }
    cloud_calls.Set_SmartBase_station();

    // The server is written as disabled, left so for a second, and then written as enabled with
    // the new rows, which gives readers of the shared record time to see the change. The first
    // write already carries the new caster and account.
    ns.ServerDSPara.Switch.Enable = 0;
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    cloud_calls.sleep_ms(1000);
    set_monitor_byte(ENTRY_DSPARA_UPDATE, 0);
    ns.ServerDSPara.Switch.Enable = 1;
    ns.ServerDSPara.Switch.Type = RTCM32_DS_TYPE;
    for (int row : smart_base_rows)
        ns.ServerDSPara.RTCM32[row].Available = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);

    // Client and server states are set as opposites: here the receiver gives corrections, while
    // RcvDifCount sets the reverse to receive them.
    set_monitor_byte(ENTRY_NC_STATE, 0);
    set_monitor_byte(ENTRY_NS_STATE, 1);
    cloud_calls.GNSS_NtripServerTransferHandle(2);
    // Here the answer comes last, once the settings and states are in place, unlike the one for an
    // update order.
    encode_kelvaro_send_data(YUN_ASK_BASE, NULL);
    stepByStep = UP_POSITION;
    return 0;
}

int RcvCmdMsg(pKWB_BinaryMsg p)
{
    json_object *o = parse_body(p);
    if (o == NULL)
        return -1;
    int cmd = 0;
    json_object *arg = NULL;
    int rc = -1;
    bool has_cmd = get_int(o, "f27", &cmd) == V_OK;
    // Every command the cloud gives is logged, whatever becomes of it.
    if (has_cmd)
        printf("cloud command %d received in message %u\r\n", cmd, p->header.msg_id);
    if (!has_cmd) {
        printf("cloud command %u without a command code: ignored\r\n", p->header.msg_id);
    } else if (cmd == CMD_RESET_DEV) {
        rc = cmd_reboot();
    } else if (cmd == CMD_MODE_CHANGE || cmd == CMD_UPDATE_DEV || cmd == CMD_SET_SMART_BASE) {
        // Only these three commands need the argument object; a reboot order is carried out
        // without looking for f26.
        if (get_object(o, "f26", &arg) != V_OK)
            printf("cloud command %d without its arguments: ignored\r\n", cmd);
        else if (cmd == CMD_MODE_CHANGE)
            rc = cmd_pace(arg);
        else if (cmd == CMD_UPDATE_DEV)
            rc = cmd_update(arg);
        else
            rc = cmd_smart_base(arg);
    } else {
        rc = 0; // 11 and unknown codes: nothing to do
    }
    // arg points into this tree, so it can be released only after the handler has returned.
    json_object_put(o);
    return rc;
}

/* ---------------- correction account ---------------- */

int RcvDifCount(pKWB_BinaryMsg p)
{
    json_object *o = parse_body(p);
    if (o == NULL)
        return -1;
    int f0 = 0;
    if (get_int(o, "f0", &f0) != V_OK) {
        printf("cloud account without a result: ignored\r\n");
        json_object_put(o);
        return -1;
    }
    if (f0 != SUCCESS) {
        json_object_put(o);
        printf("RcvDifCount_ret_err:%d\n", f0);
        // 1 and 2 each have a status code of their own; any other failure leaves Err_Code as it
        // was. A position message is then sent, and the existing client settings and the step are
        // not changed.
        if (f0 == FAIL)
            Err_Code = ERR_CALL_API_FAIL;
        else if (f0 == EXIST)
            Err_Code = ERR_EXHAUST_ACC;
        encode_kelvaro_send_data(UP_POSITION, NULL);
        return 0;
    }

    json_object *arg = NULL;
    char host[sizeof(domain_buf)], mount[UN_L + 1], user[UN_L + 1], pwd[PW_L + 1];
    int port = 0;
    ValueState s_arg = get_object(o, "f26", &arg);
    // Preset to absent because the reads below are skipped when there is no argument object.
    ValueState s_host = V_ABSENT, s_port = V_ABSENT, s_mount = V_ABSENT, s_user = V_ABSENT, s_pwd = V_ABSENT;
    if (s_arg == V_OK) {
        s_host = get_text(arg, "f64", host, sizeof(host), false);
        s_port = get_int(arg, "f65", &port);
        s_mount = get_text(arg, "f66", mount, sizeof(mount), false);
        s_user = get_text(arg, "f67", user, sizeof(user), false);
        s_pwd = get_text(arg, "f68", pwd, sizeof(pwd), false);
    }
    // All values have been copied into local buffers by now, so the tree can go before the slower
    // work of stopping the client and resolving the host.
    json_object_put(o);
    if (s_arg != V_OK) {
        printf("cloud account without its arguments: ignored\r\n");
        return -1;
    }
    if (s_host == V_BAD || s_port == V_BAD || s_mount == V_BAD || s_user == V_BAD || s_pwd == V_BAD ||
        (s_port == V_OK && port < 0)) {
        printf("cloud account refused: a value of the wrong type or with control characters\r\n");
        return -1;
    }

    // Rover mode is cancelled and a running client thread is ended before the account is replaced,
    // so that the old client does not go on working while its settings change.
    cloud_calls.GNSS_CancelRoverMode(3);
    if (get_monitor_byte(ENTRY_NC_STATE) != 0)
        cloud_calls.DestroyNtripClientThread();

    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc) == 0) {
        if (s_host == V_OK) {
            // The name is kept even if it does not resolve, since returning the account needs the
            // name and not the address. host has the same size as domain_buf, so nothing more is
            // cut here.
            snprintf(domain_buf, sizeof(domain_buf), "%s", host);
            if (!resolve_host(host, NULL, 0, nc.ServerIP))
                printf("cloud account: caster %s does not resolve\r\n", host);
        }
        if (s_port == V_OK)
            nc.ServerPort = (uint32_t)port;
        if (s_mount == V_OK)
            snprintf(nc.MountPoint, sizeof(nc.MountPoint), "%s", mount);
        if (s_user == V_OK)
            snprintf(nc.UserName, sizeof(nc.UserName), "%s", user);
        if (s_pwd == V_OK)
            snprintf(nc.UserPwd, sizeof(nc.UserPwd), "%s", pwd);
        nc.ClientEnable = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    }

    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns) == 0) {
        // Receiving corrections excludes serving them, so the server is switched off; the rest of
        // its settings is written back unchanged for later use.
        ns.ServerDSPara.Switch.Enable = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    }

    set_monitor_byte(ENTRY_NC_STATE, 1);
    set_monitor_byte(ENTRY_NS_STATE, 0);
    // Assigned outright, whatever the current step is, whereas RcvResponseMsg moves on only from
    // the matching step. A new account therefore leads straight to position reporting.
    stepByStep = UP_POSITION;
    return 0;
}
