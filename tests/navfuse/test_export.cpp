// The shared library as the program loads it: exactly the flat interface is
// exported, the program's two symbols are imports, and the restart flag is
// one variable for program and library although the program holds its own
// copy of it (a copy relocation, since this executable is not position
// independent).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "DR_IF.h"

namespace {

std::set<std::string> run(const std::string &cmd)
{
    std::set<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        lines.insert(s);
    }
    pclose(p);
    return lines;
}

}  // namespace

TEST(Export, ExactlyTheFlatInterface)
{
    const std::set<std::string> want = {
        "T SINSMain", "T InsRtk_Reset", "T INSRTKConfigure", "T RTKConfigforINSRTK",
        "T CenteringRodConfigure", "T LogCenteringRodLength", "T LeverArmConfigure",
        "T LeverArmLaserConfigure", "T LogLeverArm", "T ConfigInstallAngle", "T GetInstallAngle",
        "T INSRTKInitFast", "T INSRTKInitFast_Laser", "T INSRTKFreeAlignment",
        "T GetInitFastConfig", "T GetInitFast_LaserConfig", "T GetFreeAlignmentConfig",
        "T SPAttitudeTHConfigure", "T SPAttitudeTH_LaserConfigure", "T ShakeRotationTHConfigure",
        "T GetShakeRotationTHConfigure", "T Pole_XYConfig", "T GetPole_XYforSave",
        "T MisAngle_XYConfig", "T GetMisAngle_XYforSave", "T ConfigMisAngle_Est",
        "T GetMisAngle_EstConfig", "T GetDRRevision", "T SetINSRTK_LaserModel",
        "T ConfigLaserMisAngle", "T LogLaserMisAngleConfig", "T GetLaserMisAngleforSave",
        "T ConfigLaserMisAngleEst", "T GetLaserMisAngleEstConfig", "T ConfigMisAngleEst_MeasPoint",
        "T SetMeasPointforDebug", "T ConfigRodPoint_Pixel", "T GetRodPoint_Pixel",
        "T ConfigLaser_Pixel", "T GetLaser_Pixel", "T ConfigCameraB_InExtrinsic",
        "T LogCameraB_InExtrinsicConfig", "T ConfigCameraS_InExtrinsic",
        "T LogCameraS_InExtrinsicConfig", "T GetGNSSAPCPosition", "B ResetSINSLogic",
    };
    ASSERT_EQ(want.size(), 46u);
    const std::string lib = NAVFUSE_LIBRARY_FILE;
    // Names reserved to the implementation (a sanitizer build adds its own)
    // are left out.
    std::string keep = "$3 !~ /^__/";
#ifdef NAVFUSE_FUNCTION_TYPEINFO_EXPORTED
    // clang's function-type check emits the type information of function
    // types, and their names, as weak objects, which the library then exports.
    keep += " && !($2 == \"V\" && $3 ~ /^_ZT[IS]F/)";
#endif
    const std::set<std::string> got =
        run("nm -D --defined-only '" + lib + "' | awk '" + keep + " {print $2, $3}'");
    EXPECT_EQ(got, want);
    const std::set<std::string> undef = run("nm -D --undefined-only '" + lib + "' | awk '{print $2}'");
    EXPECT_EQ(undef.count("InsRTK_printf"), 1u);
    EXPECT_EQ(undef.count("INSRTK_DebugOut"), 1u);
}

TEST(Export, RestartFlagIsSharedThroughTheCopy)
{
    // The premise: this program holds the copy the library must write to.
    const std::set<std::string> relocs =
        run("readelf -rW /proc/" + std::to_string(getpid()) + "/exe | awk '/ResetSINSLogic/{print $3}'");
    ASSERT_EQ(relocs.count("R_X86_64_COPY") + relocs.count("R_ARM_COPY"), 1u);

    EXPECT_EQ(ResetSINSLogic, 0);
    InsRtk_Reset();
    EXPECT_EQ(ResetSINSLogic, 1);
    ResetSINSLogic = 0;

    // A first call right after loading, without any configuration call.
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    memset(&out, 0x5a, sizeof out);
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    EXPECT_EQ(SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0), &out);
    EXPECT_EQ(out.SINSState, 0);
    EXPECT_EQ(ResetSINSLogic, 0);
}
