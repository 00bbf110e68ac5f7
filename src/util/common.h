// Small building blocks shared across the program: the message FIFO, the linked
// list, the 100 ms tick timer, the shell runner, CRC-32, MD5 and Base64.
#ifndef VINTO_COMMON_H
#define VINTO_COMMON_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

/* ---------------- message FIFO ---------------- */

#define MSG_BUFFER_MAX_DATA 2048

typedef struct msg_element {
    struct msg_element *next;
    int msg;
    int ext;
    int sub0;
    int sub1;
    int dt_len;
    char *dt;
} tmsg_element;

typedef struct msg_buffer {
    tmsg_element *first;
    tmsg_element *last;
    int num;
    pthread_mutex_t mutex;
    pthread_cond_t not_empty;
    void (*put)(struct msg_buffer *buf, tmsg_element *elm);
    tmsg_element *(*get)(struct msg_buffer *buf, int block);
    tmsg_element *(*get_timeout)(struct msg_buffer *buf, int block);
    tmsg_element *(*clear)(struct msg_buffer *buf);
    void (*sendmsg)(struct msg_buffer *buf, int msg, int ext, char *str, int len);
    void (*sendmsgex)(struct msg_buffer *buf, int msg, int ext, int sub0, int sub1, char *str, int len);
    void (*dispose)(struct msg_buffer *buf);
    int (*getnum)(struct msg_buffer *buf);
} tmsg_buffer;

tmsg_buffer *msg_buffer_init(void);
void put_msg_to_buffer(tmsg_buffer *buf, tmsg_element *elm);
tmsg_element *get_msg_from_buffer(tmsg_buffer *buf, int block);
tmsg_element *get_msg_from_buffer_timeout(tmsg_buffer *buf, int block);
tmsg_element *clear_msg_buffer(tmsg_buffer *buf);
void send_msg_to_buffer(tmsg_buffer *buf, int msg, int ext, char *str, int len);
void send_msg_to_buffer_ex(tmsg_buffer *buf, int msg, int ext, int sub0, int sub1, char *str, int len);
void dispose_msg_buffer(tmsg_buffer *buf);
int get_msg_num(tmsg_buffer *buf);
tmsg_element *dup_msg_element(tmsg_element *elm);
void free_tmsg_element(tmsg_element *msg_element);

/* ---------------- timed waits ---------------- */

// Every timed wait of the program runs on the monotonic clock: the program
// sets the wall clock itself (from the board's time), and a step of it must
// neither stretch nor cut a wait.
// Initialises c for monotonic deadlines (the only kind Cond_WaitMs uses).
void Cond_InitMonotonic(pthread_cond_t *c);
// Waits on c, with m held, at most ms milliseconds; c comes from
// Cond_InitMonotonic. pthread_cond_timedwait's result (ETIMEDOUT, 0).
int Cond_WaitMs(pthread_cond_t *c, pthread_mutex_t *m, int ms);

/* ---------------- linked list ---------------- */

typedef struct ListElmt_ {
    void *data;
    struct ListElmt_ *next;
} ListElmt;

typedef struct List_ {
    int size;
    int (*match)(const void *key1, const void *key2);
    void (*destroy)(void *data);
    ListElmt *head;
    ListElmt *tail;
} List;

void list_init(List *list, void (*destroy)(void *data));
int list_ins_next(List *list, ListElmt *element, const void *data);
int list_rem_next(List *list, ListElmt *element, void **data);
void list_destroy(List *list);

#define list_size(list) ((list)->size)
#define list_head(list) ((list)->head)
#define list_tail(list) ((list)->tail)
#define list_is_head(list, element) ((element) == (list)->head ? 1 : 0)
#define list_is_tail(element) ((element)->next == NULL ? 1 : 0)
#define list_data(element) ((element)->data)
#define list_next(element) ((element)->next)

/* ---------------- tick timer ---------------- */

typedef enum {
    TIMER_STOPPED = 0,
    TIMER_RUNNING = 1,
    TIMER_TIMEOUT = 2,
} timerStatus;

