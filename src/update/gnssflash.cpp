// Reflashing of the GNSS board over its own port: reset into the loader,
// "$$SS" and "$$AT" handshakes, 142-byte packets each acknowledged, the final
// packet with the chained CRC, and the board's completion frame.
#include "update/gnssflash.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "board/gnss.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/uart.h"
#include "plat_clock.h"
#include "update/crypto.h"
#include "util/common.h"
#include "update/update.h"

unsigned char gnss_update_succ;
std::atomic<int> gnss_flash_active{0};
const char *gnss_image_path = "/usrdata/update/GNSS.bin";
const char *gnss_flash_record_path = "/usrdata/gnss_flashing.md5";

/* ---------------- the record of a flashing under way ---------------- */

// The digest of the image being flashed, kept outside the update folder
// (where nothing a package holds can be unpacked) from the first byte sent
// to the board until the flashing has ended; "" when none is recorded.
static char flash_digest[MD5_STR_LEN + 1];

static int digest_ok(const char *d)
{
    if (strlen(d) != MD5_STR_LEN)
        return 0;
    for (const char *p = d; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return 0;
    return 1;
}

// Written whole (a new file renamed over the old and synced), so that a
// unit losing power part-way finds either no record or a complete one.
static int flash_record_write(const char *digest)
{
    std::string tmp = std::string(gnss_flash_record_path) + ".new";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    char line[MD5_STR_LEN + 2];
    snprintf(line, sizeof(line), "%s\n", digest);
    int ok = write(fd, line, strlen(line)) == (ssize_t)strlen(line) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), gnss_flash_record_path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    sync();
    return 0;
}

