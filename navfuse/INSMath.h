// Navigation mathematics of the fusion library: Earth and unit constants,
// double-precision 3-vectors, quaternions and 3x3 matrices with the attitude
// conversions, the fixed-capacity Kalman vector and matrix, the single-precision
// types of the yaw estimator and the singular-value decomposition.
//
// Frames: navigation frame east-north-up, body axes right-forward-up; an
// attitude vector holds (pitch, roll, yaw). Only the single-precision
// functions work north-east-down with (roll, pitch, yaw).
//
// All types are plain values; nothing here locks, logs or reports an error,
// except the one console line of the Kalman matrix inversion. Invalid
// arithmetic gives IEEE infinities or NaN.
#ifndef NAVFUSE_INSMATH_H
#define NAVFUSE_INSMATH_H

#include <math.h>
#include <string.h>

#include <random>

// The library's own value of pi (not M_PI) and the factors built from it.
#define INS_PI 3.14159265358979
#define INS_2PI 6.28318530717958
#define INS_DEG (3.14159265358979 / 180.0)  // 0.017453292519943278
#define INS_EPS 2.220446049250313e-16       // double machine epsilon
#define INS_INF 3.4028233462973677e30       // an unbounded limit in filter members

// Capacity of the Kalman vector and matrix.
#define MMD 33
#define MMD2 (MMD * MMD)

class CVect3;
class CQuat;
class CMat3;
class CVect3f;
class CMat3f;
class CQuatf;
class CVect;
class CMat;

// ---------------------------------------------------------------------------
// Earth and unit constants, derived once from (Re, f, wie, g0).
class CGLV
{
public:
    double Re, f, g0, wie;
    double e, e2, ep, ep2, Rp;
    double mg, ug, deg, arcmin, arcsec, hour, ppm, ppmPerSqrtHour;
    double degPerSec, degPerHour, degPerSqrtHour, degPerHourPerSqrtHour;
    double ugPerSqrtHour, ugPerSqrtHz, mgPerSqrtHz, mpsPerSqrtHour, mps2PerSqrtHour;
    double arcsecPerSqrtHour;

    CGLV(double Re, double f, double wie, double g0);
};

// ---------------------------------------------------------------------------
class CVect3
{
public:
    double x, y, z;

