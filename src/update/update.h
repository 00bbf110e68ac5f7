// Firmware update: the package buffer and the maintenance-port transfer, the
// package decoder, and the installation of a received program package.
#ifndef VINTO_UPDATE_UPDATE_H
#define VINTO_UPDATE_UPDATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

/* ---------------- package buffer and chained CRC ---------------- */

#define DO20_FILEBUF_SIZE (5 * 1024 * 1024)
#define DO20_PACKET_DATA 128
#define DO20_PACKET_MAX (DO20_FILEBUF_SIZE / DO20_PACKET_DATA) // 40,960

// The package buffer of both update transfers (maintenance port, Bluetooth).
extern uint8_t DO20_filebuf[DO20_FILEBUF_SIZE];

// Who holds the package buffer: one transfer at a time.
enum {
    UPDATE_BUF_FREE = 0,
    UPDATE_BUF_COM1 = 1,
    UPDATE_BUF_BT = 2,
};
// Takes the buffer for owner; 1 when it is now owner's, 0 when the other
// transfer holds it.
int update_buffer_take(int owner);
// Gives the buffer back when owner holds it.
void update_buffer_release(int owner);
int update_buffer_owner(void);

// Continues a CRC-32 (reflected 0xEDB88320, no inversions) over blk_len bytes
// from crc and returns the register with its four bytes reversed; transfers
// chain blocks by passing the previous result, starting from 0.
uint32_t crc32_calc(const uint8_t *blk_adr, uint32_t blk_len, uint32_t crc);

/* ---------------- maintenance-port transfer ---------------- */

// The 31-character board identity text of the "$$SS" handshake replies.
extern char update_identity_text[32];
extern uint32_t Do20_boxdate; // data packets stored since "$$AT"
extern uint32_t Do20_checksum; // chained CRC since "$$AT"

// 1 accepted, 2 refused, or the packet's type byte for other types.
int SaveSXMsg(const uint8_t *arr, int len);
// One update frame cut from the maintenance port.
void os_update(char *order, int len);

/* ---------------- package decoding ---------------- */

// The 16 raw bytes the packages are encrypted with; the build's value by
// default (VINTO_PACKAGE_PASSWORD, 16 characters).
extern uint8_t md5passwd[16];
// Where a decoded package is written (the receiver's /usrdata/DO20FIRMWARE).
extern const char *update_firmware_path;

// An in-memory file of the decryptor.
typedef struct {
    uint8_t *baseAddr;
    uint32_t fileSize;
    uint32_t fileLimit; // bytes the writer may fill from baseAddr
    uint8_t *pRead;
    uint8_t *pWrite;
    uint32_t isOpen;
    char fileName[8];
} FILE_add;

extern FILE_add instanceFILE[2]; // "ENFILE" (encrypted) and "DEFILE" (decrypted)

void chgfinfo(const FILE_add *fp, const char *fileName);
FILE_add *fopen_add(const char *fileName);
size_t fread_add(void *buf, size_t itemSize, size_t itemCount, FILE_add *fp);
size_t fwrite_add(const void *buf, size_t itemSize, size_t itemCount, FILE_add *fp);
int feof_add(const FILE_add *fp);
int fclose_add(FILE_add *fp);

// Decrypts an AES Crypt version 2 stream (from its IV on) from one in-memory
// file into the other. 0, or -1 for a short, damaged or wrongly keyed stream.
int decrypt_stream(FILE_add *infp, FILE_add *outfp, const uint8_t *passwd, int passlen);

// Decodes the package of len received bytes at arr into the firmware file.
// 0 when at least one image passed and the file is complete; -1 otherwise,
// and then no file is left.
int Decodefile(const uint8_t *arr, uint32_t len);

/* The head of a received package (encrypt_header) and of its decrypted
 * stream (comp_header): sizes before and after the step that follows. */
#define PACKAGE_HEADER_LEN 28
typedef struct tag_package_header {
    uint32_t magic_number;
    uint32_t pre_size;
    uint32_t post_size;
    uint32_t reserve[4];
} encrypt_header, comp_header;
// The head at p (PACKAGE_HEADER_LEN bytes) in host order.
void read_package_header(const uint8_t *p, encrypt_header *h);

/* One image record of an inflated package: this header, then the image. All
 * numbers are little-endian. */
typedef enum { BIN_CPU = 0, BIN_FPGA = 1, BIN_BOOT = 2, BIN_CUSTOM = 3 } BIN_TYPE;
#define BIN_HEADER_LEN 72
typedef struct tag_bin_header {
    uint32_t magic_number;
    char name[8];
    char version[8];
    uint32_t ID;
    uint32_t bType; // BIN_TYPE
    uint32_t size;  // image length
    uint8_t md5_chksum[16];
    uint32_t firmware_addr;
    uint32_t next_image; // from this header's first byte to the next; 0: last
    uint32_t reserve[4];
} bin_header;
// The header at p (BIN_HEADER_LEN bytes) in host order.
void read_bin_header(const uint8_t *p, bin_header *h);

/* ---------------- installation and backup ---------------- */

// Program installation of operation 45.
void update_do20(void);
// Installs the extras of the unpacked package; the number installed, -1 when
// one of them failed.
int update_other(void);
// Gives an installed file its mode and the superuser as owner; 0 or -1.
int change_file_mode(const char *file_name, mode_t mode = 0644);
// Ends a Bluetooth update and restarts; does not return.
void update_over(void);
// Start-up copy of the application files to the two backup folders.
void FirmwareBackup(void);

