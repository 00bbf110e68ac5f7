// Update over Bluetooth: the controller's handshake, numbered blocks of up to
// 102,400 bytes and the chained CRC, parsed byte by byte with the parser's
// state kept across chunks; then the package is written out and unpacked, the
// images named in its manifest are checked against their MD5s, and the modules
// that passed are updated one after another with "$$SE" progress frames. All of
// it runs on the Bluetooth reader's thread; the main loop only times out an
// idle transfer.
#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/device.h"
#include "core/operate.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "update/gnssflash.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "update/update.h"
#include "util/common.h"
#include "net/netmanage.h"

int DO20_upflag_bt;
uint32_t btUpgradeTimer;

#define BT_BLOCK_MAX 102400u
#define BT_BLOCK_COUNT 51u
#define BT_HEADER_LEN 9u // "$$", two letters, type byte, 32-bit length
#define BT_PACKAGE_FILE "/usrdata/DO20.zip"
#define UPDATE_DIR "/usrdata/update/"

static uint8_t one_package_buff[BT_BLOCK_MAX];
static uint8_t se_sequence = 1;
static std::mutex bt_update_mutex;

// The parser: the last four bytes seen (for "$$SS" and "$$AT"), the header
// bytes of a frame that may be starting, and the frame being taken.
static struct {
    uint8_t last4[4];
    uint8_t head[BT_HEADER_LEN];
    uint32_t head_len;
    int sx_flag;       // 0 no frame open, 1 data frame, 2 CRC frame
    uint32_t frame_len; // payload length L
    uint32_t file_num; // bytes of the frame taken so far
    uint8_t cksum;
    uint8_t frame_xor;
    uint8_t block;
    uint8_t crc[4];
    uint32_t do20_crc_num;   // last accepted block
    uint32_t last_block_len; // its data length
    uint32_t package_len;
} P;

static std::atomic<int> sequence_running{0};

UpdateBtCalls update_bt_calls = {
    // Radio and panel: the UART2 thread runs the transfer, the sequence waits
    // for its result.
    DestroyNtripClientThread, uart2_radio_update_step, update_gnss_flash, uart2_panel_update_step, update_over,
    update_bt_install,
};

/* ---------------- frames to the controller ---------------- */

static void bt_write_frame(const char ch[2], uint8_t type, const uint8_t *payload, uint32_t len)
{
    uint8_t f[12 + 64];
    f[0] = '$';
    f[1] = '$';
    f[2] = (uint8_t)ch[0];
    f[3] = (uint8_t)ch[1];
    f[4] = type;
    for (int i = 0; i < 4; i++)
        f[5 + i] = (uint8_t)(len >> (8 * i));
    memcpy(f + 9, payload, len);
    uint8_t x = 0;
    for (uint32_t i = 2; i < 9 + len; i++)
        x ^= f[i];
    f[9 + len] = x;
    f[10 + len] = '\r';
    f[11 + len] = '\n';
    Write_Msg_To_Uart(&UartBleInfo, (const char *)f, len + 12);
}

void Send_Updata_Msg_bt(unsigned char ch1, unsigned char ch2, unsigned char status, int sx_flag)
{
    (void)sx_flag;
    const char ch[2] = {(char)ch1, (char)ch2};
    printf("do20 to bt buf\r");
    if ((ch1 == 'S' && ch2 == 'S') || (ch1 == 'A' && ch2 == 'T'))
        bt_write_frame(ch, 0, (const uint8_t *)update_identity_text, 31);
    else
        bt_write_frame(ch, 0, &status, 1);
}

int progress_bt_update(uint8_t step, uint8_t status, uint32_t pid)
{
    uint8_t p[7] = {step, se_sequence++, status, (uint8_t)pid, (uint8_t)(pid >> 8), (uint8_t)(pid >> 16),
                    (uint8_t)(pid >> 24)};
    bt_write_frame("SE", 0x11, p, sizeof(p));
    return 0;
}

void Btupdate_success(void)
{
    const uint8_t done = 0x8E;
    bt_write_frame("SC", 0x01, &done, 1);
}

void RefreshBtUpgradeTimer(void)
{
    printf("RefreshBtUpdataTimer\r");
    btUpgradeTimer = GET_TIMER(0);
}

/* ---------------- transfer state ---------------- */

