// Tilt position check: pairs a position fix with the tilt correction of the same
// instant, corrects the fix and compares it with a known point.
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ledbeep.h"
#include "plat_clock.h"
#include "tilt/tiltout.h"

// Checks tilt-corrected positions against a known point on a background thread. The fix and the
// tilt correction arrive through two one-slot stores, each with its own mutex, and reading a slot
// empties it. The thread takes a fix, waits for the correction with the same time stamp, shifts
// the fix by it and prints the offset from the point set with set_insrtk_pos, beeping when an axis
// is out of tolerance.
#define WGS84_A 6378137.0
#define WGS84_F (1.0 / 298.257223563)
#define POS_PI 3.1415926

double insrtk_pos_lat, insrtk_pos_lon, insrtk_pos_hgt, insrtk_pos_dis = 0.03;

static struct {
    pthread_mutex_t fix_mutex;
    uint8_t available;
    double lat, lon, hgt;
    uint32_t gps_s;
} FixPos = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, 0};

static struct {
    pthread_mutex_t fix_mutex;
    uint8_t available;
    double Delta_North, Delta_East, Delta_Height;
    uint32_t gps_s;
} TiltCompens = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, 0};

static pthread_t insrtk_poscheck_pthread;
// Counts checked pairs over the life of the process; stopping and restarting the thread does not
// reset it.
static int check_count;

void set_insrtk_pos(double lat, double lon, double hgt, double dis)
{
    insrtk_pos_lat = lat;
    insrtk_pos_lon = lon;
    insrtk_pos_hgt = hgt;
    if (dis > 0) // none given (0 or not a number): the stored tolerance stays
        insrtk_pos_dis = dis;
}

// Overwrites a fix that was not read yet, so a slow reader gets the newest one, not a queue.
void set_fixpos(double lat, double lon, double hgt, uint32_t gps_s)
{
    pthread_mutex_lock(&FixPos.fix_mutex);
    FixPos.lat = lat;
    FixPos.lon = lon;
    FixPos.hgt = hgt;
    FixPos.gps_s = gps_s;
    FixPos.available = 1;
    pthread_mutex_unlock(&FixPos.fix_mutex);
}

// Returns 0 and empties the slot, or -1 with the outputs untouched. Longitude comes first here,
// latitude first in set_fixpos.
int get_fixpos(double *lon, double *lat, double *hgt, uint32_t *gps_s)
{
    int r = -1;
    pthread_mutex_lock(&FixPos.fix_mutex);
    if (FixPos.available) {
        *lon = FixPos.lon;
        *lat = FixPos.lat;
        *hgt = FixPos.hgt;
        *gps_s = FixPos.gps_s;
        FixPos.available = 0;
        r = 0;
    }
    pthread_mutex_unlock(&FixPos.fix_mutex);
    return r;
}

// InsrtkMsg2BT passes its ms value as the time, so fixes must be stamped in the same unit to
// match.
void set_TiltComp(double north, double east, double height, uint32_t gps_s)
{
    pthread_mutex_lock(&TiltCompens.fix_mutex);
    TiltCompens.Delta_North = north;
    TiltCompens.Delta_East = east;
    TiltCompens.Delta_Height = height;
    TiltCompens.gps_s = gps_s;
    TiltCompens.available = 1;
    pthread_mutex_unlock(&TiltCompens.fix_mutex);
}

int get_TiltComp(double *east, double *north, double *height, uint32_t *gps_s)
{
    int r = -1;
    pthread_mutex_lock(&TiltCompens.fix_mutex);
    if (TiltCompens.available) {
        *east = TiltCompens.Delta_East;
        *north = TiltCompens.Delta_North;
        *height = TiltCompens.Delta_Height;
        *gps_s = TiltCompens.gps_s;
        TiltCompens.available = 0;
        r = 0;
    }
    pthread_mutex_unlock(&TiltCompens.fix_mutex);
    return r;
}

// Reads the stamp without emptying the slot; it stays readable after get_TiltComp has taken the
// correction.
static uint32_t tilt_time(void)
{
    pthread_mutex_lock(&TiltCompens.fix_mutex);
    uint32_t t = TiltCompens.gps_s;
    pthread_mutex_unlock(&TiltCompens.fix_mutex);
    return t;
}

