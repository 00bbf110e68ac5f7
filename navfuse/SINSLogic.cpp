// Tilt-compensation logic: the library's global objects.
//
// C++ orders the construction of globals only within one translation unit, so
// every global object of the library is defined here, in the order its users
// need: the constant vectors, quaternion and matrices, then the Earth and unit
// constants, then (as they are added) the strapdown states and the filters that
// read them.
#include "INSMath.h"
#include "SINS.h"
#include "SINSKF.h"

const CVect3 I31(1.0, 1.0, 1.0);
const CVect3 O31(0.0, 0.0, 0.0);
const CVect3 Ipos(1.0 / 6378137.0, 1.0 / 6378137.0, 1.0);
const CQuat qI(1.0, 0.0, 0.0, 0.0);
const CMat3 I33(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
const CMat3 O33(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
const CGLV glv(6378137.0, 1.0 / 298.257, 7.2921151467e-5, 9.7803267714);

// Strapdown states and filters; each CSINS reads glv, I33 and O33.
CSINS ins;
CSINS ins_sub;
CSINSKF kf(33, 12);
CSINSKF_SUB kf_sub(21, 12);
CSINS ins_reserve;
