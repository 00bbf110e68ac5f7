// Fast-fix position store. While the board reports stable fixed solutions the
// fixed position and its reference station are kept in /app/fastfixpos.ini;
// after the next start, before the first fixed solution, the kept point goes to
// the board when the same station is in use and the receiver is within 100 m.
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/decode.h"
#include "board/fastfix.h"


// Each best position drives a small state machine in fastfix_handle. The first call loads the
// record from the file. While fixed solutions hold still, it rewrites the record with the position
// and its station, and before any fixed solution it may send the loaded record to the board once.
// The record and its descriptor are shared under savepos_mutex, while the slots, the counter and
// the flags are used without a lock. Nothing is tracked, saved or sent while FastFixEnable is
// zero.
FastFixPos savepos;
static Pos receiver_pos;
static Pos BaseStationPos;
static int pos_fd = -1;
static bool pos_file_tried;
// Agreeing fixed epochs since the last save or the last non-fixed solution.
static int PositionValid;
// 1 while the run's single chance to send the kept point is still open.
static int sendFlag = 1;
// The record and the file are shared with the maintenance port's switch.
static pthread_mutex_t savepos_mutex = PTHREAD_MUTEX_INITIALIZER;

// The file itself keeps its contents. Clearing pos_file_tried makes the next fastfix_handle open
// and read it again.
void fastfix_restart(void)
{
    pthread_mutex_lock(&savepos_mutex);
    if (pos_fd >= 0)
        close(pos_fd);
    pos_fd = -1;
    pos_file_tried = false;
    memset(&savepos, 0, sizeof(savepos));
    pthread_mutex_unlock(&savepos_mutex);
    memset(&receiver_pos, 0, sizeof(receiver_pos));
    memset(&BaseStationPos, 0, sizeof(BaseStationPos));
    PositionValid = 0;
    sendFlag = 1;
}

/* ---------------- positions ---------------- */

static void set_slot(Pos *slot, double a, double b, double c, bool valid)
{
    // The values are stored even when invalid, so a reader must check available first.
    slot->available = valid ? 1 : 0;
    slot->lat = a;
    slot->lon = b;
    slot->hgt = c;
}

// Copies a filled slot out: first, second, then its height; 1, or -1 when empty.
static int read_slot(const Pos *slot, double first, double second, double *o1, double *o2, double *o3)
{
    if (!slot->available || o1 == NULL || o2 == NULL || o3 == NULL)
        return -1;
    *o1 = first;
    *o2 = second;
    *o3 = slot->hgt;
    return 1;
}

static bool geodetic_valid(double lat, double lon, double hgt)
{
    return isfinite(lat) && isfinite(lon) && isfinite(hgt) && fabs(lat) <= 90.0 && fabs(lon) <= 180.0;
}

// An earth-centred position: any sign on any axis, but not the centre.
static bool ecef_valid(double x, double y, double z)
{
    return isfinite(x) && isfinite(y) && isfinite(z) && (x != 0.0 || y != 0.0 || z != 0.0);
}

// The three values are x, y and z in metres, so they get the earth-centred check. An x of 4000000
// would fail the 90 degree limit of geodetic_valid.
void set_fastfixBaseStation(double lat, double lon, double hgt)
{
    set_slot(&BaseStationPos, lat, lon, hgt, ecef_valid(lat, lon, hgt));
}

// The slot's second value comes out first, and on -1 the outputs stay untouched.
int get_fastfixBaseStation(double *lon, double *lat, double *hgt)
{
    return read_slot(&BaseStationPos, BaseStationPos.lon, BaseStationPos.lat, lon, lat, hgt);
}

void set_fastfixpos(double lat, double lon, double hgt)
{
    set_slot(&receiver_pos, lat, lon, hgt, geodetic_valid(lat, lon, hgt));
}

int get_fastfixpos(double *lat, double *lon, double *hgt)
{
    return read_slot(&receiver_pos, receiver_pos.lat, receiver_pos.lon, lat, lon, hgt);
}

