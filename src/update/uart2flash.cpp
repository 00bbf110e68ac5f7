// Reflashing of the internal radio and the front panel over UART2: the radio
// with its own 142-byte packets, the panel with packets of the Bluetooth update
// frame layout, both acknowledged through the UART2 line handler.
#include "update/uart2flash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/uart.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "update/update.h"

// Sends firmware images to two devices on one serial line, each with its own framing, retries and
// idea of success. update_radio_flash and update_panel_flash are the entry points: each repeats a
// full attempt of handshake, transfer and wait for completion until it works or the attempts run
// out. Answers arrive through the volatile flags below, which other code sets while the loops here
// poll them, so a flag has to be cleared before the send whose answer it will carry. Hardware
// access goes through the uart2_flash_io table.
volatile uint8_t start_flag;
// -1 means no answer yet. The radio code takes any other value as an acknowledgement; for the
// panel 0 means go on and a positive value is the packet number to resend from.
volatile int ack_update = -1;
volatile uint8_t finish;
volatile Radio_Update_Status RadioUpdateStatus;
// 0 while an attempt runs, 1 after success, 2 once the attempts are used up; lcd_update_succ uses
// the same values.
unsigned char radio_update_succ;
unsigned char lcd_update_succ;
const char *uart2_update_dir = "/usrdata/update";

static int u2_write(const uint8_t *p, unsigned n)
{
    return Write_UartPort(Uart2Info.fd, (const char *)p, n);
}
static void u2_select(int device)
{
    Crale_Uart2Ctrl((UART2_SELECT)device, -1);
}
static void u2_radio_power(int on)
{
    Crale_RadioCtrl((unsigned char)on);
}
static void u2_radio_pin(int level)
{
    Crale_RadioCtrl_temp((unsigned char)level);
}
static void u2_panel_power(int on)
{
    lcd_power_ctrl((unsigned char)on);
}
// Does nothing by default; wait_ms calls it after each sleep, so a replacement in the table can
// act while the loops wait.
static void u2_tick(void)
{
}

// The entries are matched to the struct's fields by position, so their order has to stay in step
// with the declaration of Uart2FlashIo.
Uart2FlashIo uart2_flash_io = {u2_write, u2_select, u2_radio_power, u2_radio_pin, u2_panel_power, u2_tick};

static void wait_ms(uint32_t ms)
{
    plat_sleep_ms(ms);
    uart2_flash_io.tick();
}

static std::string image_path(const char *name)
{
    return std::string(uart2_update_dir) + "/" + name;
}

