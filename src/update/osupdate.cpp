// Update over the maintenance port: the service tool's handshake, the 142-byte
// packets into the package buffer, the chained CRC and the decoding of a
// complete package. Runs on the maintenance-port reader thread.
#include <atomic>
#include <stdio.h>
#include <string.h>

#include "core/uart.h"
#include "update/update.h"
#include "util/common.h"

// Takes in an update package frame by frame, with one state variable choosing the reply. os_update
// sorts frames by their first four bytes: "$$AT" claims and clears the buffer, while "$$SX" goes
// to SaveSXMsg, which appends data or compares the CRC; a matching CRC leads on to Decodefile. The
// packet count, the running CRC and the buffer describe one transfer and are reset together when
// it opens. An atomic owner keeps a Bluetooth update from using the same buffer.
uint8_t DO20_filebuf[DO20_FILEBUF_SIZE];
uint32_t Do20_boxdate;
uint32_t Do20_checksum;

#ifndef VINTO_BOARD_IDENTITY
#define VINTO_BOARD_IDENTITY "VNT0100 00000001 2026/01/01 001"
#endif
static_assert(sizeof(VINTO_BOARD_IDENTITY) - 1 == 31, "the board identity text has 31 characters");
char update_identity_text[32] = VINTO_BOARD_IDENTITY;

static std::atomic<int> buffer_owner{UPDATE_BUF_FREE};

// Succeeds when the buffer is free and also when the caller already holds it, so a repeated "$$AT"
// can start the transfer over. On failure the exchange writes the actual holder into cur, which
// the last line compares.
int update_buffer_take(int owner)
{
    int cur = UPDATE_BUF_FREE;
    if (buffer_owner.compare_exchange_strong(cur, owner))
        return 1;
    return cur == owner;
}

// The exchange frees the buffer only if the given owner holds it, so one side cannot end the
// other's transfer.
void update_buffer_release(int owner)
{
    int cur = owner;
    buffer_owner.compare_exchange_strong(cur, UPDATE_BUF_FREE);
}

int update_buffer_owner(void)
{
    return buffer_owner.load();
}

// Returns the table CRC with its bytes reversed, and callers pass that value back in as the next
// seed. The result therefore depends on how the data is split, and both ends must chain over the
// same blocks. Even a zero length swaps the seed: 0x11223344 becomes 0x44332211.
uint32_t crc32_calc(const uint8_t *blk_adr, uint32_t blk_len, uint32_t crc)
{
    for (uint32_t i = 0; i < blk_len; i++)
        crc = (crc >> 8) ^ ulCrcTable[(crc ^ blk_adr[i]) & 0xFFu];
    return __builtin_bswap32(crc);
}

#define SX_PACKET_LEN 142

int SaveSXMsg(const uint8_t *arr, int len)
{
    if (arr == NULL || len != SX_PACKET_LEN)
        return 2;
    uint8_t x = 0;
    // The XOR of bytes 0 to 138 must equal byte 139, so a damaged packet is refused before it can
    // change the buffer or the CRC.
    for (int i = 0; i < 139; i++)
        x ^= arr[i];
    if (x != arr[139])
        return 2;
    switch (arr[4]) {
    case 0x15:
        // Only a transfer opened by "$$AT" on this port may fill the buffer.
        if (update_buffer_owner() != UPDATE_BUF_COM1) {
            printf("update: packet outside an opened transfer refused\r\n");
            return 2;
        }
        if (Do20_boxdate >= DO20_PACKET_MAX) {
            printf("update: package larger than the buffer, packet refused\r\n");
            return 2;
        }
        memcpy(DO20_filebuf + Do20_boxdate * DO20_PACKET_DATA, arr + 11, DO20_PACKET_DATA);
        Do20_checksum = crc32_calc(arr + 11, DO20_PACKET_DATA, Do20_checksum);
        Do20_boxdate++;
        return 1;
    case 0x11: {
        // The sender's CRC is little-endian: bytes 78 56 34 12 give 0x12345678.
        uint32_t got = (uint32_t)arr[11] | ((uint32_t)arr[12] << 8) | ((uint32_t)arr[13] << 16) |
                       ((uint32_t)arr[14] << 24);
        printf("\r\nswj crc:0x%x  do20 crc:0x%x", got, Do20_checksum);
        if (update_buffer_owner() == UPDATE_BUF_COM1 && got == Do20_checksum) {
            crc_do20_ok = 1;
            return 1;
        }
        crc_do20_ok = 0;
        return 2;
    }
    default:
        return arr[4];
    }
}

void os_update(char *order, int len)
{
    if (!DO20_upflag || order == NULL || len < 4)
        return;
    const uint8_t *f = (const uint8_t *)order;
    if (memcmp(f, "$$SX", 4) == 0) {
        int r = SaveSXMsg(f, len);
        if (r == 1) {
            DO20_Updata = DO20_UPDATA_DATA;
            // crc_do20_ok stays 1 after a match, so the type test limits decoding to the CRC
            // packet itself.
            if (crc_do20_ok == 1 && f[4] == 0x11) {
                // The package is decoded before the CRC packet is answered: a
                // package that fails is refused here and never installed.
                if (Decodefile(DO20_filebuf, Do20_boxdate * DO20_PACKET_DATA) != 0) {
                    printf("update: received package refused\r\n");
                    crc_do20_ok = 0;
                    DO20_Updata = DO20_UPDATA_DATA_fail;
                    Do20_boxdate = 0;
                    Do20_checksum = 0;
                    // Without the buffer, further data packets are refused until a new "$$AT"
                    // claims it.
                    update_buffer_release(UPDATE_BUF_COM1);
                }
            }
        } else if (r == 2) {
            DO20_Updata = DO20_UPDATA_DATA_fail;
        }
    } else if (memcmp(f, "$$AT", 4) == 0) {
        if (!update_buffer_take(UPDATE_BUF_COM1)) {
            printf("update: a Bluetooth update is open, the maintenance-port update is refused\r\n");
            DO20_Updata = DO20_UPDATA_ENTER;
            return;
        }
        DO20_Updata = DO20_UPDATA_SAVE;
        Do20_checksum = 0;
        Do20_boxdate = 0;
        crc_do20_ok = 0;
        memset(DO20_filebuf, 0, sizeof(DO20_filebuf));
    } else if (memcmp(f, "$$SS", 4) == 0) {
        if (update_buffer_owner() == UPDATE_BUF_BT) {
            printf("update: a Bluetooth update is open, the maintenance-port update is refused\r\n");
            DO20_Updata = DO20_UPDATA_ENTER;
            return;
        }
        DO20_Updata = DO20_UPDATA_START;
    }

    switch (DO20_Updata) {
    case DO20_UPDATA_START:
        Send_Updata_Msg('S', 'S', 0);
        break;
    case DO20_UPDATA_SAVE:
        Send_Updata_Msg('A', 'T', 9);
        break;
    case DO20_UPDATA_DATA:
        Send_Updata_Msg('S', 'X', 1);
        break;
    case DO20_UPDATA_DATA_fail:
        Send_Updata_Msg('S', 'X', 0);
        break;
    default:
        break;
    }
}
