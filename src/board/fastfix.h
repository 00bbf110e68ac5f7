// The fast-fix position store: a stable fixed position and its reference
// station, kept in /app/fastfixpos.ini and handed to the board at the next
// start so that it fixes faster on the same point; and the geodetic to
// earth-centred conversion.
#ifndef VINTO_FASTFIX_H
#define VINTO_FASTFIX_H

#include <stddef.h>
#include <stdint.h>

#define FASTFIX_FILE "/app/fastfixpos.ini"
#define MAX_DISTANCE_M 100
#define MAX_FIX_DISTANCE_M 0.05
// Stable fixed epochs counted before the record is refreshed.
#define FASTFIX_STABLE_COUNT 20

/* The file's one record, 56 bytes, little-endian. The station fields hold the
 * longitude first, then the latitude, as files already written have them. */
typedef struct tag_FastFixPos {
    uint8_t FastFixEnable;
    uint8_t reserve[7];
    double lat;
    double lon;
    double hgt;
    double station_lat; // reference station longitude
    double station_lon; // reference station latitude
    double station_hgt;
} FastFixPos, *pFastFixPos;

static_assert(sizeof(FastFixPos) == 56, "FastFixPos layout");
static_assert(offsetof(FastFixPos, lat) == 8 && offsetof(FastFixPos, hgt) == 24, "FastFixPos layout");
static_assert(offsetof(FastFixPos, station_lat) == 32 && offsetof(FastFixPos, station_hgt) == 48,
              "FastFixPos layout");

typedef struct tag_Pos {
    uint8_t available; // 1 when the slot holds a valid position
    double lat;
    double lon;
    double hgt;
} Pos, *pPos;

void fastfix_handle(uint32_t pos_type, double lat, double lon, double hgt);
// The reference station's earth-centred coordinates (the board's x, y, z).
void set_fastfixBaseStation(double lat, double lon, double hgt);
int get_fastfixBaseStation(double *lon, double *lat, double *hgt);
void set_fastfixpos(double lat, double lon, double hgt);
int get_fastfixpos(double *lat, double *lon, double *hgt);
void save_fastfix_file(void);
void enable_fast_fix(uint8_t enable);
void get_WGS84_pos(double B, double L, double H, double *targetX, double *targetY, double *targetZ);
double get_distance_2pos(double lat, double lon, double hgt, double lat1, double lon1, double hgt1);
int get_fixdistance_2pos_valid(double lat, double lon, double hgt, double lat1, double lon1, double hgt1);
void SetFastFixPos(const FastFixPos *pFastFixPosIn);

// Forgets the run's state (file, record, slots, counters) as at program start.
void fastfix_restart(void);
extern FastFixPos savepos;

#endif