// Degrees and metres in, earth-centred metres out; a null target is skipped. For example, B = 0, L
// = 0, H = 0 gives X = 6378137, Y = 0, Z = 0.
void get_WGS84_pos(double B, double L, double H, double *targetX, double *targetY, double *targetZ)
{
    const double a = 6378137.0, e = 0.08181919092890633, d2r = 0.017453292519943295;
    const double b = B * d2r, l = L * d2r;
    const double e2 = e * e;
    // Radius of curvature in the prime vertical, which grows from a at the equator towards the
    // poles.
    const double N = a / sqrt(1.0 - e2 * sin(b) * sin(b));
    if (targetX)
        *targetX = (N + H) * cos(b) * cos(l);
    if (targetY)
        *targetY = (N + H) * cos(b) * sin(l);
    if (targetZ)
        *targetZ = (N * (1.0 - e2) + H) * sin(b);
}

// Straight-line distance through space, not along the surface, with height differences included.
double get_distance_2pos(double lat, double lon, double hgt, double lat1, double lon1, double hgt1)
{
    double x, y, z, x1, y1, z1;
    get_WGS84_pos(lat, lon, hgt, &x, &y, &z);
    get_WGS84_pos(lat1, lon1, hgt1, &x1, &y1, &z1);
    return sqrt((x - x1) * (x - x1) + (y - y1) * (y - y1) + (z - z1) * (z - z1));
}

// The limit applies to each axis separately, so two points 0.04 m apart on all three axes pass
// although they are about 0.07 m apart.
int get_fixdistance_2pos_valid(double lat, double lon, double hgt, double lat1, double lon1, double hgt1)
{
    double x, y, z, x1, y1, z1;
    get_WGS84_pos(lat, lon, hgt, &x, &y, &z);
    get_WGS84_pos(lat1, lon1, hgt1, &x1, &y1, &z1);
    return fabs(x - x1) < MAX_FIX_DISTANCE_M && fabs(y - y1) < MAX_FIX_DISTANCE_M &&
                   fabs(z - z1) < MAX_FIX_DISTANCE_M
               ? 1
               : 0;
}

/* ---------------- the file ---------------- */

static void save_locked(void)
{
    // The caller holds savepos_mutex. Without an open file the record lives in memory only.
    if (pos_fd < 0)
        return;
    if (lseek(pos_fd, 0, SEEK_SET) != 0 || write(pos_fd, &savepos, sizeof(savepos)) != (ssize_t)sizeof(savepos) ||
        fsync(pos_fd) != 0)
        perror("fast-fix file write");
}

void save_fastfix_file(void)
{
    pthread_mutex_lock(&savepos_mutex);
    save_locked();
    pthread_mutex_unlock(&savepos_mutex);
}

void enable_fast_fix(uint8_t enable)
{
    pthread_mutex_lock(&savepos_mutex);
    savepos.FastFixEnable = enable;
    save_locked();
    pthread_mutex_unlock(&savepos_mutex);
}

// Opens the file once per run and reads its record; a new, unreadable or
// truncated file leaves the record zero (feature off).
static void open_fastfix_file(void)
{
    // Set before the open, so a failure is not retried on every position.
    pos_file_tried = true;
    int fd = open(FASTFIX_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("open " FASTFIX_FILE);
        return;
    }
    // Files made world-writable by earlier versions are brought back to 0644.
    fchmod(fd, 0644);
    FastFixPos rec;
    memset(&rec, 0, sizeof(rec));
    ssize_t n = read(fd, &rec, sizeof(rec));
    if (n != 0 && n != (ssize_t)sizeof(rec)) {
        printf("%s holds %d bytes, not one record: the fast-fix record starts empty\r\n", FASTFIX_FILE, (int)n);
        memset(&rec, 0, sizeof(rec));
    }
    // The record and its descriptor are published together, so a save under the mutex never writes
    // the file before its contents were loaded.
    pthread_mutex_lock(&savepos_mutex);
    savepos = rec;
    pos_fd = fd;
    pthread_mutex_unlock(&savepos_mutex);
}

