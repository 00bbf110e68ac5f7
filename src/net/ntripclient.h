// The NTRIP client: takes correction data from an NTRIP caster (NTRIP 1 "ICY
// 200 OK", or HTTP/1.1 200 with gnss/data, plain or chunked) and hands it to the
// GNSS board in "$$VD" frames; sends the caster the receiver's GGA sentence;
// fetches the caster's source table for the controller and the web side.
#ifndef VINTO_NTRIPCLIENT_H
#define VINTO_NTRIPCLIENT_H

#include <atomic>
#include <stdint.h>

#include "core/monitor.h"
#include "core/orvane.h"
#include "core/uart.h"

#define CORSLEN 55
#define CORS_FRAME_LEN(n) ((n) + 9)
#define NTRIP_MAXDATASIZE 1000
#define NTRIP_REQUEST_MAX 996
#define NTRIP_HEADER_MAX 4096
#define NTRIP_SOURCE_FILE "sourcetable.txt"
// Empty polls (10 ms each) after which the client asks to be reconnected.
#define NTRIP_SILENT_POLLS 2500
// Pause before a new attempt after a failed one: doubling up to the ceiling.
#define NTRIP_BACKOFF_FIRST_MS 1000
#define NTRIP_BACKOFF_MAX_MS 60000
// A connection resets the back-off only when corrections reached the board
// over at least this span; a caster that drops the link sooner (after a few
// bytes, or on a broken chunk) is waited for like one that refuses.
#define NTRIP_STABLE_MS 10000
// The GGA sentence goes to the caster at most this often.
#define NTRIP_GGA_PERIOD_MS 5000

typedef struct {
    char sourcelist[4096];
} MSG318DATA;
extern MSG318DATA msg318;
extern char SourceTable[NTRIP_SOURCE_ROWS][NTRIP_SOURCE_ROW_L];
extern std::atomic<int> sockfd;
// Connection attempts since the program started.
extern std::atomic<int> ntrip_client_attempts;

void *NtripClientTrans_Thread(void *arg);

// XOR of count bytes.
char checksum(const char *buf, int count);
// One "$$VD" frame of n (0-55) data bytes into out; its length (n + 9).
int NtripClient_CorsFrame(const uint8_t *data, int n, uint8_t *out);
// Cuts the data into "$$VD" frames (a last frame of length mod 55 bytes, also
// when that is 0) and writes them all to the board port. The last write's
// result: negative when a write failed (the rest is not written).
int package_cors_send(const char *data, int length);
// Writes every byte to the port under its write lock; -1 when the port is
// closed or the write fails.
int NtripclientSerialWirte(pUartInfo pUart, const char *buf, int size);
// Base64 of user ":" password into buf (NUL-terminated, cut to size); 0 when
// both are empty, else 4 per 3-byte group.
int encode(char *buf, int size, const char *user, const char *pwd);

// The request for a mount point (source_table 0) or for the source table.
// Its length; -1 when too long; -2 when the mount point holds characters that
// cannot stand in a request line.
int NtripClient_BuildRequest(char *out, int size, const NtripClientConfig *nc, const char *host, int source_table);
// The agent text sent as User-Agent: "NTRIP " + program name / version.
const char *NtripClient_Agent(void);

// The caster's reply header, collected across reads.
typedef struct {
    char head[NTRIP_HEADER_MAX + 1];
    int len;
    int chunked;
} NtripReplyHeader;
typedef enum {
    NTRIP_HEAD_MORE = 0,      // not complete yet
    NTRIP_HEAD_OK = 1,        // accepted; *used bytes of the block belonged to it
    NTRIP_HEAD_REFUSED = -1,  // another answer (first line in head)
    NTRIP_HEAD_NO_TYPE = -2,  // HTTP 200 without "Content-Type: gnss/data"
    NTRIP_HEAD_TOO_LONG = -3, // no end within NTRIP_HEADER_MAX bytes
} NTRIP_HEAD_RESULT;
int NtripClient_HeaderFeed(NtripReplyHeader *h, const uint8_t *p, int n, int *used);
// The header's first line, non-printable bytes as '.', into out.
void NtripClient_FirstLine(const char *head, char *out, int size);

// Chunked transfer decoder, state kept across reads of one connection.
typedef struct {
    int state;
    uint32_t size;
} NtripChunkState;
typedef int (*NtripSink)(const uint8_t *p, int n, void *ctx);
// Passes each payload piece to sink; -1 on a coding error or when sink fails.
int NtripClient_ChunkDecode(NtripChunkState *s, const uint8_t *p, int n, NtripSink sink, void *ctx);

// Parses a source-table file into SourceTable and msg318. -1 when the file
// cannot be opened, else the number of STR records taken.
int NtripClient_ParseSourceTable(const char *path);
// Parses "sourcetable.txt" and publishes the table (monitor entry 13).
int GetSourceTableList(void);

#endif
