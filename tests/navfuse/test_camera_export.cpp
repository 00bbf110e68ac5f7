// Camera pixels in the output record, against a pinhole computed with Eigen.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <Eigen/Dense>

#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {

// The comma initialiser fills a matrix row by row, so the elements are listed in that order.
Eigen::Matrix3d E(const CMat3 &m)
{
    Eigen::Matrix3d r;
    r << m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22;
    return r;
}
Eigen::Vector3d E(const CVect3 &v) { return Eigen::Vector3d(v.x, v.y, v.z); }

void inject(const CVect3 &att)
{
    ResetSINSLogic = 0;
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = ROD;
    const CVect3 pos(0.5, 2.0, 50.0);
    ins.Init(att, O31, pos);
    ins.Cn2b = ~ins.Cb2n;  // as after the first strapdown step
    kf.Init(ins);
    ins.lvr = CVect3(0.01, 0.02, 0.1);
    ins.lvrPole = CVect3(0.0, 0.0, -1.8);
    // lever() runs before posL is read as the GNSS position, so that the fix agrees with the
    // injected state and its lever arm.
    ins.lever(ins.lvr);
    kf.posGNSS = ins.posL;
    kf.gnssFlag = 4;
    kf.Pk(2, 2) = pow(0.3 * glv.deg, 2);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.AttAtGNSS = att;
    // No test selects 99, so the first DataExport after inject() has to switch cameras.
    mainloop.CameraInUse = 99;
    InsRtkErrorState = 0;
}

// The camera-frame coordinates of a navigation point T (lat, lon rad, h),
// written out with Eigen.
Eigen::Vector3d cameraFrame(const CVect3 &T, const double *ex)
{
    // ex[0..2] are the camera's attitude angles in the body frame and ex[3..5] its position there.
    // kf.posGNSS is the antenna, so the arm to the camera is its position minus ins.lvr. Mpv
    // scales metres east, north and up to latitude, longitude and height.
    const Eigen::Matrix3d Mpv = E(ins.Mpv), Cbn = E(ins.Cb2n);
    const Eigen::Matrix3d Rc = E(a2mat(CVect3(ex[0], ex[1], ex[2])));
    const Eigen::Vector3d Pc = E(kf.posGNSS) + Mpv * Cbn * (Eigen::Vector3d(ex[3], ex[4], ex[5]) -
                                                             E(ins.lvr));
    // The inverse of Mpv brings the difference back to metres; the transposes then turn it from
    // navigation to body and from body to camera axes.
    const Eigen::Vector3d e = Mpv.inverse() * (E(T) - Pc);
    return Rc.transpose() * Cbn.transpose() * e;
}

// Pinhole pixel of a body-frame point.
void bodyPixel(const Eigen::Vector3d &q, const double *in, const double *ex, int &u, int &v)
{
    const Eigen::Matrix3d Rc = E(a2mat(CVect3(ex[0], ex[1], ex[2])));
    const Eigen::Vector3d p = Rc.transpose() * (q - Eigen::Vector3d(ex[3], ex[4], ex[5]));
    // Adding 0.5 before the cast rounds positive pixels to the nearest integer. The depth keeps
    // its sign here, unlike in the target formulas of the tests.
    u = (int)(p.x() * in[0] / p.z() + in[2] + 0.5);
    v = (int)(p.y() * in[1] / p.z() + in[3] + 0.5);
}

}  // namespace

TEST(CameraExport, BottomCameraDirectForm)
{
    inject(CVect3(0.05, -0.03, 0.6));
    VISUAL_MEASUREMENT vis;
    memset(&vis, 0, sizeof vis);
    vis.CameraSelect = 0;
    vis.VisualDataValid = 1;
    // A target 0.3 m east and 0.2 m north of the tip, on the ground.
    const CVect3 tip = kf.posGNSS + ins.Mpv * (ins.Cb2n * (ins.lvrPole - ins.lvr));
    const CVect3 T = tip + ins.Mpv * CVect3(0.3, 0.2, 0.0);
    vis.TargetPos[0] = T.x / glv.deg;
    vis.TargetPos[1] = T.y / glv.deg;
    vis.TargetPos[2] = T.z;
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    ASSERT_EQ(out.bvalid, 1);
    EXPECT_EQ(out.bVisualValid, 1);
    EXPECT_EQ(mainloop.CameraInUse, 0);

    const double *in = CameraB_Intrinsic_Config, *ex = CameraB_Extrinsic_Config;
    // The target is rebuilt from the exported degrees, so that both sides start from the same
    // rounded values.
    const Eigen::Vector3d p = cameraFrame(CVect3(vis.TargetPos[0] * glv.deg,
                                                 vis.TargetPos[1] * glv.deg, T.z),
                                          ex);
    ASSERT_GT(fabs(p.z()), 0.001);
    // The depth is absolute in the divisor but signed beside the principal point. With focal
    // length 500, centre 300 and x = 0.1, a depth of 1 gives 350, while a depth of -1 gives 50 -
    // 300 = -250.
    int u = (int)((in[0] * p.x() + in[2] * p.z()) / fabs(p.z()) + 0.5);
    int v = (int)((in[1] * p.y() + in[3] * p.z()) / fabs(p.z()) + 0.5);
    int ur, vr;
    bodyPixel(E(ins.lvrPole), in, ex, ur, vr);
    // The target moves by the error of the rod tip's own projection. If the tip computes to 190
    // and is configured at 184, the target shifts by -6. Both pixels are rounded before the
    // subtraction, so the order matters for an exact match.
    u -= ur - RodPoint_Pixel_uv_Config[0];
    v -= vr - RodPoint_Pixel_uv_Config[1];
    EXPECT_EQ(out.TargetPoint_Pixel_u, u);
    EXPECT_EQ(out.TargetPoint_Pixel_v, v);
    EXPECT_EQ(out.RodPoint_Pixel_u, 184);
    EXPECT_EQ(out.Laser_Pixel_v, 572);
    // The target has the tip's height, so the distance is the horizontal offset alone, about 0.361
    // m.
    EXPECT_NEAR(out.DiffPosDistance, sqrt(0.3 * 0.3 + 0.2 * 0.2), 1e-6);
}