    CVect3() : x(0.0), y(0.0), z(0.0) {}
    explicit CVect3(double v) : x(v), y(v), z(v) {}
    explicit CVect3(int v) : x(v), y(v), z(v) {}
    CVect3(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
    explicit CVect3(const double *p) : x(p[0]), y(p[1]), z(p[2]) {}
    explicit CVect3(const float *p) : x(p[0]), y(p[1]), z(p[2]) {}

    CVect3 &SetValue(const double &xx, const double &yy, const double &zz);
    CVect3 &operator=(double v);
    CVect3 &operator=(int v) { return *this = (double)v; }
    CVect3 &operator=(const double *p);

    // Component 0, 1 or 2; any other index gives z.
    double &operator()(int i) { return i == 0 ? x : (i == 1 ? y : z); }
    const double &operator()(int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    CVect3 operator+(const CVect3 &v) const;
    CVect3 operator-(const CVect3 &v) const;
    CVect3 operator*(const CVect3 &v) const;  // cross product
    CVect3 operator*(double f) const;
    CVect3 operator*(const CMat3 &m) const;   // row vector times matrix
    CVect3 operator/(double f) const;
    CVect3 operator/(const CVect3 &v) const;  // component-wise
    CVect3 &operator+=(const CVect3 &v);
    CVect3 &operator-=(const CVect3 &v);
    CVect3 &operator*=(double f);
    CVect3 &operator/=(double f);
    CVect3 &operator/=(const CVect3 &v);
};

CVect3 operator*(double f, const CVect3 &v);
CVect3 operator-(const CVect3 &v);

double norm(const CVect3 &v);
double normXY(const CVect3 &v);
double norm1(const CVect3 &v);
double dot(const CVect3 &v1, const CVect3 &v2);
CVect3 sqrt(const CVect3 &v);
CVect3 abs(const CVect3 &v);
CVect3 pow(const CVect3 &v, int k);
bool IsZero(const CVect3 &v, double eps = INS_EPS);
bool sZeroXY(const CVect3 &v, double eps = INS_EPS);
CQuat rv2q(const CVect3 &rv);
CMat3 askew(const CVect3 &v);
CMat3 pos2Cen(const CVect3 &pos);

// Geodetic conversions on the glv ellipsoid.
CVect3 xyz2blh(const CVect3 &xyz);
CVect3 blh2xyz(const CVect3 &blh);
CVect3 blh2enu(const CVect3 &blh0, const CVect3 &blh1);
CVect3 Vxyz2enu(const CVect3 &vxyz, const CVect3 &blh);
CVect3 Venu2xyz(const CVect3 &venu, const CVect3 &blh);
CVect3 GetPosError(const CVect3 &blh1, const CVect3 &blh0);
CMat3 p2Mpv(const CVect3 &blh);

// ---------------------------------------------------------------------------
// Quaternion, scalar part first; an attitude quaternion turns body components
// into navigation components.
class CQuat
{
public:
    double q0, q1, q2, q3;

    CQuat() : q0(1.0), q1(0.0), q2(0.0), q3(0.0) {}
    CQuat(double qq0, double qq1, double qq2, double qq3) : q0(qq0), q1(qq1), q2(qq2), q3(qq3) {}
    explicit CQuat(const double *p) : q0(p[0]), q1(p[1]), q2(p[2]), q3(p[3]) {}
    CQuat &operator=(const double *p);

    CQuat operator*(const CQuat &q) const;
    CQuat &operator*=(const CQuat &q);
    CQuat operator+(const CVect3 &phi) const;  // rv2q(-phi) * q
    CQuat operator-(const CVect3 &phi) const;  // rv2q(phi) * q
    CQuat &operator-=(const CVect3 &phi);      // q = rv2q(phi) * q
    CVect3 operator-(const CQuat &q) const;    // rotation vector from this to q
    CVect3 operator*(const CVect3 &v) const;   // v rotated by the quaternion
    void SetYaw(double yaw);
};

CQuat operator~(const CQuat &q);
CQuat normlize(const CQuat &q);
CVect3 q2rv(const CQuat &q);
CVect3 q2att(const CQuat &q);
CMat3 q2mat(const CQuat &q);
CQuat UpDown(const CQuat &q);

// ---------------------------------------------------------------------------
// 3x3 matrix, row-major.
class CMat3
{
public:
    double m00, m01, m02, m10, m11, m12, m20, m21, m22;

    CMat3() : m00(0), m01(0), m02(0), m10(0), m11(0), m12(0), m20(0), m21(0), m22(0) {}
    CMat3(double xx, double xy, double xz, double yx, double yy, double yz, double zx, double zy,
          double zz)
        : m00(xx), m01(xy), m02(xz), m10(yx), m11(yy), m12(yz), m20(zx), m21(zy), m22(zz)
    {
    }
    CMat3(const CVect3 &r0, const CVect3 &r1, const CVect3 &r2);
    CMat3 &SetValue(double xx, double xy, double xz, double yx, double yy, double yz, double zx,
                    double zy, double zz);

    CMat3 operator+(const CMat3 &m) const;
    CMat3 operator-(const CMat3 &m) const;
    CMat3 &operator+=(const CMat3 &m);
    CMat3 &operator-=(const CMat3 &m);
    CMat3 operator*(const CMat3 &m) const;
    CMat3 &operator*=(const CMat3 &m);
    CMat3 operator|(const CMat3 &m) const;   // this * transpose(m)
    CMat3 &operator|=(const CMat3 &m);
    CMat3 operator*(double f) const;
    CMat3 &operator*=(double f);
    CMat3 &operator++();                      // adds the identity
    CVect3 operator*(const CVect3 &v) const;
    CVect3f operator*(const CVect3f &v) const;  // in single precision
};

CMat3 operator-(const CMat3 &m);
CMat3 operator*(double f, const CMat3 &m);
CMat3 operator~(const CMat3 &m);
double det(const CMat3 &m);
CMat3 inv(const CMat3 &m);
CVect3 diag(const CMat3 &m);
CMat3 diag(const CVect3 &v);

// Attitude conversions.
CQuat a2qua(double pitch, double roll, double yaw);
CQuat a2qua(const CVect3 &att);
CMat3 a2mat(const CVect3 &att);
CMat3 a2matNEDZYX(const CVect3 &att);  // (roll, pitch, yaw), north-east-down
CVect3 m2att(const CMat3 &Cnb);
CQuat m2qua(const CMat3 &Cnb);
CMat3 dv2att(CVect3 &va1, const CVect3 &va2, CVect3 &vb1, const CVect3 &vb2);

// Scalar helpers.
int sign(double val, double eps = INS_EPS);
double range(double val, double minVal, double maxVal);
double atan2Ex(double y, double x);

// ---------------------------------------------------------------------------
// Single-precision types of the yaw estimator, north-east-down.
class CVect3f
{
public:
    float x, y, z;

    CVect3f() : x(0.0f), y(0.0f), z(0.0f) {}
    explicit CVect3f(float v) : x(v), y(v), z(v) {}
    CVect3f(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    CVect3f &SetValue(const float &xx, const float &yy, const float &zz);
    CVect3f operator*(float f) const;
    CVect3f operator/(float f) const;
    CVect3f operator+(const CVect3f &v) const;
    CVect3f operator-(const CVect3f &v) const;
    CVect3f operator*(const CVect3f &v) const;  // cross product
    CVect3f &operator+=(const CVect3f &v);
    CVect3f &operator-=(const CVect3f &v);
};

float dotf(const CVect3f &v1, const CVect3f &v2);
float normf(const CVect3f &v);
CVect3f absf(const CVect3f &v);

class CMat3f
{
public:
    float m00, m01, m02, m10, m11, m12, m20, m21, m22;

    CMat3f() : m00(0), m01(0), m02(0), m10(0), m11(0), m12(0), m20(0), m21(0), m22(0) {}
    CVect3f operator*(const CVect3f &v) const;
};

class CQuatf
{
public:
    float q0, q1, q2, q3;

    CQuatf() : q0(1.0f), q1(0.0f), q2(0.0f), q3(0.0f) {}
    CQuatf(float qq0, float qq1, float qq2, float qq3) : q0(qq0), q1(qq1), q2(qq2), q3(qq3) {}
    explicit CQuatf(const CVect3f &rv);               // rotation vector
    CQuatf(const CVect3f &from, const CVect3f &to);   // shortest arc from -> to

    CQuatf operator*(const CQuatf &q) const;
    float dot(const CQuatf &q) const;
    CQuatf inversed() const;
    CVect3f dcm_z() const;
};

CQuatf normlize(const CQuatf &q);
CVect3f m2attNED(const CMat3f &Cnb);
CMat3f a2matNED(const CVect3f &att);
float getEulerYaw(const CMat3f &Cnb);
CQuatf m2quaNED(const CMat3f &Cnb);
CMat3f q2matNED(const CQuatf &q);

// ---------------------------------------------------------------------------
// Global objects, built at library load in this order: I31, O31, Ipos, qI,
// I33, O33, glv (defined with the tilt-compensation logic's other globals).
extern const CVect3 I31, O31, Ipos;
extern const CQuat qI;
extern const CMat3 I33, O33;
extern const CGLV glv;

#endif
