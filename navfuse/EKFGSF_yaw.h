// Yaw-estimator bank: five yaw hypotheses, each an attitude filter levelled by
// the accelerometer and a three-state Kalman filter over north velocity, east
// velocity and yaw, weighted by the likelihood of their GNSS velocity
// innovations. Single precision; navigation north-east-down, body
// forward-right-down.
#ifndef NAVFUSE_EKFGSF_YAW_H
#define NAVFUSE_EKFGSF_YAW_H

#include "INSMath.h"

struct YawEkfState {
    CVect3f X;  // north velocity, east velocity (m/s), yaw (rad)
    CMat3f P;
    float nis;      // normalised innovation squared of the last update
    float detSInv;  // inverse determinant of the last innovation covariance
    float innov[2];
};

struct AhrsState {
    CQuatf q;  // body to north-east-down
    CVect3f gyroBias;
};

float sq(float x);
float wrap_pi(float x);

class EKFGSF_yaw
{
public:
    float gyroNoise, accelNoise, tiltGain, gyroBiasGain;
    YawEkfState models[5];
    AhrsState ahrs[5];
    float centripetalSpeed;
    bool tiltAligned;
    CVect3f filteredAccel;
    bool active;
    float weights[5];
    float yawEst;
    float yawVarEst;

    EKFGSF_yaw();
    void init();
    void reset();
    void predict(const CVect3f &delAng, const CVect3f &delVel, float dt, bool inAir);
    void fuseVelocity(const float *vel, float velAccuracy, bool force);
    bool isActive() const { return active; }
    float getYaw() const { return yawEst; }
    float getYawVar() const { return yawVarEst; }

    void initialiseEKFGSF(const float *vel, float velAccuracy);
    void ahrsPredict(int i, const CVect3f &delAng, float dt);
    void ahrsAlignTilt(const CVect3f &delVel);
    void ahrsAlignYaw();
    void predictEKF(int i, const CVect3f &delAng, const CVect3f &delVel, float dt, bool inAir);
    void updateEKF(int i, const float *vel, float velAccuracy);
    float gaussianDensity(int i) const;
    float ahrsCalcAccelGain() const;
};

// Covariance of (vn, ve, yaw) after one step with the velocity increment
// (dvx, dvy) in the yaw frame and the yaw increment daz; upper triangle only.
CMat3f YawEstPredictCovariance(const CVect3f &X, const CMat3f &P, const float *dvxy,
                               float dvelVar, float daz, float dangVar);
// Update with the two velocity states observed with variance r each. Every
// output is written only where the caller gives a place for it.
void YawEstComputeMeasurementUpdate(const CMat3f &P, float r, float eps, float *SInv,
                                    float *detSInv, float *K, CMat3f *Pnew);

extern EKFGSF_yaw ekfgsf;

#endif
