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
// Kalman vector (column or row, at most MMD elements) and matrix (at most
// MMD x MMD, row-major with the current column count). Sizes and indices are
// the caller's responsibility. The variadic setters take exactly as many
// values as they fill; any arithmetic argument is converted to double.

// Reports a failed dimension check: true when ok is false. Nothing else.
bool INSMathAssert(bool ok);

class CVect
{
public:
    int nRow, nClm, nElem;
    double elem[MMD];

    CVect() {}
    CVect(int row, int clm);
    CVect(int row, double f);
    CVect(int row, const double *pf);
    template <class... T>
    CVect(int row, double f, double f1, T... rest) : nRow(row), nClm(1), nElem(row)
    {
        const double v[] = {f, f1, static_cast<double>(rest)...};
        memset(elem, 0, sizeof(elem));
        fill(v, sizeof(v) / sizeof(v[0]), false);
    }
    explicit CVect(const CVect3 &v);
    CVect(const CVect3 &v1, CVect3 v2);

    CVect operator+(const CVect &v) const;
    CVect operator-(const CVect &v) const;
    CVect operator*(double f) const;
    CVect operator*(const CMat &m) const;  // row vector times matrix
    CMat operator*(const CVect &v) const;  // inner (1x1) or outer product
    CVect operator^(double f) const;       // element-wise power, column vector
    CVect &operator=(double f);
    CVect &operator=(int f) { return *this = (double)f; }
    CVect &operator=(const double *pf);
    CVect &operator+=(const CVect &v);
    CVect &operator-=(const CVect &v);
    CVect &operator*=(double f);
    double &operator()(int r) { return elem[r]; }
    const double &operator()(int r) const { return elem[r]; }
    void SetRow(int i, double f) { elem[i] = f; }
    double GetRow(int i) const { return elem[i]; }

    template <class... T>
    void Set(double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        fill(v, sizeof(v) / sizeof(v[0]), false);
    }
    // As Set, storing squares: standard deviations in, variances stored.
    template <class... T>
    void Set2(double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        fill(v, sizeof(v) / sizeof(v[0]), true);
    }

private:
    void fill(const double *v, int n, bool square);
};

CVect operator~(const CVect &v);
CVect abs(const CVect &v);
double norm(const CVect &v);

class CMat
{
public:
    int nRow, nClm, nElem;
    double elem[MMD2];

    CMat() {}
    CMat(int row, int clm);
    CMat(int row, int clm, double f);
    CMat(int row, int clm, const double *pf);

    CMat operator*(const CMat &m) const;
    CVect operator*(const CVect &v) const;
    CMat operator+(const CMat &m) const;
    CMat operator-(const CMat &m) const;
    CMat operator*(double f) const;
    CMat &operator+=(const CMat &m);
    CMat &operator-=(const CMat &m);
    CMat &operator+=(const CVect &v);  // v added to the diagonal
    CMat &operator*=(double f);
    CMat &operator++();                // adds 1 to the diagonal
    double &operator()(int r, int c) { return elem[r * nClm + c]; }
    const double &operator()(int r, int c) const { return elem[r * nClm + c]; }

    template <class... T>
    void SetRow(int i, double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        setLine(v, sizeof(v) / sizeof(v[0]), i * nClm, 1, nClm);
    }
    template <class... T>
    void SetClm(int j, double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        setLine(v, sizeof(v) / sizeof(v[0]), j, nClm, nRow);
    }
    void SetRow(int i, const CVect &v);
    void SetClm(int j, const CVect &v);
    void SetRowVect3(int i, int j, const CVect3 &v);
    void SetClmVect3(int i, int j, const CVect3 &v);
    void SetDiagVect3(int i, int j, const CVect3 &v);
    void SetMat3(int i, int j, const CMat3 &m);
    CMat3 GetMat3(int i, int j) const;
    void SubAddMat3(int i, int j, const CMat3 &m);
    CVect GetRow(int i) const;
    CVect GetClm(int j) const;
    void ZeroRow(int i);
    void ZeroClm(int j);

    // Clears the matrix (shape kept), then loads the diagonal.
    template <class... T>
    void SetDiag(double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        setDiag(v, sizeof(v) / sizeof(v[0]), false);
    }
    // As SetDiag, storing squares.
    template <class... T>
    void SetDiag2(double f, T... rest)
    {
        const double v[] = {f, static_cast<double>(rest)...};
        setDiag(v, sizeof(v) / sizeof(v[0]), true);
    }

private:
    void setLine(const double *v, int n, int start, int step, int count);
    void setDiag(const double *v, int n, bool square);
};