// Ends a transfer that cannot go on: "$$SX" 0, back to normal controller traffic.
static int bt_transfer_fail(const char *why)
{
    printf("bt update: %s\r\n", why);
    Send_Updata_Msg_bt('S', 'X', 0, 0);
    DO20_upflag_bt = 0;
    btUpgradeTimer = 0;
    memset(&P, 0, sizeof(P));
    update_buffer_release(UPDATE_BUF_BT);
    return -1;
}

static void bt_open_handshake(void)
{
    memset(&P, 0, sizeof(P));
    DO20_upflag_bt = 1;
    printf("receive from bt SS\r");
    Send_Updata_Msg_bt('S', 'S', 0, 0);
    RefreshBtUpgradeTimer();
}

static void bt_handshake_done(void)
{
    printf("receive from bt AT\r");
    if (!update_buffer_take(UPDATE_BUF_BT)) {
        printf("bt update: a maintenance-port update is open, the Bluetooth update is refused\r\n");
        DO20_upflag_bt = 0;
        return;
    }
    Send_Updata_Msg_bt('A', 'T', 0, 0);
    Do20_checksum = 0;
    memset(DO20_filebuf, 0, sizeof(DO20_filebuf));
    memset(&P, 0, sizeof(P));
    DO20_upflag_bt = 2;
    RefreshBtUpgradeTimer();
}

// Whether the first n header bytes can still start a frame.
static int header_prefix_ok(const uint8_t *h, uint32_t n)
{
    static const uint8_t sx[4] = {'$', '$', 'S', 'X'};
    for (uint32_t i = 0; i < n; i++) {
        if (i < 4 && h[i] != sx[i])
            return 0;
        if (i == 4 && h[i] != 0x15 && h[i] != 0x11)
            return 0;
        if (i == 7 && h[i] > 1)
            return 0;
        if (i == 8 && h[i] != 0)
            return 0;
    }
    return 1;
}

static void header_byte(uint8_t b)
{
    P.head[P.head_len++] = b;
    while (P.head_len > 0 && !header_prefix_ok(P.head, P.head_len)) {
        memmove(P.head, P.head + 1, --P.head_len);
    }
    if (P.head_len < BT_HEADER_LEN)
        return;
    P.sx_flag = P.head[4] == 0x15 ? 1 : 2;
    P.frame_len = (uint32_t)P.head[5] | ((uint32_t)P.head[6] << 8) | ((uint32_t)P.head[7] << 16);
    P.file_num = BT_HEADER_LEN;
    P.cksum = 0;
    for (uint32_t i = 2; i < BT_HEADER_LEN; i++)
        P.cksum ^= P.head[i];
    P.head_len = 0;
    RefreshBtUpgradeTimer();
    if (P.sx_flag == 1)
        printf("receive from bt Sx %u \r\n", P.frame_len);
    else
        printf("receive from bt Sx crc \r");
}

static void data_frame_end(void)
{
    uint32_t data_len = P.frame_len >= 5 ? P.frame_len - 5 : 0;
    uint8_t status = 0;
    if (P.frame_xor != P.cksum || data_len == 0 || data_len > BT_BLOCK_MAX || P.block == 0 ||
        P.block > BT_BLOCK_COUNT) {
        printf("cksum failed\r");
    } else if (P.block == P.do20_crc_num) {
        status = 1; // the last block again: its answer was lost
        printf("block %u again\r\n", P.block);
    } else if (P.block == P.do20_crc_num + 1 && (P.do20_crc_num == 0 || P.last_block_len == BT_BLOCK_MAX)) {
        memcpy(DO20_filebuf + (P.block - 1) * BT_BLOCK_MAX, one_package_buff, data_len);
        Do20_checksum = crc32_calc(one_package_buff, data_len, Do20_checksum);
        P.do20_crc_num = P.block;
        P.last_block_len = data_len;
        P.package_len = (P.block - 1) * BT_BLOCK_MAX + data_len;
        printf("xor:%02x crc:%08x len:%u block:%u\r\n", P.frame_xor, Do20_checksum, P.frame_len + 12, P.block);
        printf("cksum success\r");
        status = 1;
    } else {
        printf("block %u out of order (last %u)\r\n", P.block, P.do20_crc_num);
    }
    Send_Updata_Msg_bt('S', 'X', status, 1);
    P.sx_flag = 0;
    RefreshBtUpgradeTimer();
}