void SetFastFixPos(const FastFixPos *pFastFixPosIn)
{
    // A coordinate of exactly zero counts as not filled in, as in a new record.
    if (pFastFixPosIn == NULL || pFastFixPosIn->lat == 0.0 || pFastFixPosIn->lon == 0.0 ||
        pFastFixPosIn->hgt == 0.0)
        return;
    char one[128], cmd[256];
    int n = snprintf(one, sizeof(one), "set fastfixpos %.11lf %.11lf %.11lf\r\n", pFastFixPosIn->lat,
                     pFastFixPosIn->lon, pFastFixPosIn->hgt);
    if (n <= 0 || n >= (int)sizeof(one))
        return;
    // The same line goes out twice in one write. Two copies of at most 127 characters plus the
    // terminator take 255 bytes, which fits cmd.
    n = snprintf(cmd, sizeof(cmd), "%s%s", one, one);
    if (n <= 0 || n >= (int)sizeof(cmd))
        return;
    decode_outputs.board_cmd(cmd, (unsigned)n);
}

/* ---------------- one best position ---------------- */

void fastfix_handle(uint32_t pos_type, double lat, double lon, double hgt)
{
    if (!pos_file_tried)
        open_fastfix_file();
    pthread_mutex_lock(&savepos_mutex);
    // Work on a copy, so the mutex is not held during the calculations and the board write.
    const FastFixPos rec = savepos;
    pthread_mutex_unlock(&savepos_mutex);
    if (rec.FastFixEnable == 0)
        return;

    if (pos_type == POS_TYPE_NARROW_INT) {
        // A fixed solution ends the chance to send for this run, as the kept point only serves to
        // reach the first one.
        sendFlag = 0;
        // receiver_pos still holds the previous call's position here, since the slot is refreshed
        // only further down.
        if (receiver_pos.available &&
            get_fixdistance_2pos_valid(receiver_pos.lat, receiver_pos.lon, receiver_pos.hgt, lat, lon, hgt)) {
            // Twenty agreeing epochs raise the counter to 20; the next one saves and starts the
            // count again.
            if (PositionValid >= FASTFIX_STABLE_COUNT) {
                PositionValid = 0;
                if (BaseStationPos.available) {
                    pthread_mutex_lock(&savepos_mutex);
                    savepos.lat = receiver_pos.lat;
                    savepos.lon = receiver_pos.lon;
                    savepos.hgt = receiver_pos.hgt;
                    // The station's second value goes into station_lat and its first into
                    // station_lon. The comparison before sending uses the same crossing, so both
                    // must change together.
                    savepos.station_lat = BaseStationPos.lon;
                    savepos.station_lon = BaseStationPos.lat;
                    savepos.station_hgt = BaseStationPos.hgt;
                    save_locked();
                    pthread_mutex_unlock(&savepos_mutex);
                }
            } else {
                PositionValid++;
            }
        }
    } else {
        PositionValid = 0;
    }

    // A position of type 0 is no solution at all.
    set_slot(&receiver_pos, lat, lon, hgt, pos_type != 0 && geodetic_valid(lat, lon, hgt));

    // The first valid position with a known station uses up the chance, whether or not the record
    // matches. The station must equal the stored one exactly, and the receiver must be within 100
    // m of the kept point.
    if (sendFlag && receiver_pos.available && BaseStationPos.available) {
        sendFlag = 0;
        if (rec.station_lat == BaseStationPos.lon && rec.station_lon == BaseStationPos.lat &&
            rec.station_hgt == BaseStationPos.hgt &&
            get_distance_2pos(receiver_pos.lat, receiver_pos.lon, receiver_pos.hgt, rec.lat, rec.lon, rec.hgt) <
                MAX_DISTANCE_M)
            SetFastFixPos(&rec);
    }
}