// The recorded digest into out; 0, or -1 when there is no usable record.
static int flash_record_read(char out[MD5_STR_LEN + 1])
{
    int fd = open(gnss_flash_record_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char line[64] = {0};
    ssize_t n = read(fd, line, sizeof(line) - 1);
    close(fd);
    if (n < MD5_STR_LEN)
        return -1;
    line[MD5_STR_LEN] = '\0';
    if (!digest_ok(line))
        return -1;
    memcpy(out, line, MD5_STR_LEN + 1);
    return 0;
}

static void flash_record_clear(void)
{
    unlink(gnss_flash_record_path);
    sync();
}

/* ---------------- the board port ---------------- */

static int port_write(const uint8_t *p, unsigned n)
{
    return Write_UartPort(GNSSUartInfo.fd, (const char *)p, n);
}

static int port_read(uint8_t *out, unsigned max)
{
    static uint32_t seen_overruns;
    int gap = 0;
    return Uart_ring_take(&GNSSUartInfo, out, max, &seen_overruns, &gap);
}

static void port_discard(void)
{
    Uart_ring_discard(&GNSSUartInfo);
}

static void port_rate(int baud)
{
    Set_Uart_Port(GNSSUartInfo.fd, baud, 8, 'N', 1, 0);
}

static void board_relink(void)
{
    // As at start-up: port and board to the working rate, initialisation,
    // log requests and work mode.
    GNSS_Relink(&OrvaneConfig);
}

static void port_drain(void)
{
    tcdrain(GNSSUartInfo.fd);
}

GnssFlashIo gnss_flash_io = {port_write, port_read, port_discard, port_rate, OEM_HWRESET, board_relink, port_drain};

/* ---------------- the loader's answers ---------------- */

// Answers since the last clearing, read by the flasher itself while the board
// decoder is paused.
static uint8_t ans[4096];
static unsigned ans_len;

static void answers_clear(void)
{
    gnss_flash_io.discard();
    ans_len = 0;
}

static void answers_fill(void)
{
    if (ans_len < sizeof(ans)) {
        int n = gnss_flash_io.read(ans + ans_len, (unsigned)(sizeof(ans) - ans_len));
        if (n > 0)
            ans_len += (unsigned)n;
    }
}

int WaitGnssResMsg(const uint8_t *buf, int n)
{
    if (buf == NULL || n <= 0)
        return 0;
    int start = -1;
    for (int i = 0; i + 1 < n; i++)
        if (buf[i] == '$' && buf[i + 1] == '$') {
            start = i;
            break;
        }
    if (start < 0)
        return 0;
    int end = -1; // position of CR
    for (int i = start + 2; i + 1 < n; i++)
        if (buf[i] == '\r' && buf[i + 1] == '\n') {
            end = i;
            break;
        }
    if (end < 0)
        return 3;
    int xpos = end - 1;
    if (xpos < start + 2)
        return 2;
    uint8_t x = 0;
    for (int i = start + 2; i < xpos; i++)
        x ^= buf[i];
    if (x != buf[xpos]) {
        printf("check sum error!\r\n");
        return 2;
    }
    if (buf[start + 2] == 'S' && buf[start + 3] == 'X')
        return (start + 6 < xpos && buf[start + 6] == 1) ? 1 : 2;
    return 1;
}

uint8_t CalCheckSum(const uint8_t *str)
{
    uint8_t x = 0;
    for (int i = 2; i <= 138; i++)
        x ^= str[i];
    return x;
}

static const uint8_t SC_FRAME[10] = {'$', '$', 'S', 'C', 0x01, 0x01, 0x8E, 0x9E, '\r', '\n'};

int findSCcmd(const uint8_t *buf, int len)
{
    for (int i = 0; i + 10 <= len; i++)
        if (memcmp(buf + i, SC_FRAME, 10) == 0)
            return 1;
    return 0;
}

void SendGnssUpdateCommand(int flag)
{
    static const uint8_t ss[11] = {'$', '$', 'S', 'S', 0x18, 0x02, '1', '6', 0x1D, '\r', '\n'};
    if (flag == 1 || flag == 2)
        gnss_flash_io.write(ss, sizeof(ss));
}

void SendBsCommand(int flag)
{
    static const uint8_t at[9] = {'$', '$', 'A', 'T', 0x18, 0x00, 0x0D, '\r', '\n'};
    if (flag == 2)
        gnss_flash_io.write(at, sizeof(at));
}

static int evaluate(void)
{
    answers_fill();
    return WaitGnssResMsg(ans, (int)ans_len);
}

/* ---------------- one attempt ---------------- */

static void build_packet(uint8_t *pkt, uint8_t type, const uint8_t *data)
{
    memset(pkt, 0, GNSS_PACKET_LEN);
    memcpy(pkt, "$$SX", 4);
    pkt[4] = type;
    pkt[5] = 0x85;
    pkt[10] = 0x80;
    memcpy(pkt + 11, data, 128);
    pkt[139] = CalCheckSum(pkt);
    pkt[140] = '\r';
    pkt[141] = '\n';
}

// Waits for the first ten answer bytes of a packet; 0 when they did not come.
static int wait_ten_bytes(void)
{
    for (int t = 0; t < GNSS_ANSWER_WAIT_MS; t++) {
        answers_fill();
        if (ans_len >= 10)
            return 1;
        plat_sleep_ms(1);
    }
    answers_fill();
    return ans_len >= 10;
}

static void flash_success(void)
{
    unlink(gnss_image_path);
    UartCom1.lemo_updata_flag = 1;
    set_update_result(UPDATEOP_GNSS, 1);
    gnss_update_succ = 1;
    printf("\r\nUpdate OEM Firmware success,system will reboot!\r\n\r");
}

static uint8_t FileBuf[DO20_FILEBUF_SIZE];

// The image into FileBuf: its length, or -1 when it cannot be read whole,
// is too large, or is no longer the image whose digest was recorded.
static int read_image(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size > (off_t)sizeof(FileBuf)) {
        printf("Open update file failed\r\n");
        return -1;
    }
    uint32_t len = 0;
    while (len < (uint32_t)st.st_size) {
        ssize_t n = read(fd, FileBuf + len, (size_t)st.st_size - len);
        if (n < 0) {
            printf("Open update file failed\r\n");
            return -1;
        }
        if (n == 0)
            break;
        len += (uint32_t)n;
    }
    if (flash_digest[0] != '\0') {
        // The bytes sent are the bytes whose digest was recorded.
        char hex[MD5_STR_LEN + 1];
        Compute_string_md5((const char *)FileBuf, len, hex);
        if (strcmp(hex, flash_digest) != 0) {
            printf("Update gnss-file changed since its flashing began, not sent\r\n");
            return -1;
        }
    }
    return (int)len;
}

