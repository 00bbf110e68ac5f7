// The three shared-memory segments, their lock semaphores and the accessors.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/common.h"
#include "util/debug.h"
#include "util/mmc_space.h"
#include "record/record.h"
#include "plat_clock.h"
#include "core/sharememory.h"

// Creates three System V shared-memory records (configuration, monitor and GNSS data), each
// guarded by its own semaphore, and copies values in and out of them. The generic get and set
// functions turn an entry code into a table row with offset, width and access flags, then copy
// that many bytes while holding the semaphore. Many named accessors reach single members through
// with_config and with_monitor instead. A segment has to be created first: until then its para is
// NULL, and accessors fail or give their default value. The operation mailbox and the update word
// both live in the monitor record.
static const debug_level debug = DEBUG_LEVEL_DISABLE;

// The thread sanitizer does not see System V semaphores as locks; tell it.
// gcc names a ThreadSanitizer build by a macro, clang by a feature test.
#if defined(__SANITIZE_THREAD__)
#define VINTO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VINTO_TSAN 1
#endif
#endif
#if defined(VINTO_TSAN)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
// Only the addresses of these bytes matter, not their contents. A semaphore id picks its slot
// modulo 64, so id 130 uses slot 2; two ids that share a slot merely look more strictly ordered to
// the sanitizer than they are.
static char sem_sync_token[64];
#define SEM_ACQUIRED(id) __tsan_acquire(&sem_sync_token[(unsigned)(id) % 64])
#define SEM_RELEASING(id) __tsan_release(&sem_sync_token[(unsigned)(id) % 64])
#else
#define SEM_ACQUIRED(id) ((void)0)
#define SEM_RELEASING(id) ((void)0)
#endif

// These handles belong to one process, while the memory behind them is shared. A NULL para marks a
// record that is not attached, and the accessors test it before they touch the memory.
ShareConfig OrvaneConfig = {NULL, NULL, -1, 0};
ShareMonitor OrvaneMonitor = {NULL, NULL, -1, 0};
ShareGNSS OrvaneGNSS = {NULL, NULL, -1, 0};

/* ---------------- semaphores ---------------- */

