// Dead-reckoning engine: the result of a step. The result output (output
// point, ECEF forms, sigmas, status codes) is not built yet: the record stays
// as the step cleared it.
#include "DRNav.h"

void GetDRResult(DR_NAVI_STATE_OUT *, double *, double, GNSS_MEASUREMENT_DR *) {}