// One byte of an open frame. Returns 1 when the CRC frame matched (package
// complete), -1 when it did not, else 0.
static int frame_byte(uint8_t b)
{
    uint32_t off = P.file_num++;
    if (P.sx_flag == 2) {
        if (off >= 14 && off <= 17)
            P.crc[off - 14] = b;
        if (off < 19)
            return 0;
        P.sx_flag = 0;
        uint32_t got = (uint32_t)P.crc[0] | ((uint32_t)P.crc[1] << 8) | ((uint32_t)P.crc[2] << 16) |
                       ((uint32_t)P.crc[3] << 24);
        if (got != Do20_checksum || P.do20_crc_num == 0) {
            printf("do20 date crc failed!!!!!!!!!!!\r");
            return -1;
        }
        printf("get bt update package success!!!!!!!!!\r");
        return 1;
    }
    uint32_t end = BT_HEADER_LEN + P.frame_len;
    if (off < end) {
        P.cksum ^= b;
        uint32_t p = off - BT_HEADER_LEN;
        if (p == 0)
            P.block = b;
        else if (p >= 5 && p - 5 < BT_BLOCK_MAX)
            one_package_buff[p - 5] = b;
    } else if (off == end) {
        P.frame_xor = b;
    } else if (off == end + 2) {
        data_frame_end();
    }
    return 0;
}

/* ---------------- write-out and manifest ---------------- */

// A package that is not used leaves nothing behind: neither the written
// package nor anything unpacked from it (an image left in the update folder
// could otherwise be taken up later).
static int bt_package_refused(const char *why)
{
    unlink(BT_PACKAGE_FILE);
    SystemCallExe("rm -rf " UPDATE_DIR);
    SystemCallExe("sync");
    return bt_transfer_fail(why);
}

static int write_package(void)
{
    SystemCallExe("rm -f " BT_PACKAGE_FILE);
    plat_sleep_ms(1000);
    SystemCallExe("sync");
    int fd = open(BT_PACKAGE_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        printf("open failed !!!!!!!!!!!!\r");
        return -1;
    }
    printf("start write date!!!!!!!!\r");
    uint32_t left = P.package_len;
    const uint8_t *p = DO20_filebuf;
    int ok = 1;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w <= 0) {
            ok = 0;
            break;
        }
        p += w;
        left -= (uint32_t)w;
    }
    if (close(fd) != 0)
        ok = 0;
    printf("res  %u\r\n", P.package_len);
    return ok ? 0 : -1;
}

static int unpack_package(void)
{
    printf("mkdir  /usrdata/update/\r");
    SystemCallExe("rm -rf " UPDATE_DIR);
    plat_sleep_ms(2000);
    SystemCallExe("mkdir -p " UPDATE_DIR);
    plat_sleep_ms(1000);
    int r = update_unpack(BT_PACKAGE_FILE, UPDATE_DIR, 1);
    plat_sleep_ms(3000);
    unlink(BT_PACKAGE_FILE);
    SystemCallExe("sync");
    plat_sleep_ms(2000);
    return r;
}

// A manifest value naming a file of the update folder: one component, and no
// character a shell would read.
static int manifest_name_ok(const char *name)
{
    if (name[0] == '\0' || name[0] == '-' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x21 || c > 0x7E || strchr("/\\;&|$`'\"<>*?()[]{}!#~%^=,", c) != NULL)
            return 0;
    }
    return 1;
}

// Checks one image against its MD5 and moves it to its target name. 1 moved,
// 0 the row names nothing, -1 named but refused or failed.
static int check_image(const char *image, const char *md5, const char *target)
{
    if (image == NULL && md5 == NULL)
        return 0;
    if (image == NULL || md5 == NULL) {
        printf("bt update: manifest row without its %s\r\n", image ? "MD5" : "image");
        return -1;
    }
    if (!manifest_name_ok(image)) {
        printf("bt update: manifest names a file that may not be used\r\n");
        return -1;
    }
    std::string path = std::string(UPDATE_DIR) + image;
    char digest[MD5_STR_LEN + 1] = {0};
    if (Compute_file_md5_1(path.c_str(), digest) != 0 || strlen(md5) < MD5_STR_LEN ||
        strncmp(digest, md5, MD5_STR_LEN) != 0) {
        printf("bt update: %s fails its MD5\r\n", image);
        return -1;
    }
    std::string dst = std::string(UPDATE_DIR) + target;
    if (rename(path.c_str(), dst.c_str()) != 0) {
        printf("bt update: cannot move %s\r\n", image);
        return -1;
    }
    SystemCallExe("sync");
    return 1;
}

static const char *json_text(json_object *root, const char *key)
{
    json_object *v = NULL;
    if (!json_object_object_get_ex(root, key, &v) || !json_object_is_type(v, json_type_string))
        return NULL;
    return json_object_get_string(v);
}