// Reads until the block is full or the file ends; the bytes read, -1 on error.
static int read_block(int fd, uint8_t *blk, int want)
{
    int got = 0;
    while (got < want) {
        ssize_t n = read(fd, blk + got, (size_t)(want - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += (int)n;
    }
    return got;
}

// The ninth byte is the XOR of the eight before it. The two '$' and the two 'S' cancel out,
// leaving 0x18 ^ 0x02 ^ 0x31 ^ 0x36 = 0x1D; a change to any byte needs a new checksum. The radio
// variant works out to 0x14 in the same way.
int Velmar_UartTest_Send(void)
{
    static const uint8_t ss[11] = {'$', '$', 'S', 'S', 0x18, 0x02, '1', '6', 0x1D, '\r', '\n'};
    uart2_flash_io.write(ss, sizeof(ss));
    return 0;
}

int Velmar_UartTest_Send_Radio(void)
{
    static const uint8_t ss[11] = {'$', '$', 'S', 'S', 0x11, 0x02, '1', '6', 0x14, '\r', '\n'};
    uart2_flash_io.write(ss, sizeof(ss));
    return 0;
}

static void radio_reset_command(void)
{
    uart2_flash_io.write((const uint8_t *)"$$01radioreset\r\n", 16);
}

// The code is the value the handshake left in start_flag. NULL for an unknown code makes the
// caller return -2, which ends the update without retries.
const char *radio_image_name(uint8_t code)
{
    switch (code) {
    case 1: return "Nusk.bin";
    case 2: return "Pelko.bin";
    case 8: return "Nusk_GD.bin";
    case 9: return "Pelko_GD.bin";
    case 10: return "Pelko_L.bin";
    case 12: return "Pelko3.bin";
    default: return NULL;
    }
}

/* ---------------- radio ---------------- */

static void radio_packet(uint8_t *pkt, uint8_t type, const uint8_t *crc4, int counter, const uint8_t *blk)
{
    memcpy(pkt, "$$SX", 4);
    pkt[4] = type;
    pkt[5] = 0x85;
    memcpy(pkt + 6, crc4, 4);
    // Only the counter's lowest bit is sent, so successive packets alternate between 0x00 and
    // 0x80.
    pkt[10] = (counter & 1) ? 0x80 : 0x00;
    memcpy(pkt + 11, blk, 128);
    uint8_t x = 0;
    for (int i = 0; i <= 138; i++)
        x ^= pkt[i];
    pkt[139] = x;
    pkt[140] = '\r';
    pkt[141] = '\n';
}

// Waits for the radio's acknowledgement of pkt; with slow set, from the 402nd
// poll on every poll sends the handshake and the packet again. 0 or -1.
static int radio_wait_ack(const uint8_t *pkt, int slow)
{
    // Without slow this gives up after about one second. With slow, some 0.8 seconds of quiet
    // polling are followed by up to 601 resends about a second apart, so one packet can hold the
    // caller for around ten minutes.
    for (int poll = 1; poll <= 1002; poll++) {
        if (slow && poll >= 402) {
            Velmar_UartTest_Send_Radio();
            wait_ms(1000);
            uart2_flash_io.write(pkt, RADIO_PACKET_LEN);
        }
        wait_ms(slow ? 2 : 1);
        if (ack_update != -1) {
            // The answer is used up here, so the wait for the next packet cannot mistake it for
            // its own.
            ack_update = -1;
            return 0;
        }
    }
    printf("radio: no acknowledgement\r\n");
    return -1;
}

static void le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static int radio_transfer(int fd, uint32_t len)
{
    uint32_t crc = 0;
    int counter = 0;
    uint8_t blk[128], pkt[RADIO_PACKET_LEN], crc4[4];
    for (uint32_t off = 0; off < len; off += 128) {
        int n = read_block(fd, blk, 128);
        // A short block is accepted only where it reaches the end of the image; anywhere else the
        // file gave less than its size promised.
        if (n < 0 || (n < 128 && off + (uint32_t)n < len)) {
            printf("radio: image read failed\r\n");
            return -1;
        }
        // True for pieces with more data after them. With 300 bytes the pieces at 0 and 128 pass,
        // and the one at 256 is the last, holding 44 bytes plus 84 of 0xFF. With 256 bytes the
        // piece at 128 is the last and needs no filling.
        if (off + 128 < len) {
            crc = crc32_calc(blk, 128, crc);
            le32(crc4, crc);
            radio_packet(pkt, 0x20, crc4, counter++, blk);
            uart2_flash_io.write(pkt, sizeof(pkt));
            if (radio_wait_ack(pkt, 1) != 0)
                return -1;
            continue;
        }
        // The piece that reaches the image's end.
        memset(blk + n, 0xFF, 128 - (size_t)n);
        crc = crc32_calc(blk, 128, crc);
        le32(crc4, crc);
        radio_packet(pkt, 0x20, crc4, counter++, blk);
        uart2_flash_io.write(pkt, sizeof(pkt));
        if (radio_wait_ack(pkt, 0) != 0)
            return -1;
        // The last block goes out a second time in the closing 0x11 packet, so the CRC is run over
        // it again. Only the upper half of that CRC is sent: 0x11223344 becomes the bytes 00 00 22
        // 11.
        crc = crc32_calc(blk, 128, crc);
        crc4[0] = 0;
        crc4[1] = 0;
        crc4[2] = (uint8_t)(crc >> 16);
        crc4[3] = (uint8_t)(crc >> 24);
        radio_packet(pkt, 0x11, crc4, counter++, blk);
        uart2_flash_io.write(pkt, sizeof(pkt));
        if (radio_wait_ack(pkt, 0) != 0)
            return -1;
    }
    return 0;
}

// One complete attempt at the radio. Returns 0 on success, -1 for a failure worth repeating and -2
// when no image can be opened for the radio that answered.
int ReadFirmwareDataForUpdate(void)
{
    uart2_flash_io.select(UART2_RADIO);
    uart2_flash_io.radio_power(1);
    // Cleared before the handshake, so that an answer left from an earlier attempt does not pick
    // the image.
    start_flag = 0;
    radio_update_succ = 0;
    set_web_update_state(UPDATE_STATE_RADIO);
    printf("\n**********update stm32 RADIO start.....\r\n");

    radio_reset_command();
    wait_ms(1000);
    Velmar_UartTest_Send_Radio();
    wait_ms(3000);
    // Each round holds the pin low for 100 ms, raises it and resets the radio, then offers the
    // handshake up to 102 times 50 ms apart, about five seconds. Both loops stop as soon as
    // start_flag holds a code.
    for (int round = 0; round < RADIO_START_ROUNDS && start_flag == 0; round++) {
        uart2_flash_io.radio_pin(0);
        wait_ms(100);
        uart2_flash_io.radio_pin(1);
        radio_reset_command();
        for (int i = 0; i < 102 && start_flag == 0; i++) {
            Velmar_UartTest_Send_Radio();
            wait_ms(50);
        }
    }
    printf("start_flag: %d\r\n", start_flag);
    if (start_flag == 0) {
        printf("radio: no answer to the handshake\r\n");
        return -1;
    }
    const char *name = radio_image_name(start_flag);
    if (name == NULL) {
        printf("OPEN FAILED!\r\n");
        return -2;
    }
    std::string path = image_path(name);
    int fd = update_open_image(path.c_str());
    // If the image exists but did not open, its mode is set to 0644 and the open is tried once
    // more.
    if (fd < 0 && access(path.c_str(), F_OK) == 0) {
        change_file_mode(path.c_str(), 0644);
        fd = update_open_image(path.c_str());
    }
    if (fd < 0) {
        printf("OPEN FAILED!\r\n");
        return -2;
    }
    // Stale answers from the handshake phase are dropped here, before the first packet is sent.
    ack_update = -1;
    finish = 0;
    RadioUpdateStatus = RADIO_UPDATE_NULL;
    struct stat st;
    int r = -1;
    // A size above zero ensures that radio_transfer reaches its final piece and sends the closing
    // packet.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= DO20_FILEBUF_SIZE)
        r = radio_transfer(fd, (uint32_t)st.st_size);
    else
        printf("radio: image empty or too large\r\n");
    if (r == 0) {
        int steps = 0;
        // Waits up to about five seconds. Running out of time is not a failure for the radio,
        // because the version check below decides.
        while (!finish && steps < 51) {
            wait_ms(100);
            steps++;
        }
        if (!finish) {
            finish = 1;
            printf("update1 success!\r\n");
        }
        // The version line the radio sends once it runs the new firmware is
        // what tells success.
        RadioUpdateStatus = RADIO_UPDATING;
        for (int loop = 0; loop < 5 && RadioUpdateStatus == RADIO_UPDATING; loop++) {
            // The line handler hands the line back to the panel when the
            // radio's "$$SC" comes; the request is for the radio.
            uart2_flash_io.select(UART2_RADIO);
            uart2_flash_io.write((const uint8_t *)"$$01log radioinfo\r\n", 19);
            wait_ms(1000);
            printf("loopCnt = %d\r\n", loop);
        }
        if (RadioUpdateStatus == RADIO_UPDATE_SUCCESS) {
            printf("update real success!\r\n");
        } else {
            printf("update real failed!\r\n");
            // Turning the result into -1 makes update_radio_flash repeat the whole attempt, even
            // though every packet was acknowledged.
            r = -1;
        }
    }
    close(fd);
    return r;
}

/* ---------------- front panel ---------------- */

int ReadFirmwareDataForUpdate_newprotocol(void)
{
    printf("start_flag: %d\r\n", start_flag);
    std::string path = image_path("Bresk_LCD.bin");
    int fd = update_open_image(path.c_str());
    struct stat st;
    // The tests run left to right, so fstat is called only on an open file, and the close below
    // covers a file that opened but has an unusable size.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > DO20_FILEBUF_SIZE) {
        printf("open Bresk_LCD.bin file  failed :%s!\r\n", path.c_str());
        if (fd >= 0)
            close(fd);
        return -1;
    }
    uint32_t len = (uint32_t)st.st_size;
    // The whole image is kept in memory because the panel may ask to go back to an earlier packet.
    std::vector<uint8_t> img(len);
    int got = read_block(fd, img.data(), (int)len);
    close(fd);
    if (got != (int)len) {
        printf("fread file failed\r\n");
        return -1;
    }
    // Rounds up: 300 bytes make 3 packets, the last with 44 bytes. This panel format sends the
    // short block as it is, without filling.
    uint32_t count = (len + 127) / 128;
    // Block CRC table: entry i chained through block i (the bytes sent in
    // packet i + 1).
    std::vector<uint32_t> crcs(count);
    uint32_t crc = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = len - i * 128 < 128 ? len - i * 128 : 128;
        crc = crc32_calc(img.data() + i * 128, n, crc);
        crcs[i] = crc;
    }
    std::vector<uint8_t> pkt(128 + 20);
    for (uint32_t i = 0; i < count;) {
        uint32_t n = len - i * 128 < 128 ? len - i * 128 : 128;
        // L counts the packet number, the CRC and the data; 12 more bytes hold the marker, type,
        // length field, checksum and line end. For 44 data bytes L is 52 and the packet 64 bytes,
        // with the checksum at 61.
        uint32_t L = 8 + n;
        pkt.assign(L + 12, 0);
        memcpy(pkt.data(), "$$SX", 4);
        // The last packet is marked by its type, so a resend that includes it carries the mark
        // again.
        pkt[4] = i + 1 == count ? 0x11 : 0x15;
        le32(&pkt[5], L);
        le32(&pkt[9], i + 1);
        // Taking the CRC from the table lets a resend start at any packet without recomputing the
        // chain.
        le32(&pkt[13], crcs[i]);
        memcpy(&pkt[17], img.data() + i * 128, n);
        uint8_t x = 0;
        for (uint32_t k = 0; k <= 8 + L; k++)
            x ^= pkt[k];
        pkt[9 + L] = x;
        pkt[10 + L] = '\r';
        pkt[11 + L] = '\n';
        // Cleared before the write; clearing it afterwards could wipe out a quick answer.
        ack_update = -1;
        uart2_flash_io.write(pkt.data(), (unsigned)pkt.size());
        int polls = 0;
        while (ack_update == -1) {
            // Allows about 1.5 seconds for each answer; unlike the radio code, silence does not
            // trigger a resend.
            if (++polls > 1501) {
                printf("$$SX RESP ERR:no resp\r\n");
                return -1;
            }
            wait_ms(1);
        }
        // Copied once, so that the tests below all judge the same value even if the flag changes
        // meanwhile.
        int a = ack_update;
        if (a < 0) {
            printf("$$SX RESP ERR:ack_update %d\r\n", a);
            return -1;
        }
        if (a == 0) {
            i++;
            continue;
        }
        // The panel asks to resend from a packet index of its own.
        if ((uint32_t)a > count) {
            printf("$$SX RESP ERR:resend index %d beyond %u packets\r\n", a, count);
            return -1;
        }
        // Packet numbers start at 1 and i at 0: a request for packet 3 sets i to 2, and sending
        // carries on from there.
        i = (uint32_t)a - 1;
    }
    int steps = 0;
    while (!finish && steps < 51) {
        wait_ms(100);
        steps++;
    }
    // Here a missing completion message is a failure, although all packets were acknowledged.
    if (!finish) {
        printf("update failed !! 111! no $$SC RESP---------------\r\n");
        return -1;
    }
    printf("update success 222! read_num :%u finish : %d\r\n", len, finish);
    return 0;
}

