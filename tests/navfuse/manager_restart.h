// The program's INS manager as the library's tests play it: the error words
// after which it restarts the library's alignment (at most every 3 s).
#ifndef NAVFUSE_MANAGER_RESTART_H
#define NAVFUSE_MANAGER_RESTART_H

#include "DR_IF.h"

const double kManagerRestartSpacing = 3.0;  // s

inline bool managerRestarts(const NAVI_STATE_OUT &o)
{
    const uint32_t e = o.InsRtkErrorState;
    if (e & (ERROR_GYRO_OUTRANGE | ERROR_HEADING_INITIALFAILED | ERROR_CENTERINGROD_LENGTH |
             ERROR_MISALIGNMENTANGLE | ERROR_MISALIGNMENTANGLE_CHANGE | ERROR_IMUDATA_LONGGAP))
        return true;
    if ((e & ERROR_ACC_OUTRANGE) && o.SINSState == SINSCustomerUse)
        return true;
    return (e & ERROR_RTK_UNSTABLE) && o.SINSState < SINSCustomerUse;
}

#endif