TEST(CameraExport, SideCameraMirroredFormBehindTheCamera)
{
    inject(CVect3(0.0, 0.0, 0.0));
    VISUAL_MEASUREMENT vis;
    memset(&vis, 0, sizeof vis);
    vis.CameraSelect = 1;
    vis.VisualDataValid = 1;
    const double *in = CameraS_Intrinsic_Config, *ex = CameraS_Extrinsic_Config;
    // Find a target behind the side camera (negative depth) with x < 0.
    const Eigen::Matrix3d Rc = E(a2mat(CVect3(ex[0], ex[1], ex[2])));
    // Chosen in camera axes and turned into the body frame: 0.4 m to the negative x side, 0.3 m
    // along y and 2 m behind.
    const Eigen::Vector3d camBody = Rc * Eigen::Vector3d(-0.4, 0.3, -2.0);  // camera to target
    const CVect3 Pc = kf.posGNSS + ins.Mpv * (ins.Cb2n * (CVect3(ex[3], ex[4], ex[5]) - ins.lvr));
    const CVect3 T = Pc + ins.Mpv * (ins.Cb2n * CVect3(camBody.x(), camBody.y(), camBody.z()));
    vis.TargetPos[0] = T.x / glv.deg;
    vis.TargetPos[1] = T.y / glv.deg;
    vis.TargetPos[2] = T.z;
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    EXPECT_EQ(out.bVisualValid, 1);
    const Eigen::Vector3d p = cameraFrame(CVect3(vis.TargetPos[0] * glv.deg,
                                                 vis.TargetPos[1] * glv.deg, T.z),
                                          ex);
    // The mirrored form below holds only for this case, so the signs are checked before it is
    // used.
    ASSERT_LT(p.z(), -0.001);
    ASSERT_LT(p.x(), 0.0);
    const int W = Side_Pixel_Size_Config[0], H = Side_Pixel_Size_Config[1];
    // Absolute values give a ratio of 0.4 / 2 = 0.2. With focal length 500 and centre 300 that is
    // 400, and for negative x it is mirrored in the image width: a width of 640 gives 240. The row
    // has the image height added.
    const int u1 = (int)(in[0] * fabs(p.x()) / fabs(p.z()) + in[2] + 0.5);
    int u = W - u1;
    int v = (int)(in[1] * fabs(p.y()) / fabs(p.z()) + in[3] + 0.5) + H;
    int ur, vr;
    // The side camera is corrected by the laser point instead of the rod tip. Its computed pixel
    // comes from mainloop itself, so this part of the expectation is not independent of the code
    // under test.
    mainloop.GetLaser_Pixel_Calculate(ur, vr);
    u -= ur - Laser_Pixel_uv_Config[0];
    v -= vr - Laser_Pixel_uv_Config[1];
    EXPECT_EQ(out.TargetPoint_Pixel_u, u);
    EXPECT_EQ(out.TargetPoint_Pixel_v, v);
}

TEST(CameraExport, SelectorThreeAndZeroDepth)
{
    inject(CVect3(0.02, 0.01, 0.2));
    VISUAL_MEASUREMENT vis;
    memset(&vis, 0, sizeof vis);
    vis.CameraSelect = 0;
    vis.VisualDataValid = 0;
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    // Even without valid visual data this call selects the bottom camera, which loads the CameraK
    // compared below.
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    EXPECT_EQ(out.bVisualValid, 0);
    const double fx = mainloop.CameraK.m00;
    vis.CameraSelect = 3;
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    EXPECT_EQ(mainloop.CameraInUse, 3);
    EXPECT_EQ(mainloop.CameraK.m00, fx);  // the bottom camera stays in force

    // A target in the camera's image plane: no pixel.
    vis.CameraSelect = 0;
    vis.VisualDataValid = 1;
    // Selector 0 is exported once more to leave selector 3 before the target is placed.
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    const double *ex = CameraB_Extrinsic_Config;
    const Eigen::Matrix3d Rc = E(a2mat(CVect3(ex[0], ex[1], ex[2])));
    // One metre along the camera's x axis has zero depth. The trip through degrees may leave a
    // tiny remainder instead of an exact zero.
    const Eigen::Vector3d side = Rc * Eigen::Vector3d(1.0, 0.0, 0.0);
    const CVect3 Pc = kf.posGNSS + ins.Mpv * (ins.Cb2n * (CVect3(ex[3], ex[4], ex[5]) - ins.lvr));
    const CVect3 T = Pc + ins.Mpv * (ins.Cb2n * CVect3(side.x(), side.y(), side.z()));
    vis.TargetPos[0] = T.x / glv.deg;
    vis.TargetPos[1] = T.y / glv.deg;
    vis.TargetPos[2] = T.z;
    // Clearing the record makes sure the zeros checked below are not left over from the previous
    // export.
    memset(&out, 0, sizeof out);
    mainloop.DataExport(out, ins, ins_sub, kf, &vis);
    EXPECT_EQ(out.bVisualValid, 0);
    EXPECT_EQ(out.TargetPoint_Pixel_u, 0);
    EXPECT_EQ(out.TargetPoint_Pixel_v, 0);
}