CMat operator~(const CMat &m);
// dst takes the shape of src and the elements within it; the rest of its
// store is left as it is (a plain assignment copies the whole store).
inline void CopyShaped(CMat &dst, const CMat &src)
{
    dst.nRow = src.nRow;
    dst.nClm = src.nClm;
    dst.nElem = src.nElem;
    memcpy(dst.elem, src.elem, sizeof(double) * (size_t)src.nElem);
}
void symmetry(CMat &m);
double norm1(CMat &m);
CVect diag(const CMat &m);
CMat diag(const CVect &v);
void RowMul(CMat &m, const CMat &m0, const CMat &m1, int r);
void RowMulT(CMat &m, const CMat &m0, const CMat &m1, int r);
CMat inv(const CMat &m);

double diffYaw(double yaw, double yaw0);
double r2dm(double r);   // radians to DDDMM.mmm
double dm2r(double dm);  // DDDMM.mmm to radians

// ---------------------------------------------------------------------------
// Singular-value decomposition of a dense row-major matrix by one-sided Jacobi
// rotations. svd() allocates the three results, which the caller releases with
// delete[]; it returns 1 on success and 255 on a null argument, a bad size or a
// failed allocation.
class SVD
{
public:
    SVD();
    ~SVD();
    SVD(const SVD &) = delete;
    SVD &operator=(const SVD &) = delete;

    void Reset();
    int svd(const double *a, double **w, double **u, double **v, int m, int n);
    // At holds m rows of length m. Its first n rows are orthogonalised in
    // place and sorted by norm: W gets the n norms in descending order, Vt the
    // n x n accumulated rotation. Then every row becomes a unit vector: rows
    // of zero norm (and rows n..m-1) become random unit vectors orthogonal to
    // the earlier rows.
    int JacobiSVD(double *At, double *W, double *Vt, int m, int n);
    void transpose(const double *src, double *dst, int rows, int cols);
    void swap(double &a, double &b);
    void swap(int &a, int &b);

private:
    enum { BUF_NORM, BUF_ROT, BUF_COPY, BUF_WORK, BUF_COUNT = 8 };
    double *buf[BUF_COUNT];
    // Random rows for the null space come from this object's own generator,
    // so the process-wide rand() sequence is left alone.
    std::minstd_rand rng;

    void release(int i);
};

// ---------------------------------------------------------------------------
// Global objects, built at library load in this order: O31, I31, Ipos, qI,
// I33, O33, glv (defined with the tilt-compensation logic's other globals).
extern const CVect3 I31, O31, Ipos;
extern const CQuat qI;
extern const CMat3 I33, O33;
extern const CGLV glv;

// ---------------------------------------------------------------------------
// The small vector, quaternion and matrix operators, inline: the filters'
// inner loops are made of them.

inline CVect3 &CVect3::SetValue(const double &xx, const double &yy, const double &zz)
{
    x = xx;
    y = yy;
    z = zz;
    return *this;
}

inline CVect3 &CVect3::operator=(double v)
{
    x = y = z = v;
    return *this;
}

inline CVect3 &CVect3::operator=(const double *p)
{
    x = p[0];
    y = p[1];
    z = p[2];
    return *this;
}

inline CVect3 CVect3::operator+(const CVect3 &v) const { return CVect3(x + v.x, y + v.y, z + v.z); }

inline CVect3 CVect3::operator-(const CVect3 &v) const { return CVect3(x - v.x, y - v.y, z - v.z); }