// One attempt with the port's write mutex held.
static int gnss_update_locked(int fd)
{
    uint32_t crc = 0;

    // The image is read and checked before the board is reset into its
    // loader: an image that cannot be sent leaves the board running.
    int image_len = read_image(fd);
    if (image_len < 0)
        return -1;
    uint32_t len = (uint32_t)image_len;

    // Entry into the loader.
    int entered = 0, polls = 0;
    for (int round = 0; round < 3 && !entered; round++) {
        answers_clear();
        static const int rates[3] = {921600, 460800, 115200};
        for (int r : rates) {
            gnss_flash_io.set_rate(r);
            plat_sleep_ms(1);
            gnss_flash_io.write((const uint8_t *)"reset\r\nreset\r\n", 14);
            // Setting the next rate discards what the port has not sent yet:
            // the text must have left at this rate first, however busy the
            // unit is when its driver sends it.
            gnss_flash_io.drain();
        }
        gnss_flash_io.hw_reset();
        int last = 0;
        for (polls = 1; polls <= 400; polls++) {
            if (last != 3)
                SendGnssUpdateCommand(1);
            plat_sleep_ms(10);
            last = evaluate();
            if (last == 1) {
                entered = 1;
                break;
            }
        }
    }
    if (!entered) {
        printf("Update OEM Failed,SS command not response!\r\n");
        return -1;
    }

    answers_clear();
    printf("\r\nSend BS command! SendCount:%d\r\n", polls);
    int shook = 0, last = 0;
    for (int tries = 1; tries <= 11; tries++) {
        if (last != 3)
            SendBsCommand(2);
        plat_sleep_ms(10);
        last = evaluate();
        printf("Wait for 'BS' or 'AT' response!\r");
        if (last == 1 && tries <= 10) {
            shook = 1;
            break;
        }
    }
    if (!shook) {
        printf("Try too many times to send BS command!\r\n");
        return -1;
    }

    answers_clear();
    printf("Gnss update Ready!\r");
    printf("Read fp_UpdateFile done,file len:%u\r\n", len);
    set_web_update_state(UPDATE_STATE_GNSS);

    int errors = 0, again = 0;
    uint8_t pkt[GNSS_PACKET_LEN];
    uint8_t block[128];
    for (uint32_t k = 0; (uint64_t)k * 128 < len && errors <= 10;) {
        uint32_t off = k * 128;
        uint32_t take = len - off < 128 ? len - off : 128;
        memset(block, 0, sizeof(block));
        memcpy(block, FileBuf + off, take);
        build_packet(pkt, 0x15, block);
        gnss_update_succ = 0;
        gnss_flash_io.write(pkt, sizeof(pkt));
        for (;;) {
            int got = wait_ten_bytes();
            int e = got ? evaluate() : 0;
            if (e == 1) {
                crc = crc32_calc(block, 128, crc);
                answers_clear();
                errors = 0;
                k++;
                break;
            }
            if (e == 2) {
                printf("Checksum error \\File received error!\r\n");
                errors++;
                answers_clear();
                if (errors > 10)
                    printf("Trans failed too many times!\r\n");
                break;
            }
            if (e == 3)
                break;
            plat_sleep_us(500);
            if (again <= 4) {
                printf("Wait for ResMsg again!\r\n");
                again++;
                continue;
            }
            printf("Wait too long time!\r\n");
            again = 0;
            answers_clear();
            break;
        }
    }
    if (errors != 0) {
        printf("Trans Failed too many times,quit!\r\n");
        return -1;
    }

    answers_clear();
    memset(block, 0, sizeof(block));
    block[0] = (uint8_t)crc;
    block[1] = (uint8_t)(crc >> 8);
    block[2] = (uint8_t)(crc >> 16);
    block[3] = (uint8_t)(crc >> 24);
    build_packet(pkt, 0x11, block);
    gnss_flash_io.write(pkt, sizeof(pkt));
    plat_sleep_ms(20);
    answers_fill();
    if (findSCcmd(ans, (int)ans_len)) {
        flash_success();
        return 0;
    }
    unlink(gnss_image_path);
    for (int i = 0; i < 100; i++) {
        plat_sleep_ms(1000);
        answers_fill();
        if (findSCcmd(ans, (int)ans_len)) {
            flash_success();
            return 0;
        }
    }
    printf("Update OEM Failed,receive NON-SC response,you should disconnect powersuply of receiver\r\n");
    return -2;
}