union semun {
    // Linux leaves this union for the program to define. SETVAL reads val; the other members
    // complete the layout semctl expects.
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Sets the count of the only semaphore in the set. Returns 1 on failure, unlike the -1 of the
// other semaphore functions.
int init_semaphore(int sem_id, int init_value)
{
    union semun arg;
    arg.val = init_value;
    if (semctl(sem_id, 0, SETVAL, arg) == -1) {
        perror("Initialize semaphore");
        return 1;
    }
    return 0;
}

int del_semaphore(int sem_id)
{
    if (semctl(sem_id, 0, IPC_RMID) == -1) {
        perror("Delete smaphore");
        return -1;
    }
    return 0;
}

// Adds op to the semaphore: -1 waits until the count is at least 1 and takes it, +1 gives it back.
static int sem_step(int sem_id, short op)
{
    struct sembuf sb;
    sb.sem_num = 0;
    sb.sem_op = op;
    // With SEM_UNDO the kernel reverses this process's outstanding steps when it exits, so a
    // process that dies between P and V does not leave the others waiting forever.
    sb.sem_flg = SEM_UNDO;
    int rc;
    // A signal delivered while waiting is not a failure: wait again.
    do {
        rc = semop(sem_id, &sb, 1);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

int semaphore_p(int sem_id)
{
    if (sem_step(sem_id, -1) == -1) {
        // printf and the system call can change errno, so it is kept here and put back for perror
        // to report the real cause.
        int err = errno;
        printf("42 err %d %ld sem_id%d\r\n", err, (long)syscall(SYS_gettid), sem_id);
        errno = err;
        perror("P operation");
        return -1;
    }
    // Reported only after the semaphore is really held; the failure path above must not claim it.
    SEM_ACQUIRED(sem_id);
    return 0;
}

int semaphore_v(int sem_id)
{
    // Has to come before the step: once the count is back at 1, another thread may already be
    // inside, and the sanitizer would miss the ordering.
    SEM_RELEASING(sem_id);
    if (sem_step(sem_id, 1) == -1) {
        perror("V operation");
        return -1;
    }
    return 0;
}

// Runs f with the semaphore held. A failed P means the lock is not ours: f is
// not run and nothing is released.
template <typename F> static bool with_sem(int sem_id, F f)
{
    if (semaphore_p(sem_id) != 0)
        return false;
    // The semaphore is not recursive. If f took the same one again, it would find the count at 0
    // and wait for itself forever, so f must not call an accessor of the same record. It must not
    // throw either, since the release below would be skipped.
    f();
    semaphore_v(sem_id);
    return true;
}

/* ---------------- segment life ---------------- */

void InitConfigShareMemory(void)
{
    // Forgets the handles without detaching or removing anything, so this belongs before creation;
    // afterwards the attached address would be lost.
    OrvaneConfig.shm = NULL;
    OrvaneConfig.para = NULL;
    OrvaneConfig.shm_id = -1;
    OrvaneConfig.sem = 0;
}

void InitMonitorShareMemory(void)
{
    OrvaneMonitor.shm = NULL;
    OrvaneMonitor.para = NULL;
    OrvaneMonitor.shm_id = -1;
    OrvaneMonitor.sem = 0;
}

void InitGNSSInfoShareMemory(void)
{
    OrvaneGNSS.shm = NULL;
    OrvaneGNSS.para = NULL;
    OrvaneGNSS.shm_id = -1;
    OrvaneGNSS.sem = 0;
}

// Gets or creates the semaphore set and the segment of one record and attaches
// it; any failure ends the program with status 1.
static void *create_segment(key_t sem_key, key_t shm_key, size_t size, const char *name, int *sem,
                            int *shm_id)
{
    *sem = semget(sem_key, 1, SHARE_MEMORY_MODE | IPC_CREAT);
    printf("%s.sem %d\r\n", name, *sem);
    if (*sem == -1) {
        fprintf(stderr, "semget failed.\n");
        exit(1);
    }
    // A count of 1 admits one holder at a time. Linux starts a new set at 0, where the first P
    // would wait forever.
    init_semaphore(*sem, 1);
    *shm_id = shmget(shm_key, size, SHARE_MEMORY_MODE | IPC_CREAT);
    if (*shm_id == -1) {
        fprintf(stderr, "shmget failed\n");
        exit(1);
    }
    // The kernel chooses the address, so it can differ between processes; the entry tables
    // therefore hold offsets, not pointers.
    void *shm = shmat(*shm_id, NULL, 0);
    // shmat reports failure as -1 cast to a pointer, so a test for NULL would miss it.
    if (shm == (void *)-1) {
        fprintf(stderr, "shmat failed\n");
        exit(1);
    }
    return shm;
}

// Returns 0 or not at all, because create_segment ends the program on failure. The same holds for
// the other two records.
int CreatConfigShareMemory(void)
{
    OrvaneConfig.shm = create_segment(CONFIG_SEM_KEY, CONFIG_SHM_KEY, sizeof(ReceiverConfig),
                                      "OrvaneConfig", &OrvaneConfig.sem, &OrvaneConfig.shm_id);
    // The same address under the record's type. Setting it last opens the record to this process's
    // accessors, which go by para.
    OrvaneConfig.para = (pReceiverConfig)OrvaneConfig.shm;
    return 0;
}

int CreatMonitorShareMemory(void)
{
    OrvaneMonitor.shm = create_segment(MONITOR_SEM_KEY, MONITOR_SHM_KEY, sizeof(ReceiverMonitor),
                                       "OrvaneMonitor", &OrvaneMonitor.sem, &OrvaneMonitor.shm_id);
    OrvaneMonitor.para = (pReceiverMonitor)OrvaneMonitor.shm;
    return 0;
}

int CreatGNSSInfoShareMemory(void)
{
    OrvaneGNSS.shm = create_segment(GNSS_SEM_KEY, GNSS_SHM_KEY, sizeof(GNSSInfo), "OrvaneGNSS",
                                    &OrvaneGNSS.sem, &OrvaneGNSS.shm_id);
    OrvaneGNSS.para = (pGNSSInfo)OrvaneGNSS.shm;
    return 0;
}

void InitShareMemory(void)
{
    // Each Init must precede its Creat, since it would wipe the handles that Creat stores.
    InitConfigShareMemory();
    CreatConfigShareMemory();
    InitMonitorShareMemory();
    CreatMonitorShareMemory();
    InitGNSSInfoShareMemory();
    CreatGNSSInfoShareMemory();
}

// Removes the semaphore set, detaches the segment and marks it for removal. It ends the program on
// each path, with status 0 on success and 1 on a failed detach or removal, so nothing after a call
// to it runs.
static void delete_segment(int sem, void *shm, int shm_id)
{
    del_semaphore(sem);
    if (shmdt(shm) == -1) {
        fprintf(stderr, "shmdt failed\n");
        exit(1);
    }
    // The kernel frees the memory only after the last process has detached, so others still
    // attached keep a valid mapping until then.
    if (shmctl(shm_id, IPC_RMID, NULL) == -1) {
        fprintf(stderr, "shmctl(IPC_RMID) failed\n");
        exit(1);
    }
    exit(0);
}

void DeleteConfigShareMemory(void)
{
    delete_segment(OrvaneConfig.sem, OrvaneConfig.shm, OrvaneConfig.shm_id);
}

void DeleteMonitorShareMemory(void)
{
    delete_segment(OrvaneMonitor.sem, OrvaneMonitor.shm, OrvaneMonitor.shm_id);
}

void DeleteGNSSInfoShareMemory(void)
{
    delete_segment(OrvaneGNSS.sem, OrvaneGNSS.shm, OrvaneGNSS.shm_id);
}

void DeleteShareMemory(void)
{
    DeleteConfigShareMemory();
}

void do_DeleteMonitorShareMemory(void)
{
    DeleteMonitorShareMemory();
}

void do_DeleteGNSSInfoShareMemory(void)
{
    DeleteGNSSInfoShareMemory();
}

/* ---------------- entry tables ---------------- */

enum {
    E_GET = 1,  // readable
    E_SET = 2,  // writable
    E_TEXT = 4, // text: terminated on reading (and written as text in the GNSS table)
};

// One member of a record: its byte offset, the number of bytes copied and the permitted access. A
// row of zeros is a hole in the numbering, where both get and set return 0 and copy nothing.
typedef struct {
    uint16_t off;
    uint16_t width;
    uint8_t flags;
} EntryDesc;

// The offset is cast to 16 bits, so a member has to start below byte 65536 of its record to be
// listed.
#define CFG(m, w, f) {(uint16_t)offsetof(ReceiverConfig, m), (w), (f)}
#define MON(m, w, f) {(uint16_t)offsetof(ReceiverMonitor, m), (w), (f)}
#define GNS(m, w, f) {(uint16_t)offsetof(GNSSInfo, m), (w), (f)}
#define GS (E_GET | E_SET)
#define TXT (E_GET | E_SET | E_TEXT)

// The row's position is its entry code, so rows must not be moved or dropped; a retired code needs
// a row of zeros. The width is a plain number and must be kept equal to the member's size by hand.
// Rows may overlap: 41 lies inside 39, as 42 does inside 40, and both are read-only here.
static const EntryDesc config_entries[] = {
    /* 0 */ CFG(SerialNum, 15, TXT),
    /* 1 */ CFG(HWVersion, 9, TXT),
    /* 2 */ CFG(SWVersion, 64, TXT),
    /* 3 */ CFG(RTKVersion, 64, TXT),
    /* 4 */ CFG(BBVersion, 64, TXT),
    /* 5 */ CFG(BOOTVersion, 64, TXT),
    /* 6 */ CFG(RDVersion, 64, TXT),
    /* 7 */ CFG(DPVersion, 64, TXT),
    /* 8 */ CFG(SWDate, 11, TXT),
    /* 9 */ CFG(MAC, 24, GS),
    /* 10 */ CFG(IP, 16, GS),
    /* 11 */ CFG(NetMask, 16, GS),
    /* 12 */ CFG(Gateway, 16, GS),
    /* 13 */ CFG(DNS1, 16, GS),
    /* 14 */ CFG(DNS2, 16, GS),
    /* 15 */ CFG(HttpPort, 4, GS),
    /* 16 */ CFG(FtpPort, 4, GS),
    /* 17 */ CFG(DeviceName, 32, TXT),
    /* 18 */ CFG(AutoGetIP, 1, GS),
    /* 19 */ {0, 0, 0},
    /* 20 */ {0, 0, 0},
    /* 21 */ {0, 0, 0},
    /* 22 */ CFG(StationID, 16, TXT),
    /* 23 */ CFG(WorkMode, 1, GS),
    /* 24 */ CFG(DataLink, 1, GS),
    /* 25 */ CFG(PPS, 1, GS),
    /* 26 */ CFG(Event, 1, GS),
    /* 27 */ CFG(PDOPLimit, 4, GS),
    /* 28 */ CFG(MaskAngle, 4, GS),
    /* 29 */ {0, 0, 0},
    /* 30 */ CFG(MoothFun, 1, GS),
    /* 31 */ CFG(GPSEnable, 1, GS),
    /* 32 */ CFG(BDEnable, 1, GS),
    /* 33 */ CFG(GLOEnable, 1, GS),
    /* 34 */ CFG(GALEnable, 1, GS),
    /* 35 */ CFG(DataCall_C, 52, GS),
    /* 36 */ CFG(StationPos, 48, GS),
    /* 37 */ CFG(RinexHeader, 60, GS),
    /* 38 */ CFG(Antenna, 40, GS),
    /* 39 */ CFG(RecConf[0], 364, GS),
    /* 40 */ CFG(RecConf[1], 364, GS),
    /* 41 */ CFG(RecConf[0].RecFolderName, 17, E_GET | E_TEXT),
    /* 42 */ CFG(RecConf[1].RecFolderName, 17, E_GET | E_TEXT),
    /* 43 */ CFG(COM[0], 1692, GS),
    /* 44 */ CFG(COM[1], 1692, GS),
    /* 45 */ CFG(TCP[0], 1748, GS),
    /* 46 */ CFG(TCP[1], 1748, GS),
    /* 47 */ CFG(NtripClientUsr, 124, GS),
    /* 48 */ CFG(NtripServerUsr, 1088, GS),
    /* 49 */ CFG(FtpPush[0], 288, GS),
    /* 50 */ CFG(FtpPush[1], 288, GS),
    /* 51 */ CFG(MailAlarm, 372, GS),
    /* 52 */ CFG(Wlan, 152, GS),
    /* 53 */ CFG(Uart2, 3, GS),
    /* 54 */ CFG(RadioInfo, 976, GS),
    /* 55 */ CFG(BT_INFO, 38, GS),
    /* 56 */ CFG(InsRTK, 8, GS),
    /* 57 */ CFG(Update_Enable, 1, GS),
    /* 58 */ CFG(Relay_Enable, 1, GS),
    /* 59 */ CFG(PPP_para, 3, GS),
    /* 60 */ CFG(BoardPPP, 8, GS),
    /* 61 */ CFG(BoardSBAS, 2, GS),
    /* 62 */ CFG(RadioType, 1, GS),
    /* 63 */ CFG(RadioRelayFeature, 1, GS),
    /* 64 */ CFG(RadioRelayStatus, 1, GS),
    /* 65 */ CFG(CorsRetransmission, 1, GS),
    /* 66 */ CFG(GnssModuleType, 1, GS),
    /* 67 */ CFG(RadioModulationScheme, 1, GS),
    /* 68 */ CFG(RtkFixMode, 1, GS),
};

// Row 16 can be written but not read: a get with that code returns 0 and leaves the caller's
// buffer alone, while row 15 covers the whole structure that contains it.
static const EntryDesc monitor_entries[] = {
    /* 0 */ {0, 0, 0},
    /* 1 */ MON(Temperature, 1, GS),
    /* 2 */ MON(AllSpace, 4, GS),
    /* 3 */ MON(FreeSpace, 4, GS),
    /* 4 */ MON(TCPLinkState[0], 1, GS),
    /* 5 */ MON(TCPLinkState[1], 1, GS),
    /* 6 */ MON(RecState[0], 1, GS),
    /* 7 */ MON(RecState[1], 1, GS),
    /* 8 */ MON(CurPosition, 48, GS),
    /* 9 */ MON(StationState, 1, GS),
    /* 10 */ {0, 0, 0},
    /* 11 */ MON(NtripClientState, 1, GS),
    /* 12 */ MON(GetSourceAvailable, 1, GS),
    /* 13 */ MON(SourceTable, 12800, GS),
    /* 14 */ MON(NtripServerState, 1, GS),
    /* 15 */ MON(DataCall_I, 392, GS),
    /* 16 */ MON(DataCall_I.connect_state, 1, E_SET),
    /* 17 */ {0, 0, 0},
    /* 18 */ MON(DSParaUpdate, 1, GS),
    /* 19 */ {0, 0, 0},
    /* 20 */ MON(StationIDSate, 1, GS),
    /* 21 */ MON(WebAvailable, 1, GS),
    /* 22 */ MON(update_state, 4, GS),
    /* 23 */ MON(MatchAntType, 1, GS),
    /* 24 */ MON(TempAntType, 840, GS),
    /* 25 */ MON(OEMversion, 24, GS),
    /* 26 */ MON(RunTime, 4, GS),
    /* 27 */ MON(DelFile, 46, GS),
    /* 28 */ MON(BuffToBoard, 512, GS),
    /* 29 */ MON(update_option, 4, GS),
};

// These codes lie far beyond the end of monitor_entries, so they have a table of their own,
// indexed by the code minus ENTRY_OP_TYPE. They are readable only; the mailbox functions do the
// writing.
static const EntryDesc monitor_op_entries[] = {
    /* 49 */ MON(op.OperateEntry, 1, E_GET),
    /* 50 */ MON(op.OperateState, 1, E_GET),
};

// The text rows are stored as text and the others as raw bytes. SetGNSSInfoToShareMemory makes
// that choice from E_TEXT.
static const EntryDesc gnss_entries[] = {
    /* 0 */ GNS(NMEA, 128, TXT),
    /* 1 */ GNS(M925A, 4096, TXT),
    /* 2 */ GNS(TIMEA, 256, TXT),
    /* 3 */ GNS(BESTPOSA, 256, TXT),
    /* 4 */ GNS(PSRDOPA, 256, TXT),
    /* 5 */ GNS(GGA, 72, GS),
    /* 6 */ GNS(ZDA, 12, GS),
    /* 7 */ {0, 0, 0},
    /* 8 */ GNS(DOP, 24, GS),
    /* 9 */ GNS(XYZ, 32, GS),
    /* 10 */ GNS(M911, 3216, GS),
    /* 11 */ GNS(M1874, 105, GS),
    /* 12 */ GNS(ETC, 48, GS),
    /* 13 */ GNS(CLC, 80, GS),
};

// Works on a true array only; with a pointer the result would be wrong.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// A code past the end gives NULL, which the get and set functions treat like a hole: they return 0
// and do nothing.
static const EntryDesc *lookup(const EntryDesc *table, size_t n, unsigned code)
{
    return code < n ? &table[code] : NULL;
}

static const EntryDesc *monitor_entry(uint8_t code)
{
    if (code >= ENTRY_OP_TYPE && code <= ENTRY_OP_STATE)
        return &monitor_op_entries[code - ENTRY_OP_TYPE];
    return lookup(monitor_entries, COUNT(monitor_entries), code);
}

// Copies a member out under the segment's semaphore. With terminate, a text
// member's copy is always terminated within the member's width (the callers of
// the configuration's texts hold buffers of the member's width); the GNSS
// texts are copied whole, as stored, and their readers terminate them.
static int entry_get(int sem, const void *segment, const EntryDesc *e, void *dst,
                     bool terminate = true)
{
    // The order of the tests decides the result. A NULL buffer is -1 even for an unknown code, and
    // an unknown code is 0 even when the segment is not attached. A return of 0 therefore does not
    // prove that dst was filled.
    if (dst == NULL)
        return -1;
    if (e == NULL || !(e->flags & E_GET))
        return 0;
    if (segment == NULL)
        return -1;
    const uint8_t *src = (const uint8_t *)segment + e->off;
    // dst must have room for the full width, whatever the length of a text in it; row 43 of the
    // configuration, for example, copies 1692 bytes.
    if (!with_sem(sem, [&] { memcpy(dst, src, e->width); }))
        return -1;
    // Runs after the release, as it touches only the caller's copy. A serial number filling all 15
    // bytes loses its last character to the terminator and keeps 14; a shorter one is unchanged.
    if (terminate && (e->flags & E_TEXT) && memchr(dst, 0, e->width) == NULL)
        ((uint8_t *)dst)[e->width - 1] = 0;
    return 0;
}

// Copies a member in under the segment's semaphore. With as_text, the member
// is cleared and then takes the caller's text, cut to the member's width.
static int entry_set(int sem, void *segment, const EntryDesc *e, const void *src, bool as_text)
{
    if (src == NULL)
        return -1;
    if (e == NULL || !(e->flags & E_SET))
        return 0;
    if (segment == NULL)
        return -1;
    uint8_t *dst = (uint8_t *)segment + e->off;
    bool ok = with_sem(sem, [&] {
        if (as_text) {
            // Clearing first removes the tail of a longer previous text. A text that fills the
            // whole width is stored without a terminator.
            memset(dst, 0, e->width);
            memcpy(dst, src, strnlen((const char *)src, e->width));
        } else {
            // Reads the full width from the caller, so src must be at least that large even when
            // it holds a short text.
            memcpy(dst, src, e->width);
        }
    });
    return ok ? 0 : -1;
}

int GetReceiverConfigParaFromShareMemory(uint8_t r_entry, void *para)
{
    return entry_get(OrvaneConfig.sem, OrvaneConfig.para,
                     lookup(config_entries, COUNT(config_entries), r_entry), para);
}

int GetReceiverConfigText(uint8_t r_entry, char *out, size_t size)
{
    if (out == NULL || size == 0)
        return -1;
    // Clears the whole buffer first, so out is an empty text on each later failure and already
    // terminated when the copy below stops at size - 1.
    memset(out, 0, size);
    const EntryDesc *e = lookup(config_entries, COUNT(config_entries), r_entry);
    if (e == NULL || !(e->flags & E_GET) || !(e->flags & E_TEXT))
        return 0;
    // 64 is the widest text row of the configuration table. A wider one is refused by the next
    // test until this buffer grows with it.
    uint8_t whole[64 + 1];
    if (e->width > sizeof(whole) - 1)
        return -1;
    // Asks for the bytes as stored, so a text that fills its width is not shortened; strnlen below
    // bounds it instead.
    if (entry_get(OrvaneConfig.sem, OrvaneConfig.para, e, whole, false) != 0)
        return -1;
    size_t n = strnlen((const char *)whole, e->width);
    // One byte stays for the terminator: a text of 20 characters with a size of 16 is cut to 15.
    if (n > size - 1)
        n = size - 1;
    memcpy(out, whole, n);
    return 0;
}

int SetReceiverConfigParaToShareMemory(uint8_t w_entry, const void *para)
{
    return entry_set(OrvaneConfig.sem, OrvaneConfig.para,
                     lookup(config_entries, COUNT(config_entries), w_entry), para, false);
}

int GetMonitorParaFromShareMemory(uint8_t r_entry, void *para)
{
    return entry_get(OrvaneMonitor.sem, OrvaneMonitor.para, monitor_entry(r_entry), para);
}

int SetMonitorParaToShareMemory(uint8_t w_entry, const void *para)
{
    // Looks only in the main table, so the two mailbox codes find no row and a set with them
    // returns 0 without changing anything.
    const EntryDesc *e = w_entry < COUNT(monitor_entries) ? &monitor_entries[w_entry] : NULL;
    return entry_set(OrvaneMonitor.sem, OrvaneMonitor.para, e, para, false);
}

int GetGNSSInfoFromShareMemory(uint8_t r_entry, void *info)
{
    return entry_get(OrvaneGNSS.sem, OrvaneGNSS.para,
                     lookup(gnss_entries, COUNT(gnss_entries), r_entry), info, false);
}

int SetGNSSInfoToShareMemory(uint8_t w_entry, const void *info)
{
    const EntryDesc *e = lookup(gnss_entries, COUNT(gnss_entries), w_entry);
    // The row is tested for NULL before its flags are read, because an unknown code also arrives
    // here.
    return entry_set(OrvaneGNSS.sem, OrvaneGNSS.para, e, info, e != NULL && (e->flags & E_TEXT));
}

/* ---------------- operation mailbox ---------------- */

// Runs f on the monitor record under the monitor semaphore.
template <typename F> static bool with_monitor(F f)
{
    // Tested before the semaphore is taken, because an unattached record has no valid semaphore id
    // either.
    if (OrvaneMonitor.para == NULL)
        return false;
    return with_sem(OrvaneMonitor.sem, [&] { f(OrvaneMonitor.para); });
}

template <typename F> static bool with_config(F f)
{
    if (OrvaneConfig.para == NULL)
        return false;
    return with_sem(OrvaneConfig.sem, [&] { f(OrvaneConfig.para); });
}

int SetMonitorOperate(OPERATE_ENTRY op)
{
    // Replaces whatever operation stands in the mailbox, without waiting for it. State and entry
    // change in one hold, so GetMonitorOperate cannot copy a new entry with an old state.
    bool ok = with_monitor([&](pReceiverMonitor m) {
        m->op.OperateState = (int8_t)OP_EXE;
        m->op.OperateEntry = (uint8_t)op;
    });
    return ok ? 0 : -1;
}

int ClearMonitorOperate(void)
{
    // Clears the entry only; the state stays as it was.
    return with_monitor([](pReceiverMonitor m) { m->op.OperateEntry = 0; }) ? 0 : -1;
}

int GetMonitorOperate(pOperate pOP)
{
    if (pOP == NULL)
        return -1;
    return with_monitor([&](pReceiverMonitor m) { *pOP = m->op; }) ? 0 : -1;
}

int SetMonitorOperateState(OPERATE_STATE state)
{
    bool ok = with_monitor([&](pReceiverMonitor m) { m->op.OperateState = (int8_t)state; });
    return ok ? 0 : -1;
}

OPERATE_STATE GetMonitorOperateState(void)
{
    // Stays -1 when the record is not attached or the semaphore cannot be taken.
    int8_t state = -1;
    with_monitor([&](pReceiverMonitor m) { state = m->op.OperateState; });
    return (OPERATE_STATE)state;
}

int PostMonitorOperate(OPERATE_ENTRY op)
{
    // Waits until the previous operation has left OP_EXE, with no time limit, then posts the new
    // one. Only a failure to reach the record ends the wait early, with -1.
    for (;;) {
        bool posted = false;
        bool ok = with_monitor([&](pReceiverMonitor m) {
            // The test and the claim share one hold. Were they separate, two callers could both
            // find the mailbox free and the second would overwrite the first.
            if (m->op.OperateState != (int8_t)OP_EXE) {
                m->op.OperateState = (int8_t)OP_EXE;
                m->op.OperateEntry = (uint8_t)op;
                posted = true;
            }
        });
        if (!ok)
            return -1;
        if (posted)
            return 0;
        // Sleeps with the semaphore released, so that whoever carries out the operation can change
        // the state.
        plat_sleep_ms(10);
    }
}

/* ---------------- named accessors ---------------- */

static bool valid_user(uint8_t n)
{
    // Users count from 1 and the arrays from 0. Rejecting 0 here keeps n - 1 from becoming -1.
    return n >= 1 && n <= RECORD_THREAD_NUM;
}

uint8_t GetNetworkTransEnableFlagState(uint8_t entry)
{
    // Remains 0 for an entry other than these three and when the record cannot be reached, so the
    // caller sees the stream as off.
    uint8_t en = 0;
    with_config([&](pReceiverConfig c) {
        switch (entry) {
        case ENTRY_TCP1_SELECT: en = c->TCP[0].TCPDSPara.Switch.Enable; break;
        case ENTRY_TCP2_SELECT: en = c->TCP[1].TCPDSPara.Switch.Enable; break;
        case ENTRY_NS_SELECT: en = c->NtripServerUsr.ServerDSPara.Switch.Enable; break;
        default: break;
        }
    });
    return en;
}

// Reads one value of record user n under the configuration semaphore; zero for
// another n or when the semaphore cannot be taken.
template <typename T, typename F> static T rec_user_value(uint8_t n, F get)
{
    // The value is copied out during the hold, so the result does not change after the release. A
    // returned 0 may be a stored zero or a failure.
    T v = 0;
    if (valid_user(n))
        with_config([&](pReceiverConfig c) { v = get(c->RecConf[n - 1]); });
    return v;
}

float GetReceiverRecConfRecInterval(uint8_t num)
{
    return rec_user_value<float>(num, [](const RecFileConfig &r) { return r.RecInterval; });
}

uint8_t GetReceiverRecConfFileType(uint8_t num)
{
    return rec_user_value<uint8_t>(num, [](const RecFileConfig &r) { return r.FileType; });
}

int GetReceiverRecConfFolderName(char *folder, uint8_t num)
{
    if (folder == NULL || !valid_user(num))
        return -1;
    // The copy has the full width of the folder-name row, 17 bytes, so folder must be at least
    // that large.
    return GetReceiverConfigParaFromShareMemory(num == 1 ? ENTRY_REC1_PFN : ENTRY_REC2_PFN, folder);
}

uint8_t GetReceiverRecConfRecMode(uint8_t n)
{
    return rec_user_value<uint8_t>(n, [](const RecFileConfig &r) { return r.RecMode; });
}

void SetReceiverRecConfRecMode(uint8_t n, uint8_t mode)
{
    if (valid_user(n))
        with_config([&](pReceiverConfig c) { c->RecConf[n - 1].RecMode = mode; });
}

uint8_t GetReceiverRecConfRecCircularFlag(uint8_t n)
{
    return rec_user_value<uint8_t>(n, [](const RecFileConfig &r) { return r.RecCircular; });
}

uint32_t GetReceiverRecConfMaxSpace(uint8_t n)
{
    return rec_user_value<uint32_t>(n, [](const RecFileConfig &r) { return r.RecMaxSpace; });
}

float GetReceiverRecConfFreeSpace(uint8_t n)
{
    return rec_user_value<float>(n, [](const RecFileConfig &r) { return r.RecFreeSpace; });
}

void SetReceiverRecConfFreeSpace(uint8_t n, float size)
{
    if (valid_user(n))
        with_config([&](pReceiverConfig c) { c->RecConf[n - 1].RecFreeSpace = size; });
}

// Stores a row's time stamp when the group exists and the row lies inside it.
static int store_row_time(pMsgCfgPara rows, uint16_t cap, uint16_t n, uint32_t time)
{
    if (rows == NULL)
        return 0; // a type the stream does not have changes nothing
    // Rows count from 0: in the CMR group with its 8 rows, row 7 is stored and row 8 is refused.
    if (n >= cap) {
        DEBUG_ERR("row outside the group");
        return -1;
    }
    rows[n].time = time;
    return 0;
}

int SetReceiverTCPMsgSampleTimestamp(uint8_t w_entry, uint8_t type, uint16_t n, int time)
{
    int rc = -1;
    with_config([&](pReceiverConfig c) {
        // Any entry other than ENTRY_TCP2_CONFIG selects the first link.
        pTransDSPara ds = &c->TCP[w_entry == ENTRY_TCP2_CONFIG ? 1 : 0].TCPDSPara;
        uint16_t cap = 0;
        // Finds the group by type whether or not the stream is switched on. It takes no semaphore
        // itself, so it may be called within this hold.
        pMsgCfgPara rows = TransDSGroup(ds, type, &cap);
        rc = store_row_time(rows, cap, n, (uint32_t)time);
    });
    return rc;
}

int SetReceiverNtripServerMsgSampleTimestamp(uint8_t type, uint16_t n, uint32_t time)
{
    int rc = -1;
    with_config([&](pReceiverConfig c) {
        uint16_t cap = 0;
        pMsgCfgPara rows = DiffDSGroup(&c->NtripServerUsr.ServerDSPara, type, &cap);
        rc = store_row_time(rows, cap, n, time);
    });
    return rc;
}

void RefreshReceiverMonitorFreeSpace(void)
{
    // The card is queried before the semaphore is taken, so a slow file system does not hold up
    // users of the monitor record.
    float space = GetMMCFreeSpace(MMC_MOUNT_POINT);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &space);
}

uint8_t GetReceiverRecUsrState(uint8_t n)
{
    uint8_t v = 0;
    if (valid_user(n))
        with_monitor([&](pReceiverMonitor m) { v = m->RecState[n - 1]; });
    return v;
}

void StopReceiverRecUsr(uint8_t n)
{
    if (!valid_user(n))
        return;
    // Mode and switch change in one hold, so no reader under the semaphore sees one without the
    // other. The monitor's semaphore is taken only after this one is released, so the two are not
    // nested.
    with_config([&](pReceiverConfig c) {
        c->RecConf[n - 1].RecMode = MANUAL_REC;
        c->RecConf[n - 1].RecDSPara.Switch.Enable = 0;
    });
    with_monitor([&](pReceiverMonitor m) { m->RecState[n - 1] = 0; });
}

void SetReceiverRecUsrState(uint8_t n, uint8_t v)
{
    if (!valid_user(n))
        return;
    // Only user 1 writes RINEX; its open files keep their header.
    if (v == 1 && n == 1)
        static_file_head_init();
    with_monitor([&](pReceiverMonitor m) { m->RecState[n - 1] = v; });
    with_config([&](pReceiverConfig c) { c->RecConf[n - 1].RecDSPara.Switch.Enable = v; });
    if (n == 1 && v == 0) {
        // dir_file is guarded by its own mutex, not by a semaphore of the shared records, and is
        // cleared only when user 1 stops.
        pthread_mutex_lock(&dir_file_mutex);
        memset(dir_file, 0, sizeof(dir_file));
        pthread_mutex_unlock(&dir_file_mutex);
        SystemCallExe("rm /app/station_name.ini -rf");
        // Pushes the removal out to storage, so that the file does not reappear after a loss of
        // power.
        SystemCallExe("sync");
    }
}

uint32_t GetInsRTK_sw(void)
{
    uint32_t sw = 0;
    with_config([&](pReceiverConfig c) { sw = c->InsRTK.InsRTK_sw; });
    return sw;
}

void SetGNSS_Enable(uint8_t en)
{
    with_config([&](pReceiverConfig c) { c->Uart2.GNSS_Enable = en; });
}

uint8_t GetGNSS_Enable(void)
{
    uint8_t en = 0;
    with_config([&](pReceiverConfig c) { en = c->Uart2.GNSS_Enable; });
    return en;
}

void SetNClientEnable(uint8_t en)
{
    with_config([&](pReceiverConfig c) { c->NtripClientUsr.ClientEnable = en; });
}

void SetNServerEnable(uint8_t en)
{
    with_config([&](pReceiverConfig c) { c->NtripServerUsr.ServerDSPara.Switch.Enable = en; });
}

void SetRadio_Enable(uint8_t en)
{
    with_config([&](pReceiverConfig c) { c->Uart2.Radio_Enable = en; });
}

uint8_t GetRadio_Enable(void)
{
    uint8_t en = 0;
    with_config([&](pReceiverConfig c) { en = c->Uart2.Radio_Enable; });
    return en;
}

uint8_t GetUpdate_Enable(void)
{
    uint8_t en = 0;
    with_config([&](pReceiverConfig c) { en = c->Update_Enable; });
    return en;
}

uint32_t GetWorkSpeed(void)
{
    uint32_t speed = 0;
    with_config([&](pReceiverConfig c) { speed = c->WorkSpeed; });
    return speed;
}

void SetWorkSpeed(uint32_t speed)
{
    with_config([&](pReceiverConfig c) { c->WorkSpeed = speed; });
}

void set_web_update_state(UPDATEWEB_STATE state)
{
    // The monitor entry is copied as 4 bytes, so the state goes through a variable of exactly that
    // size instead of relying on the size of the enum.
    int32_t v = (int32_t)state;
    SetMonitorParaToShareMemory(ENTRY_FW_STATE, &v);
}

UPDATEWEB_STATE get_update_state(void)
{
    int32_t v = 0;
    GetMonitorParaFromShareMemory(ENTRY_FW_STATE, &v);
    return (UPDATEWEB_STATE)v;
}

// Sets or clears one bit of the update word in one hold; bits 32 and up do nothing.
static void update_bit(int bit, bool on)
{
    if (bit < 0 || bit >= 32)
        return;
    with_monitor([&](pReceiverMonitor m) {
        if (on)
            m->update_option |= (1u << bit);
        else
            m->update_option &= ~(1u << bit);
    });
}

void set_update_module(UPDATE_OPTION opt)
{
    update_bit((int)opt, true);
}

void set_update_result(UPDATE_OPTION opt, int sf)
{
    // Results sit 8 bits above the module bits: option 1 is chosen in bit 1 and its result is bit
    // 9. Only options 0 to 7 keep the two groups apart.
    update_bit((int)opt + 8, sf != 0);
}

int is_update(UPDATE_OPTION op)
{
    // Shifting a 32-bit word by a negative count or by 32 and more is undefined, so such options
    // are answered with 0.
    if ((int)op < 0 || (int)op >= 32)
        return 0;
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    return (int)((word >> (int)op) & 1u);
}

int16_t get_update_info(void)
{
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    // Keeps the module bits and the eight result bits above them. With module 0 chosen and its
    // result set, the word 0x0101 gives 257; a set bit 15 makes the value negative.
    return (int16_t)(word & 0xFFFFu);
}

void clear_update_flag(void)
{
    // Clears the entire word in one store, including the upper 16 bits that get_update_info does
    // not return.
    uint32_t word = 0;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
}

int choose_update_module(UPDATE_OPTION op)
{
    uint32_t word = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    // Adds to the modules already chosen; an option outside 0 to 31 adds nothing.
    if ((int)op >= 0 && (int)op < 32)
        word |= (1u << (int)op);
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    return 1;
}
