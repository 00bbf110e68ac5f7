// Controller line reader: joins the chunks of the Bluetooth link into CR LF
// lines and "$$" frames, rewrites the controller's port names in text lines,
// answers the identity, version and "unlogall gprs" lines itself and hands
// every other line to the command interpreter.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "controller/btcmd.h"
#include "controller/btreply.h"
#include "util/debug.h"
#include "board/decode.h"
#include "core/device.h"
#include "board/gnss.h"
#include "core/sharememory.h"

[[maybe_unused]] static const debug_level debug = DEBUG_LEVEL_ERR;

/* ---------------- byte-string operations ---------------- */

char *memnmem(const char *buff, const char *token, unsigned bufflen, unsigned tokenlen)
{
    if (buff == NULL || token == NULL || bufflen == 0)
        return NULL;
    if (tokenlen == 0)
        return (char *)buff;
    if (tokenlen > bufflen)
        return NULL;
    for (unsigned i = 0; i + tokenlen <= bufflen; i++) {
        if (memcmp(buff + i, token, tokenlen) == 0)
            return (char *)buff + i;
    }
    return NULL;
}

int StrReplace(char *strRes, const char *from, const char *to)
{
    if (strRes == NULL || from == NULL || to == NULL || *from == 0)
        return 0;
    char *at = strstr(strRes, from);
    if (at == NULL)
        return 0;
    char *rest = strdup(at + strlen(from));
    if (rest == NULL)
        return 0;
    *at = 0;
    strcat(strRes, to);
    strcat(strRes, rest);
    free(rest);
    return 1;
}

int get_enterline_len(const char *buf)
{
    if (buf == NULL)
        return -1;
    for (int i = 0; i <= 512; i++) {
        if (buf[i] == 0)
            return -1;
        if (buf[i] == '\r' && buf[i + 1] == '\n')
            return i + 2;
    }
    return -1;
}

/* ---------------- raw traffic log ---------------- */

static int bt_log_fd = -1;
static int bt_log_writes;

void SaveBtData2File(char *bufIn, int len)
{
    if (bufIn == NULL || len <= 0)
        return;
    if (bt_log_fd < 0) {
        if (access("/usrdata/", F_OK) != 0)
            return;
        ZDAInfo zda;
        memset(&zda, 0, sizeof(zda));
        GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
        time_t now = time(NULL);
        struct tm lt;
        localtime_r(&now, &lt);
        char name[96];
        snprintf(name, sizeof(name), "/usrdata/%04d-%02d-%02d-%02d-%02d-%02d-bt.log", zda.year, zda.month,
                 zda.day, lt.tm_hour, lt.tm_min, lt.tm_sec);
        bt_log_fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (bt_log_fd < 0)
            return;
        printf("fileName=%s\r\n", name);
    }
    if (write(bt_log_fd, bufIn, (size_t)len) < 0)
        return;
    if (++bt_log_writes >= 1001) {
        sync();
        bt_log_writes = 0;
    }
}

/* ---------------- line reader ---------------- */

BtLineHandler bt_line_handler = HandleBtMessagePara;

static char bt_line[2048];
static int bt_line_w;
static uint8_t bt_line_prev;
static bool bt_line_overflow; // dropping the rest of a line that overran the window

void BtLineReader_Reset(void)
{
    memset(bt_line, 0, sizeof(bt_line));
    bt_line_w = 0;
    bt_line_prev = 0;
    bt_line_overflow = false;
}

static bool holds(const char *line, int len, const char *text)
{
    return memnmem(line, text, (unsigned)len, (unsigned)strlen(text)) != NULL;
}

// Replaces the first from by to within the line's len bytes; the line is
// binary-safe (the length is kept, not measured). True when replaced.
static bool line_replace(char *line, int *len, const char *from, const char *to)
{
    int fl = (int)strlen(from), tl = (int)strlen(to);
    char *at = memnmem(line, from, (unsigned)*len, (unsigned)fl);
    if (at == NULL || *len - fl + tl >= (int)sizeof(bt_line))
        return false;
    int tail = *len - (int)(at - line) - fl;
    memmove(at + tl, at + fl, (size_t)tail);
    memcpy(at, to, (size_t)tl);
    *len += tl - fl;
    line[*len] = 0;
    return true;
}

static void send_ok(void)
{
    SendMsg2BT((uint8_t *)BT_OK_TEXT, BT_OK_TEXT_LEN);
}

// Acts on one completed line; sets *result when the interpreter ran.
static void complete_line(int len, int *result)
{
    char *line = bt_line;
    // "$$" frames carry binary data: their bytes are never rewritten and only an
    // identity request is answered here.
    bool frame = len >= 2 && line[0] == '$' && line[1] == '$';
    if (frame) {
        if (len >= 4 && memcmp(line, "$$SI", 4) == 0) {
            memset(line, 0, 4);
            send$$SItoBT();
            return;
        }
        *result = bt_line_handler(line, len);
        return;
    }
    if (holds(line, len, "gprs") && holds(line, len, "unlogall")) {
        unlogall_gprs_send_cmd(2);
        send_ok();
        return;
    }
    if (!line_replace(line, &len, "gprs", "com2") && !line_replace(line, &len, "bluetooth", "com2"))
        line_replace(line, &len, "radio", "com3");
    char *at = memnmem(line, "$$SI", (unsigned)len, 4);
    if (at != NULL) {
        memset(at, 0, 4);
        send$$SItoBT();
        return;
    }
    at = memnmem(line, "log version", (unsigned)len, 11);
    if (at != NULL) {
        memset(at, 0, 11);
        VERSIONBMessageToBT();
        SendMsg2BT((uint8_t *)board_versiona, (int)strnlen(board_versiona, sizeof(board_versiona)));
        send_ok();
        return;
    }
    *result = bt_line_handler(line, len);
}

int DecodeBtMessagePara(const uint8_t *order, int len)
{
    int result = 0;
    if (order == NULL)
        return 0;
    for (int i = 0; i < len; i++) {
        uint8_t b = order[i];
        bool ends = b == '\n' && bt_line_prev == '\r';
        bt_line_prev = b;
        if (bt_line_overflow) {
            // The rest of an overlong line goes nowhere, its end included.
            if (ends)
                bt_line_overflow = false;
            continue;
        }
        bt_line[bt_line_w++] = (char)b;
        if (!ends) {
            if (bt_line_w >= BT_LINE_WINDOW) {
                printf("bt line longer than %d bytes dropped\r\n", BT_LINE_WINDOW);
                bt_line_w = 0;
                bt_line_overflow = true;
            }
            continue;
        }
        bt_line[bt_line_w] = 0;
        // A correction frame may hold CR LF among its data: its length byte says
        // where it ends.
        if (bt_line_w >= 6 && memcmp(bt_line, "$$VD", 4) == 0 && bt_line_w < (uint8_t)bt_line[5] + 9)
            continue;
        int w = bt_line_w;
        bt_line_w = 0;
        complete_line(w, &result);
    }
    return result;
}