inline CVect3 CVect3::operator*(const CVect3 &v) const
{
    return CVect3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

inline CVect3 CVect3::operator*(double f) const { return CVect3(x * f, y * f, z * f); }

inline CVect3 CVect3::operator*(const CMat3 &m) const
{
    return CVect3(x * m.m00 + y * m.m10 + z * m.m20, x * m.m01 + y * m.m11 + z * m.m21,
                  x * m.m02 + y * m.m12 + z * m.m22);
}

inline CVect3 CVect3::operator/(double f) const { return CVect3(x / f, y / f, z / f); }

inline CVect3 CVect3::operator/(const CVect3 &v) const { return CVect3(x / v.x, y / v.y, z / v.z); }

inline CVect3 &CVect3::operator+=(const CVect3 &v)
{
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
}

inline CVect3 &CVect3::operator-=(const CVect3 &v)
{
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
}

inline CVect3 &CVect3::operator*=(double f)
{
    x *= f;
    y *= f;
    z *= f;
    return *this;
}

inline CVect3 &CVect3::operator/=(double f)
{
    x /= f;
    y /= f;
    z /= f;
    return *this;
}

inline CVect3 &CVect3::operator/=(const CVect3 &v)
{
    x /= v.x;
    y /= v.y;
    z /= v.z;
    return *this;
}

inline CVect3 operator*(double f, const CVect3 &v) { return CVect3(v.x * f, v.y * f, v.z * f); }

inline CVect3 operator-(const CVect3 &v) { return CVect3(-v.x, -v.y, -v.z); }

inline double norm(const CVect3 &v) { return sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

inline double normXY(const CVect3 &v) { return sqrt(v.x * v.x + v.y * v.y); }

inline double dot(const CVect3 &v1, const CVect3 &v2) { return v1.x * v2.x + v1.y * v2.y + v1.z * v2.z; }

inline CMat3 askew(const CVect3 &v) { return CMat3(0.0, -v.z, v.y, v.z, 0.0, -v.x, -v.y, v.x, 0.0); }

inline CQuat CQuat::operator*(const CQuat &q) const
{
    return CQuat(q0 * q.q0 - q1 * q.q1 - q2 * q.q2 - q3 * q.q3,
                 q0 * q.q1 + q1 * q.q0 + q2 * q.q3 - q3 * q.q2,
                 q0 * q.q2 + q2 * q.q0 + q3 * q.q1 - q1 * q.q3,
                 q0 * q.q3 + q3 * q.q0 + q1 * q.q2 - q2 * q.q1);
}

inline CVect3 CQuat::operator*(const CVect3 &v) const
{
    const double t0 = -q1 * v.x - q2 * v.y - q3 * v.z;
    const double t1 = q0 * v.x + q2 * v.z - q3 * v.y;
    const double t2 = q0 * v.y + q3 * v.x - q1 * v.z;
    const double t3 = q0 * v.z + q1 * v.y - q2 * v.x;
    return CVect3(-t0 * q1 + t1 * q0 - t2 * q3 + t3 * q2, -t0 * q2 + t2 * q0 - t3 * q1 + t1 * q3,
                  -t0 * q3 + t3 * q0 - t1 * q2 + t2 * q1);
}

inline CQuat operator~(const CQuat &q) { return CQuat(q.q0, -q.q1, -q.q2, -q.q3); }

inline CMat3::CMat3(const CVect3 &r0, const CVect3 &r1, const CVect3 &r2)
    : m00(r0.x), m01(r0.y), m02(r0.z), m10(r1.x), m11(r1.y), m12(r1.z), m20(r2.x), m21(r2.y), m22(r2.z)
{
}

inline CMat3 &CMat3::SetValue(double xx, double xy, double xz, double yx, double yy, double yz, double zx,
                       double zy, double zz)
{
    return *this = CMat3(xx, xy, xz, yx, yy, yz, zx, zy, zz);
}

inline CMat3 CMat3::operator+(const CMat3 &m) const
{
    return CMat3(m00 + m.m00, m01 + m.m01, m02 + m.m02, m10 + m.m10, m11 + m.m11, m12 + m.m12,
                 m20 + m.m20, m21 + m.m21, m22 + m.m22);
}

inline CMat3 CMat3::operator-(const CMat3 &m) const
{
    return CMat3(m00 - m.m00, m01 - m.m01, m02 - m.m02, m10 - m.m10, m11 - m.m11, m12 - m.m12,
                 m20 - m.m20, m21 - m.m21, m22 - m.m22);
}

inline CMat3 &CMat3::operator+=(const CMat3 &m) { return *this = *this + m; }

inline CMat3 &CMat3::operator-=(const CMat3 &m) { return *this = *this - m; }

inline CMat3 CMat3::operator*(const CMat3 &m) const
{
    return CMat3(m00 * m.m00 + m01 * m.m10 + m02 * m.m20, m00 * m.m01 + m01 * m.m11 + m02 * m.m21,
                 m00 * m.m02 + m01 * m.m12 + m02 * m.m22,
                 m10 * m.m00 + m11 * m.m10 + m12 * m.m20, m10 * m.m01 + m11 * m.m11 + m12 * m.m21,
                 m10 * m.m02 + m11 * m.m12 + m12 * m.m22,
                 m20 * m.m00 + m21 * m.m10 + m22 * m.m20, m20 * m.m01 + m21 * m.m11 + m22 * m.m21,
                 m20 * m.m02 + m21 * m.m12 + m22 * m.m22);
}

inline CMat3 &CMat3::operator*=(const CMat3 &m) { return *this = *this * m; }

inline CMat3 CMat3::operator|(const CMat3 &m) const
{
    return CMat3(m00 * m.m00 + m01 * m.m01 + m02 * m.m02, m00 * m.m10 + m01 * m.m11 + m02 * m.m12,
                 m00 * m.m20 + m01 * m.m21 + m02 * m.m22,
                 m10 * m.m00 + m11 * m.m01 + m12 * m.m02, m10 * m.m10 + m11 * m.m11 + m12 * m.m12,
                 m10 * m.m20 + m11 * m.m21 + m12 * m.m22,
                 m20 * m.m00 + m21 * m.m01 + m22 * m.m02, m20 * m.m10 + m21 * m.m11 + m22 * m.m12,
                 m20 * m.m20 + m21 * m.m21 + m22 * m.m22);
}

inline CMat3 &CMat3::operator|=(const CMat3 &m) { return *this = *this | m; }

inline CMat3 CMat3::operator*(double f) const
{
    return CMat3(m00 * f, m01 * f, m02 * f, m10 * f, m11 * f, m12 * f, m20 * f, m21 * f, m22 * f);
}

inline CMat3 &CMat3::operator*=(double f) { return *this = *this * f; }

inline CMat3 &CMat3::operator++()
{
    m00 += 1.0;
    m11 += 1.0;
    m22 += 1.0;
    return *this;
}

inline CVect3 CMat3::operator*(const CVect3 &v) const
{
    return CVect3(m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z,
                  m20 * v.x + m21 * v.y + m22 * v.z);
}

inline CMat3 operator-(const CMat3 &m)
{
    return CMat3(-m.m00, -m.m01, -m.m02, -m.m10, -m.m11, -m.m12, -m.m20, -m.m21, -m.m22);
}

inline CMat3 operator*(double f, const CMat3 &m) { return m * f; }

inline CMat3 operator~(const CMat3 &m)
{
    return CMat3(m.m00, m.m10, m.m20, m.m01, m.m11, m.m21, m.m02, m.m12, m.m22);
}

inline double det(const CMat3 &m)
{
    return m.m00 * (m.m11 * m.m22 - m.m12 * m.m21) - m.m01 * (m.m10 * m.m22 - m.m12 * m.m20) +
           m.m02 * (m.m10 * m.m21 - m.m11 * m.m20);
}

inline CVect3 diag(const CMat3 &m) { return CVect3(m.m00, m.m11, m.m22); }

inline CMat3 diag(const CVect3 &v) { return CMat3(v.x, 0, 0, 0, v.y, 0, 0, 0, v.z); }

inline void CMat::SetRowVect3(int i, int j, const CVect3 &v)
{
    double *p = &elem[i * nClm + j];
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

inline void CMat::SetClmVect3(int i, int j, const CVect3 &v)
{
    double *p = &elem[i * nClm + j];
    p[0] = v.x;
    p[nClm] = v.y;
    p[2 * nClm] = v.z;
}

inline void CMat::SetDiagVect3(int i, int j, const CVect3 &v)
{
    double *p = &elem[i * nClm + j];
    p[0] = v.x;
    p[nClm + 1] = v.y;
    p[2 * nClm + 2] = v.z;
}

inline void CMat::SetMat3(int i, int j, const CMat3 &m)
{
    double *p = &elem[i * nClm + j];
    p[0] = m.m00, p[1] = m.m01, p[2] = m.m02;
    p += nClm;
    p[0] = m.m10, p[1] = m.m11, p[2] = m.m12;
    p += nClm;
    p[0] = m.m20, p[1] = m.m21, p[2] = m.m22;
}

inline CMat3 CMat::GetMat3(int i, int j) const
{
    const double *p0 = &elem[i * nClm + j], *p1 = p0 + nClm, *p2 = p1 + nClm;
    return CMat3(p0[0], p0[1], p0[2], p1[0], p1[1], p1[2], p2[0], p2[1], p2[2]);
}

inline void CMat::SubAddMat3(int i, int j, const CMat3 &m)
{
    double *p = &elem[i * nClm + j];
    p[0] += m.m00, p[1] += m.m01, p[2] += m.m02;
    p += nClm;
    p[0] += m.m10, p[1] += m.m11, p[2] += m.m12;
    p += nClm;
    p[0] += m.m20, p[1] += m.m21, p[2] += m.m22;
}

#endif