int GNSS_Update(void)
{
    if (access(gnss_image_path, F_OK) != 0) {
        printf("Update gnss-file does not exist!\r\n");
        return -1;
    }
    int fd = update_open_image(gnss_image_path);
    if (fd < 0) {
        printf("Open update file failed\r\n");
        return -1;
    }
    printf("GNSS_UPDATE begin!!\r\n");
    // The write mutex keeps every other writer off the port; it is held for
    // this attempt only and released here, whatever the ending.
    pthread_mutex_lock(&GNSSUartInfo.uart_mutex);
    int r = gnss_update_locked(fd);
    pthread_mutex_unlock(&GNSSUartInfo.uart_mutex);
    close(fd);
    return r;
}

int Update_GnssFirmwareHandle(void)
{
    if (!is_update(UPDATEOP_GNSS))
        return 0;
    set_web_update_state(UPDATE_STATE_GNSS);
    change_file_mode(gnss_image_path, 0644);

    // Recorded before the board is reset into its loader: a flashing cut
    // short is taken up again at the next start with this image only.
    // A missing image fails each attempt at once, before the board is reset.
    flash_digest[0] = '\0';
    int missing = access(gnss_image_path, F_OK) != 0;
    if (!missing && (Compute_file_md5_1(gnss_image_path, flash_digest) != 0 || !digest_ok(flash_digest) ||
                     flash_record_write(flash_digest) != 0)) {
        printf("Update gnss-file cannot be recorded, not flashed\r\n");
        flash_digest[0] = '\0';
    }

    // The board decoder sees none of the loader's traffic.
    gnss_flash_active = 1;
    int r = -1;
    for (int attempt = 0; attempt < 3 && r == -1 && (missing || flash_digest[0] != '\0'); attempt++)
        r = GNSS_Update();
    if (r == -1) {
        gnss_update_succ = 2;
        UartCom1.lemo_updata_flag = 1;
    } else if (r == -2) {
        gnss_update_succ = 2;
    }
    answers_clear();
    gnss_flash_active = 0;
    // Ended, well or not: nothing is left to take up at the next start.
    flash_digest[0] = '\0';
    flash_record_clear();

    // The board runs its new firmware (or its old one): bring the link back up
    // as at start-up and let the host-information frame go out again.
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    word &= ~(1u << UPDATEOP_GNSS);
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    gnss_flash_io.relink();
    return 0;
}

int update_resume_gnss_flash(void)
{
    // Only a flashing this program began and recorded is taken up, with the
    // image whose digest it recorded; whatever else lies in the update
    // folder is never sent to the board.
    char want[MD5_STR_LEN + 1];
    if (flash_record_read(want) != 0) {
        unlink(gnss_flash_record_path);
        return 0;
    }
    struct stat st;
    char have[MD5_STR_LEN + 1] = {0};
    if (lstat(gnss_image_path, &st) != 0 || !S_ISREG(st.st_mode) || Compute_file_md5_1(gnss_image_path, have) != 0 ||
        strcmp(have, want) != 0) {
        printf("board flashing was interrupted, but its image is gone or not the one it was sending: not flashed\r\n");
        flash_record_clear();
        return 0;
    }
    printf("board flashing was interrupted: flashing the board again\r\n");
    // On the main thread, as the operation of the web side runs it, before
    // the board gets its start-up settings.
    set_update_module(UPDATEOP_GNSS);
    gnss_update_succ = 0;
    Update_GnssFirmwareHandle();
    const char *result = gnss_update_succ == 1 ? "board flashing was interrupted: board flashed again\r\n"
                                               : "board flashing was interrupted: flashing it again failed\r\n";
    printf("%s", result);
    Write_Msg_To_Uart(&Com1Info, result, (unsigned)strlen(result));
    return 1;
}

int update_gnss_flash(void)
{
    Update_GnssFirmwareHandle();
    return gnss_update_succ;
}