/* ---------------- the update's steps ---------------- */

int update_radio_flash(void)
{
    int failures = 0;
    UartCom1.lemo_updata_flag = 2;
    for (;;) {
        int r = ReadFirmwareDataForUpdate();
        if (r == 0) {
            radio_update_succ = 1;
            printf("**********update stm32 RADIO success 11.....\r\n");
            set_update_result(UPDATEOP_RADIO, 1);
            break;
        }
        int before = failures++;
        printf("**********update stm32 RADIO failed.....\r\n");
        // before holds the count ahead of this failure, so the sixth failed attempt (before = 5)
        // is the last. A result of -2 stops at once, since a missing image would not appear by
        // retrying.
        if (before > 4 || r == -2) {
            radio_update_succ = 2;
            printf("**********update stm32 RADIO ending 22.....\r\n");
            set_update_result(UPDATEOP_RADIO, 0);
            break;
        }
        wait_ms(1000);
    }
    // On success and failure alike the line is switched back to the panel and the update flag is
    // cleared.
    uart2_flash_io.select(UART2_OLED);
    UartCom1.lemo_updata_flag = 0;
    return radio_update_succ;
}

// Makes up to three attempts, each with a fresh power cycle, and returns 1 for success or 2 for
// failure. The UART2 mutex is held from the power cycle to the end of the transfer and released
// before the pause between attempts.
int update_panel_flash(void)
{
    int failures = 0;
    UartCom1.lemo_updata_flag = 1;
    printf("********** updateing stm32 LCD  .....\r\n");
    for (;;) {
        // Both flags are cleared for each attempt, because the transfer function relies on finish
        // being 0 when it begins.
        start_flag = 0;
        finish = 0;
        uart2_flash_io.select(UART2_OLED);
        pthread_mutex_lock(&Uart2Info.uart_mutex);
        lcd_update_succ = 0;
        set_web_update_state(UPDATE_STATE_LCD);
        uart2_flash_io.panel_power(0);
        wait_ms(100);
        uart2_flash_io.panel_power(1);
        Velmar_UartTest_Send();
        for (int tries = 1; tries <= 300 && start_flag == 0; tries++) {
            wait_ms(10);
            if (start_flag)
                break;
            // Handshakes go out about every 10 ms, and after each hundred without an answer the
            // panel is power-cycled again.
            if (tries % 100 == 0) {
                uart2_flash_io.panel_power(0);
                wait_ms(100);
                uart2_flash_io.panel_power(1);
            }
            Velmar_UartTest_Send();
        }
        // Any other code, or none, counts as a failed attempt, so the image is sent only to the
        // expected module.
        int r = start_flag == PANEL_MODULE_CODE ? ReadFirmwareDataForUpdate_newprotocol() : -1;
        pthread_mutex_unlock(&Uart2Info.uart_mutex);
        if (r == 0) {
            lcd_update_succ = 1;
            // The image is removed only after success, since a retry has to read it again.
            unlink(image_path("Bresk_LCD.bin").c_str());
            printf("**********update stm32 LCD success!!!!.....\r\n");
            set_update_result(UPDATEOP_LCD, 1);
            break;
        }
        printf("**********update stm32 LCD failed.....\r\n");
        if (failures++ > 1) {
            lcd_update_succ = 2;
            break;
        }
        wait_ms(1000);
    }
    UartCom1.lemo_updata_flag = 0;
    return lcd_update_succ;
}