int CheckRadioUpdateFile(const char *pjson_file, const char *pjson_md5, const char *radio_file_name)
{
    int r = check_image(pjson_file, pjson_md5, radio_file_name);
    if (r == 1)
        set_update_module(UPDATEOP_RADIO);
    return r;
}

struct ManifestRow {
    const char *image_key, *md5_key, *target;
    UPDATE_OPTION bit;
};

static const ManifestRow kRows[] = {
    {"OS_Tavu-DO20.bin", "OS_Tavu-DO20.md5", "Vinto.zip", UPDATEOP_DO20},
    {"Radio_Nusk_GD.bin", "Radio_Nusk_GD.md5", "Nusk_GD.bin", UPDATEOP_RADIO},
    {"Radio_Nusk.bin", "Radio_Nusk.md5", "Nusk.bin", UPDATEOP_RADIO},
    {"Radio_Pelko_GD.bin", "Radio_Pelko_GD.md5", "Pelko_GD.bin", UPDATEOP_RADIO},
    {"Radio_Pelko_L.bin", "Radio_Pelko_L.md5", "Pelko_L.bin", UPDATEOP_RADIO},
    {"Radio_Pelko3.bin", "Radio_Pelko3.md5", "Pelko3.bin", UPDATEOP_RADIO},
    {"Radio_Pelko.bin", "Radio_Pelko.md5", "Pelko.bin", UPDATEOP_RADIO},
    {"Screen_Screen.bin", "Screen_Screen.md5", "Bresk_LCD.bin", UPDATEOP_LCD},
};

int update_bt_manifest(void)
{
    FILE *f = fopen(UPDATE_DIR "cfg.ini", "rb");
    if (f == NULL) {
        printf("open failed /usrdata/update/cfg.ini\r");
        return -1;
    }
    printf("start md5\r");
    char text[1024] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    if (n == 0) {
        printf("fread fp_config file failed\r");
        return -1;
    }
    printf("fread fp_config file str %s\r\n", text);
    clear_update_flag();
    set_web_update_state(UPDATE_STATE_NULL);
    json_object *root = json_tokener_parse(text);
    if (root == NULL || !json_object_is_type(root, json_type_object)) {
        printf("bt update: manifest is not a JSON object\r\n");
        if (root)
            json_object_put(root);
        return -1;
    }
    int all_ok = 1;
    // The board image first, by the receiver's kind.
    const char *gk = IsBdsDevice() ? "Gnss_Zelna_BD.bin" : "Gnss_ZelnaM.bin";
    const char *gm = IsBdsDevice() ? "Gnss_Zelna_BD.md5" : "Gnss_ZelnaM.md5";
    int r = check_image(json_text(root, gk), json_text(root, gm), "GNSS.bin");
    if (r == 1) {
        set_update_module(UPDATEOP_GNSS);
        printf("Gnss_zelna.md5  success\r\n ");
        plat_sleep_ms(1000);
    }
    all_ok &= r >= 0;
    for (const auto &row : kRows) {
        const char *img = json_text(root, row.image_key), *md5 = json_text(root, row.md5_key);
        if (row.bit == UPDATEOP_RADIO) {
            all_ok &= CheckRadioUpdateFile(img, md5, row.target) >= 0;
            continue;
        }
        r = check_image(img, md5, row.target);
        all_ok &= r >= 0;
        if (r == 1) {
            set_update_module(row.bit);
            printf(row.bit == UPDATEOP_DO20 ? "OS_EG25.md5  success\r" : "lcd.md5 success\r\n ");
            plat_sleep_ms(1000);
        }
    }
    json_object_put(root);
    return all_ok ? 1 : 0;
}

/* ---------------- module sequence ---------------- */

