// Public interface of libnavfuse, shared by the library and the receiver program.
#ifndef DR_IF_H
#define DR_IF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Product variant.
typedef enum {
    Crale = 0,
    Vinto = 1,
    Laser = 2,
    QuarvelPLUS = 3,
    MARLO = 4,
    Quenn = 5,
    OMRIK = 6,
    Wexo = 7,
    Laser_Side = 8,
    Pyrr = 9,
    Laser_Camera = 10,
    Laser_Camera2 = 11,
    Lundra = 12,
    Sivrek = 13,
    Pavesk = 14,
    CUSTOMER = 15,
    CUSTOMER_HARLO = 16
} PARTNUMBER;

// IMU type.
typedef enum { SMI130_SCA3300 = 0, SMI230 = 1, ICM42688 = 2, ICM42688_500 = 3, SCA1633 = 4 } IMUMODEL;

// GNSS board type.
typedef enum { Zelna = 0, Ombra = 1 } GNSSMODEL;

// Measured point: the rod tip or the laser target.
typedef enum { ROD = 0, LASER = 1 } SURVEYMODEL;

// Product, IMU and mode description handed to the library by the program.
typedef struct {
    uint32_t nConfig;             // which of the members below to apply
    double InitINSRTKBias[2][3];  // initial gyro bias (rad/s) and acc bias (m/s^2)
    PARTNUMBER PartNumber;
    IMUMODEL ImuModel;
    GNSSMODEL GnssModel;
    SURVEYMODEL SurveyModel;
    char GyroAxialDirection[4];  // axis texts such as "RFU"
    char AccAxialDirection[4];
    char GyroDataUint[4];        // unit texts: "DEG", "G"
    char AccDataUint[2];
} INSRTKCONFIGINFO;

// Defined by the program that loads the library: a printf-style text sink and
// the trace level that gates the library's output.
int InsRTK_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern uint32_t INSRTK_DebugOut;

#ifdef __cplusplus
}
static_assert(sizeof(INSRTKCONFIGINFO) == 88, "INSRTKCONFIGINFO layout");
#endif

#endif
