// Tilt, INS, laser and sentence commands of the controller.
#ifndef VINTO_BTTILT_H
#define VINTO_BTTILT_H

#include <stdint.h>

#include "DR_IF.h"

// Tilt, INS, laser and sentence commands, by entry number.
int BtTiltCommand(int entry, char *order, int len);

// Calls into the fusion library and the tilt manager; tests record them.
typedef struct tag_BtTiltCalls_s {
    void (*rod)(int length_mm);                               // CenteringRodConfigure
    void (*log_rod)(int *length_mm);                          // LogCenteringRodLength
    void (*init_fast)(uint8_t on);                            // INSRTKInitFast
    void (*free_alignment)(uint8_t on);                       // INSRTKFreeAlignment
    void (*get_init_fast)(uint8_t *on, double *h, double *a); // GetInitFastConfig
    void (*get_init_fast_laser)(uint8_t *on, double *h, double *a);
    void (*rtk_config)(RTKFREQUENCY f, RTK_DYNAMICS d);      // RTKConfigforINSRTK
    void (*sp_attitude)(double h, double a);                  // SPAttitudeTHConfigure
    void (*sp_attitude_laser)(double h, double a);
    void (*laser_model)(SURVEYMODEL m);                       // SetINSRTK_LaserModel
    int (*write_board)(const char *cmd, unsigned int len);
    void (*ins_event)(void);                                   // send_INS_event_msg
    int (*send_event)(uint8_t event, int8_t status, uint8_t cnt);
    int (*send_bt)(uint8_t *msg, int len);
} BtTiltCalls;
extern BtTiltCalls bttilt_calls;
void BtTilt_Calls_Default(void);

#endif