int update_bt_modules(void)
{
    uint8_t n = 0;
    int ok = 1;
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    SystemCallExe("sync");
    plat_sleep_ms(2000);
    if (word & 0x0F)
        update_bt_calls.ntrip_stop();

    flag_upgrade_finish = 0;
    while (GetMonitorOperateState() == OP_EXE)
        plat_sleep_ms(10);
    SetMonitorOperate(ENTRY_UPDATEF_OP);
    printf("bt update second enb %x\r\n", word);

    if (word & (1u << UPDATEOP_DO20)) {
        n++;
        progress_bt_update((uint8_t)(2 * n), 0, 2004);
        int done = update_wait_install();
        int good = done && is_update((UPDATE_OPTION)(UPDATEOP_DO20 + 8));
        progress_bt_update((uint8_t)(2 * n), good ? 1 : 2, 2004);
        ok &= good;
    }
    struct Step {
        UPDATE_OPTION bit;
        int (*run)(void);
        uint32_t id;
    };
    const Step steps[] = {
        {UPDATEOP_RADIO, update_bt_calls.radio_flash, uhf_pid},
        {UPDATEOP_GNSS, update_bt_calls.gnss_flash, IsBdsDevice() ? 1042u : 1040u},
        {UPDATEOP_LCD, update_bt_calls.panel_flash, 4006},
    };
    for (const auto &s : steps) {
        if (!(word & (1u << s.bit)))
            continue;
        n++;
        progress_bt_update((uint8_t)(2 * n), 0, s.id);
        int r = s.run();
        if (r == 1 || r == 2)
            progress_bt_update((uint8_t)(2 * n), (uint8_t)r, s.id);
        // A module that never reports counts as failed.
        ok &= r == 1;
    }
    return ok;
}

// The package is complete: write it out, check its manifest, run the modules,
// report and restart. Returns -1 (state 0) when the package cannot be used.
int update_bt_install(void)
{
    printf("bt update start second step\r");
    DO20_upflag_bt = 3;
    struct Running {
        Running() { sequence_running = 1; }
        ~Running() { sequence_running = 0; }
    } running;
    if (write_package() != 0 || unpack_package() != 0)
        return bt_package_refused("package cannot be unpacked");
    int named_ok = update_bt_manifest();
    if (named_ok < 0)
        return bt_package_refused("package has no usable manifest");
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    if ((word & (1u << UPDATEOP_DO20)) && !update_program_archive_usable(UPDATE_DIR "Vinto.zip")) {
        named_ok = 0;
        word &= ~(1u << UPDATEOP_DO20);
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    }
    // A package that would install or flash nothing costs the surveyor
    // nothing: no board reset, no restart, just the refusal.
    if ((word & 0x0F) == 0)
        return bt_package_refused(named_ok ? "package names nothing to update" : "no image of the package passed its check");
    int modules_ok = update_bt_modules();
    if (named_ok == 1 && modules_ok) {
        Btupdate_success();
        printf("\n bt update success! \r");
    } else {
        printf("\nbt update failed!\r");
    }
    DO20_upflag_bt = 0;
    update_buffer_release(UPDATE_BUF_BT);
    update_bt_calls.finish();
    return 0;
}

/* ---------------- entry points ---------------- */

int update_bt_chunk(const uint8_t *chunk, int len)
{
    std::lock_guard<std::mutex> lock(bt_update_mutex);
    int result = 0;
    for (int i = 0; i < len && result == 0; i++) {
        uint8_t b = chunk[i];
        if (P.sx_flag != 0) {
            int r = frame_byte(b);
            if (r < 0)
                result = bt_transfer_fail("package CRC differs");
            else if (r > 0)
                result = update_bt_calls.install() == 0 ? 0 : -1;
            continue;
        }
        memmove(P.last4, P.last4 + 1, 3);
        P.last4[3] = b;
        // Handshakes count only outside frames, so block data never restart one.
        if (memcmp(P.last4, "$$SS", 4) == 0) {
            bt_open_handshake();
            continue;
        }
        if (DO20_upflag_bt == 1) {
            if (memcmp(P.last4, "$$AT", 4) == 0)
                bt_handshake_done();
            continue;
        }
        if (DO20_upflag_bt == 2)
            header_byte(b);
    }
    return result;
}

int update_bt(void)
{
    int n = bt.bt_order_len;
    if (n < 0)
        return 0;
    if (n > (int)sizeof(bt.bt_order))
        n = (int)sizeof(bt.bt_order);
    return update_bt_chunk(bt.bt_order, n);
}

void CheckBtUpgradeTimeOut(void)
{
    // A transfer whose installation is running is not idle; skip this pass.
    std::unique_lock<std::mutex> lock(bt_update_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    if (DO20_upflag_bt > 0 && !sequence_running) {
        if (btUpgradeTimer == 0) {
            btUpgradeTimer = GET_TIMER(0);
        } else if (TIMER_STATUS(btUpgradeTimer, 60000) == TIMER_TIMEOUT) {
            DO20_upflag_bt = 0;
            btUpgradeTimer = 0;
            memset(&P, 0, sizeof(P));
            update_buffer_release(UPDATE_BUF_BT);
            printf("CheckBtUpdataTimeOut = %d\r\n", 0);
        }
    }
}