// Turns metre offsets into angles with the ellipsoid's radii at this latitude: rm along the
// meridian, rn across it. At latitude 0 and height 0, 1 m north adds about 0.00000904 degrees. The
// east term divides by cos(phi), so the latitude must be away from the poles.
void GetRtkPositionCompensation(double lon, double lat, double hgt, double east, double north,
                                double up, double *rlon, double *rlat, double *rhgt)
{
    double e2 = 2 * WGS84_F - WGS84_F * WGS84_F;
    double phi = lat * POS_PI / 180;
    double s2 = sin(phi) * sin(phi);
    double rm = WGS84_A * (1 - e2) / pow(1 - e2 * s2, 1.5);
    double rn = WGS84_A / sqrt(1 - e2 * s2);
    *rlat = (phi + north / (hgt + rm)) * 180 / POS_PI;
    *rhgt = hgt + up;
    *rlon = (lon * POS_PI / 180 + east / ((rn + hgt) * cos(phi))) * 180 / POS_PI;
}

// Flat approximation for points close together, at 111000 m per degree. At reference latitude 60,
// 0.00001 degrees is 1.11 m north but 0.555 m east.
void get_distance_fixpos(double ref_lon, double ref_lat, double lon, double lat, double *east,
                         double *north)
{
    *north = (lat - ref_lat) * 111000;
    *east = cos(ref_lat * POS_PI / 180) * 111000 * (lon - ref_lon);
}

int insrtk_check_once(void)
{
    double lon, lat, hgt;
    uint32_t t;
    if (get_fixpos(&lon, &lat, &hgt, &t) != 0)
        return 0;
    int checked = 0;
    // Ends once the store's stamp passes the fix's. For a fix at 5000, a correction at 4900 is
    // taken and dropped, one at 5000 is checked, and one at 5100 ends the wait with 0.
    while (!(tilt_time() > t)) {
        double e, n, h;
        uint32_t tt;
        if (get_TiltComp(&e, &n, &h, &tt) == 0 && tt == t && tt != 0) {
            check_count++;
            double clon, clat, chgt, de, dn;
            GetRtkPositionCompensation(lon, lat, hgt, e, n, h, &clon, &clat, &chgt);
            get_distance_fixpos(insrtk_pos_lon, insrtk_pos_lat, clon, clat, &de, &dn);
            double dh = chgt - insrtk_pos_hgt;
            // Off by the tolerance either way.
            if (fabs(de) >= insrtk_pos_dis || fabs(dn) >= insrtk_pos_dis ||
                fabs(dh) >= insrtk_pos_dis)
                beep_up(400, 14, 1);
            printf("%d:\r\n", check_count);
            printf("lon:%lf lat;%lf hgt:%lf\r\n", clon, clat, chgt);
            printf("lon_dt;%lf(m)\r\n", de);
            printf("lat_dt;%lf(m)\r\n", dn);
            printf("h_dt;%lf(m)\r\n", dh);
            checked = 1;
            break;
        }
        plat_sleep_ms(1);
        // No store mutex is held here, so a cancelled thread cannot leave one locked.
        pthread_testcancel();
    }
    return checked;
}

void *insrtk_check_handle(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "insrtk_check_handle", (long)syscall(SYS_gettid));
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, NULL);
    for (;;) {
        insrtk_check_once();
        plat_sleep_ms(1);
        pthread_testcancel();
    }
    return NULL;
}

void start_poscheck_pthread(void)
{
    if (insrtk_poscheck_pthread != 0) {
        printf("poscheck running...\r\n");
        return;
    }
    // Both store mutexes are initialised once, statically: the INS thread may
    // hold the tilt store's while a check starts.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    if (pthread_create(&insrtk_poscheck_pthread, &attr, insrtk_check_handle, NULL) == 0) {
        printf("Create insrtk_check_handle thread success!\r\n");
    } else {
        // pthread_create leaves the handle undefined on failure, and zero is what marks the check
        // as not running.
        insrtk_poscheck_pthread = 0;
        printf("Create insrtk_check_handle thread failed!\r\n");
    }
    pthread_attr_destroy(&attr);
}

void Destroy_insrtk_poscheck_pthread(void)
{
    if (insrtk_poscheck_pthread == 0) {
        printf("launch poscheck_pthread first!\r\n");
        return;
    }
    pthread_cancel(insrtk_poscheck_pthread);
    // Waits until the thread has really ended; only then is the handle cleared, which lets a new
    // start through.
    pthread_join(insrtk_poscheck_pthread, NULL);
    insrtk_poscheck_pthread = 0;
    printf("poscheck_pthread pthread_cancel ok!\r\n");
}
