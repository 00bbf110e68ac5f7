/*
 * Stands in for the fusion library at link time and keeps its data in the global stub.
 * Configuration calls and SINSMain() append an entry to stub.calls, so one list shows the order
 * across functions. The getters leave no entry and, apart from a few fixed zeros, answer from
 * fields that a test sets beforehand. SINSMain() also copies its inputs and hands out the scripted
 * results first in, first out.
 */
#include "stub_navfuse.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

StubNavfuse stub;

std::vector<std::string> StubNavfuse::texts() const
{
    std::vector<std::string> v;
    for (const auto &c : calls)
        v.push_back(c.text);
    return v;
}

// The pointers refer to elements of calls, so they hold only until the next recorded call or
// clear().
std::vector<const StubCall *> StubNavfuse::sins() const
{
    std::vector<const StubCall *> v;
    // Only SINSMain() sets a type; entries made by rec() keep the default 0.
    for (const auto &c : calls)
        if (c.type != 0)
            v.push_back(&c);
    return v;
}

// The format attribute lets the compiler check the arguments against the format string at each
// call.
static void rec(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void rec(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut off, not written past the buffer.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    StubCall c;
    c.text = buf;
    stub.calls.push_back(c);
}

// imu and gnss are copied, so a test can inspect them after the caller has reused its buffers;
// both must be non-null. For visual and magn only null or not is noted.
NAVI_STATE_OUT *SINSMain(NAVI_STATE_OUT *out, IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss,
                         VISUAL_MEASUREMENT *visual, MAGN_MEASUREMENT *magn, char type, char fake)
{
    StubCall c;
    char buf[64];
    snprintf(buf, sizeof(buf), "SINSMain(%c,%d,%s,%s)", type, fake, visual ? "visual" : "null",
             magn ? "magn" : "null");
    c.text = buf;
    c.type = type;
    c.imu = *imu;
    c.gnss = *gnss;
    stub.calls.push_back(c);
    // Each call uses up one scripted result. With an empty script the caller gets an all-zero
    // state, not the previous one.
    if (!stub.script.empty()) {
        *out = stub.script.front();
        stub.script.pop_front();
    } else {
        memset(out, 0, sizeof(*out));
    }
    return out;
}

void INSRTKConfigure(INSRTKCONFIGINFO *i)
{
    // %g keeps six significant digits, so a bias of 0.123456789 is recorded as 0.123457 and
    // expected texts must be rounded the same way.
    rec("INSRTKConfigure(n=%#x,part=%d,imu=%d,gnss=%d,survey=%d,%s,%s,%s,%s,bias=%g,%g,%g/%g,%g,%g)",
        i->nConfig, (int)i->PartNumber, (int)i->ImuModel, (int)i->GnssModel, (int)i->SurveyModel,
        i->GyroAxialDirection, i->AccAxialDirection, i->GyroDataUint, i->AccDataUint,
        i->InitINSRTKBias[0][0], i->InitINSRTKBias[0][1], i->InitINSRTKBias[0][2],
        i->InitINSRTKBias[1][0], i->InitINSRTKBias[1][1], i->InitINSRTKBias[1][2]);
}

void RTKConfigforINSRTK(RTKFREQUENCY f, RTK_DYNAMICS d)
{
    rec("RTKConfigforINSRTK(%d,%d)", (int)f, (int)d);
}

void CenteringRodConfigure(int mm)
{
    rec("CenteringRodConfigure(%d)", mm);
}

void INSRTKInitFast(uint8_t on)
{
    rec("INSRTKInitFast(%d)", on);
}

void INSRTKInitFast_Laser(uint8_t on)
{
    rec("INSRTKInitFast_Laser(%d)", on);
}

void INSRTKFreeAlignment(uint8_t on)
{
    rec("INSRTKFreeAlignment(%d)", on);
}

void SPAttitudeTHConfigure(double h, double a)
{
    rec("SPAttitudeTHConfigure(%g,%g)", h, a);
}

void SPAttitudeTH_LaserConfigure(double h, double a)
{
    rec("SPAttitudeTH_LaserConfigure(%g,%g)", h, a);
}

void ShakeRotationTHConfigure(uint8_t s, uint8_t r, uint8_t w)
{
    rec("ShakeRotationTHConfigure(%d,%d,%d)", s, r, w);
}

void Pole_XYConfig(uint8_t on, double x, double y)
{
    rec("Pole_XYConfig(%d,%g,%g)", on, x, y);
}

void SetINSRTK_LaserModel(SURVEYMODEL m)
{
    rec("SetINSRTK_LaserModel(%d)", (int)m);
}

void GetFreeAlignmentConfig(uint8_t *on)
{
    *on = 0;
}

void GetInitFastConfig(uint8_t *on, double *h, double *a)
{
    *on = stub.fast;
    *h = *a = 0;
}

void InsRtk_Reset(void)
{
    rec("InsRtk_Reset()");
}

void LogCenteringRodLength(int *mm)
{
    *mm = stub.rod_mm;
}

void GetPole_XYforSave(uint8_t *valid, double *x, double *y)
{
    *valid = stub.pole_valid;
    *x = stub.pole_x;
    *y = stub.pole_y;
}

void ConfigMisAngleEst_MeasPoint(double *p)
{
    rec("ConfigMisAngleEst_MeasPoint(%g,%g,%g)", p[0], p[1], p[2]);
}

void ConfigLaserMisAngleEst(uint8_t on)
{
    rec("ConfigLaserMisAngleEst(%d)", on);
}

void ConfigLaserMisAngle(double *deg)
{
    rec("ConfigLaserMisAngle(%g,%g)", deg[0], deg[1]);
}

void GetLaserMisAngleforSave(uint8_t *valid, double *deg)
{
    *valid = stub.angles_valid;
    deg[0] = stub.angles[0];
    deg[1] = stub.angles[1];
}

void GetLaserMisAngleEstConfig(uint8_t *on)
{
    *on = stub.est_on;
}
