// Reflashing of the GNSS board from /usrdata/update/GNSS.bin.
#ifndef VINTO_UPDATE_GNSSFLASH_H
#define VINTO_UPDATE_GNSSFLASH_H

#include <stdint.h>

#include <atomic>

#define GNSS_PACKET_LEN 142
// Longest wait for the first ten answer bytes of a packet.
#define GNSS_ANSWER_WAIT_MS 1000

// 0 while flashing or without result, 1 success, 2 failed.
extern unsigned char gnss_update_succ;
// 1 while the board is in its loader: the board decoder takes nothing from the
// port's ring then.
extern std::atomic<int> gnss_flash_active;
extern const char *gnss_image_path;
// The record of a flashing under way: the digest of the image being sent,
// from before the board's reset into its loader until the flashing ended.
extern const char *gnss_flash_record_path;

// How the flasher reaches the board; tests put a loader behind it.
typedef struct {
    int (*write)(const uint8_t *p, unsigned n);
    int (*read)(uint8_t *out, unsigned max); // bytes received since the last read
    void (*discard)(void);                   // drops everything received so far
    void (*set_rate)(int baud);
    void (*hw_reset)(void);
    void (*relink)(void); // the board link back up as at start-up
    void (*drain)(void);  // returns once what was written has left the port
} GnssFlashIo;
extern GnssFlashIo gnss_flash_io;

// Flashing with up to three attempts when module bit 3 is set; 0.
int Update_GnssFirmwareHandle(void);
// One attempt: 0 success, -1 failure, -2 the board took the image but never
// reported completion.
int GNSS_Update(void);
void SendGnssUpdateCommand(int flag);
void SendBsCommand(int flag);
// 0 no frame, 1 good answer, 2 bad answer, 3 incomplete, over the first n bytes.
int WaitGnssResMsg(const uint8_t *buf, int n);
uint8_t CalCheckSum(const uint8_t *str);
int findSCcmd(const uint8_t *buf, int len);
// The board step of a Bluetooth update: 1 done, 2 failed, 0 no result.
int update_gnss_flash(void);
// At start-up: a board flashing that never ended (the program stopped or the
// unit lost power part-way) leaves its record and its image behind, and the
// board may be left in its loader without a firmware to start. Says so on
// the maintenance port and flashes the board again from that image when it
// is still the one recorded; an image without a record is never flashed.
// 1 when it did, 0 when no recorded flashing was left unfinished.
int update_resume_gnss_flash(void);

#endif