// Milliseconds since the tick thread started, advanced by 100 every 100 ms.
// The counter never reads 0 so that a timer value of 0 always means "not started".
extern std::atomic<uint32_t> do20_timer;

uint32_t GET_TIMER(uint32_t timer);
timerStatus TIMER_STATUS(uint32_t timer, uint32_t timeout);
// One step of the tick thread (exposed for tests).
void Timer_Tick(void);
// One pass of the tick thread: sets the counter from the monotonic clock's time
// since start_ms (100 at start, then 100 more for every whole 100 ms, however
// late the pass runs) and returns the milliseconds to the next step.
uint32_t Timer_Count_Pass(uint64_t start_ms);
void *Timer_Count_Thread(void *arg);

/* ---------------- shell runner and beeper ---------------- */

typedef enum {
    BEEP_STATIC_MODE = 300,
    BEEP_LOW_POWER = 300,
    BEEP_RTK = 300,
    BEEP_OPEN_CLOSE_DEV = 3000,
} beep_type;

// The one starter of child processes: every program vinto runs is started
// here. The child gets default signal dispositions and an empty signal mask,
// whatever the program ignores or blocks; its standard input is /dev/null;
// nothing of the program's is open in it from descriptor 3 up, so a daemon
// started this way holds none of its ports, sockets or files.
//
// Starts argv[0] (looked up in PATH unless it names a path) with the
// arguments argv (NULL-terminated), no shell between, and does not wait. With
// out != NULL the child's standard output is a pipe whose reading end
// (close-on-exec) is stored in *out, for the caller to read to its end and
// close. 0 with the child's id in *pid, or the spawn error (above 0).
int SpawnStart(const char *const argv[], int *out, pid_t *pid);
// Waits for a child that SpawnStart started: 0 with the wait status in
// *status (status may be NULL), -1 when the wait failed.
int SpawnReap(pid_t pid, int *status);
// SpawnStart, then SpawnReap: 0 with the wait status in *status; the spawn
// error (above 0) when it could not start; -1 when the wait failed.
int SpawnWait(const char *const argv[], int *status);
// SpawnStart with the child's output to read as a stream: the stream, or NULL
// (the reason printed). SpawnOutputEnd reads what is left, closes the stream
// and waits: the exit status, or -1 (not waited for, or ended by a signal).
FILE *SpawnOutput(const char *const argv[], pid_t *pid);
int SpawnOutputEnd(FILE *fp, pid_t pid);
// Runs one line through /bin/sh: 2 when it exited with 0, otherwise 0.
uint8_t SystemCallExe(const char *commandline);
void SystemBeep(uint32_t Beep_flag);

/* ---------------- CRC-32 ---------------- */

extern const uint32_t ulCrcTable[256];
uint32_t CalCRC(const void *buf, int len);

/* ---------------- MD5 ---------------- */

#define READ_DATA_SIZE 1024
#define MD5_SIZE 16
#define MD5_STR_LEN (MD5_SIZE * 2)
#define MD5_DATA_BUF_SIZE (5 * 1024 * 1024)

typedef struct {
    uint32_t count[2];
    uint32_t state[4];
    uint8_t buffer[64];
} MD5_CTX;

void MD5Init(MD5_CTX *context);
void MD5Update(MD5_CTX *context, const uint8_t *input, unsigned int inputlen);
void MD5Final(MD5_CTX *context, uint8_t digest[16]);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void MD5Encode(uint8_t *output, const uint32_t *input, unsigned int len);
void MD5Decode(uint32_t *output, const uint8_t *input, unsigned int len);

int Compute_string_md5(const char *dest_str, unsigned int dest_len, char *md5_str);
int Compute_file_md5(const char *file_path, char *md5_str);
int Compute_file_md5_1(const char *file_path, char *md5_str);
// The nine bytes appended to a file by Compute_file_md5 (the check-code text
// shared with the producer of cloud update packages).
extern char md5_check_text[10];

/* ---------------- Base64 ---------------- */

int base64_encode(const char *indata, int inlen, char *outdata, int *outlen);
int base64_decode(const char *indata, int inlen, char *outdata, int *outlen);
uint8_t cmove_bits(uint8_t src, unsigned lnum, unsigned rnum);

#endif