// Unpacks the received maintenance-port package (a zip) and installs its
// extras and its program. 0 when the program was replaced.
int update_install_received_package(const char *package);

// Names in a zip archive: 0 when every entry is safe to unpack (only files
// and folders whatever host wrote them, no absolute names, no "..", no name
// twice, and with flat set no "/" at all; stored or deflated, not
// encrypted) and the archive is one archive to every reader (its directory
// right before its end record, the end record at the file's end, each local
// header naming the same file with the same sizes as the directory, no two
// entries sharing data), -1 otherwise or when the archive cannot be read.
// Only the archive's end, its directory and the local headers are read.
int update_zip_check(const char *zip_path, int flat);
struct UpdateZipEntry {
    std::string name;
    uint32_t size; // unpacked size
};
// update_zip_check, also listing the entries.
int update_zip_list(const char *zip_path, int flat, std::vector<UpdateZipEntry> *entries);
// 0 when everything below dir (not following links) is a folder or a file
// linked nowhere else; -1 otherwise.
int update_dir_scan(const char *dir);
// Free bytes an unpacked archive must leave in its folder's file system,
// besides a second copy of its largest file for the installation.
#define UPDATE_ROOM_RESERVE (1024u * 1024u)
// The whole check of update_unpack, without unpacking: 0 or -1.
int update_zip_verify(const char *zip_path, const char *dir, int flat);
// Checks zip whole before anything is unpacked (update_zip_check, the room
// it needs in dir, and every entry inflating to exactly its size and CRC),
// unpacks it into dir with the unzip tool and scans dir; 0, or -1 with what
// the unpacking left in dir removed again.
int update_unpack(const char *zip, const char *dir, int flat);
// Opens an image of the update folder for reading without following a link;
// -1 unless it is a plain file linked nowhere else.
int update_open_image(const char *path);
// Whether the program archive holds one non-empty program file that the
// installation can put in place, and unpacks whole into the room the update
// folder has left (checked before anything is touched): 1 or 0.
int update_program_archive_usable(const char *zip_path);
// Waits for operation 45 to finish (flag_upgrade_finish), at most
// update_install_wait_ms; 1 finished, 0 timed out.
int update_wait_install(void);
extern uint32_t update_install_wait_ms;
// Runs a tool from an argument vector (no shell); 2 on exit status 0, else 0.
int update_run_argv(const char *const argv[]);

/* ---------------- update over Bluetooth ---------------- */

// Bluetooth update state: 0 idle, 1 handshake opened, 2 blocks expected,
// 3 installing, 4 failure shown by the LEDs (family 3). While above 1 the
// controller link sends nothing but the update's own frames.
extern int DO20_upflag_bt;
extern uint32_t btUpgradeTimer; // tick of the last sign of progress

// The steps the module sequence hands on; tests replace them. The flashing
// steps return 1 done, 2 failed, 0 no result.
typedef struct {
    void (*ntrip_stop)(void);
    int (*radio_flash)(void);
    int (*gnss_flash)(void);
    int (*panel_flash)(void);
    void (*finish)(void); // update_over
    int (*install)(void); // the complete package: write-out, manifest, modules
} UpdateBtCalls;
extern UpdateBtCalls update_bt_calls;

void Send_Updata_Msg_bt(unsigned char ch1, unsigned char ch2, unsigned char status, int sx_flag);
int progress_bt_update(uint8_t step, uint8_t status, uint32_t pid);
void Btupdate_success(void);
void RefreshBtUpgradeTimer(void);
// Main loop, every 2 s: ends a transfer without progress for 60 s.
void CheckBtUpgradeTimeOut(void);
// 1 moved and scheduled, 0 the row names nothing, -1 named but refused.
int CheckRadioUpdateFile(const char *pjson_file, const char *pjson_md5, const char *radio_file_name);
// One received chunk (the link record's bt_order); 0, or -1 when the transfer failed.
int update_bt(void);
int update_bt_chunk(const uint8_t *chunk, int len);
// The manifest of the unpacked package: 1 every named image passed (those are
// moved and scheduled), 0 some named image failed, -1 no usable manifest.
int update_bt_manifest(void);
// Runs the scheduled modules with their progress frames; 1 when all succeeded.
int update_bt_modules(void);
// The complete package's installation; -1 (back to state 0) when it cannot be used.
int update_bt_install(void);

/* ---------------- cloud-ordered update ---------------- */

typedef struct tag_Ftp_Info_s {
    uint8_t available;
    char Update_Version[32];
    char Package_Number[32];
    char ftp_ip[32];
    uint32_t ftp_port;
    char ftp_name[32];
    char ftp_password[32];
    char file_path[64];
    uint32_t file_size;
    uint8_t choose_module;
} Ftp_data, *pFtp_data;
extern Ftp_data ftp_msg;
// One FTP download (passive, binary) of m->file_path into local; 0 or -1 (local
// removed).
int Ftp_FetchFile(const Ftp_data *m, const char *local);

// Fetches, checks and installs the ordered package: 1 installed (the receiver
// then restarts through the operation mailbox), 0 download failed, check code
// differs or the installation failed, -1 a file or manifest step failed.
int updata_func(pFtp_data msg);
// Wait after a failed download try (5 s).
extern uint32_t cloud_retry_wait_ms;
// Longest time for the order's whole download, all tries together (10 min).
extern uint32_t cloud_download_deadline_ms;

#endif
