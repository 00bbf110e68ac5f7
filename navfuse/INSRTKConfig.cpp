// Configuration globals of the tilt-compensation logic and the lever-arm
// setters.
#include "INSRTKConfig.h"

#include "navfuse_export.h"

INSRTKCONFIGINFO INSRTKConfigInfo = {
    0, {{0, 0, 0}, {0, 0, 0}}, CUSTOMER_HARLO, SMI230, Zelna, ROD, "RFU", "RFU", "DEG", "G"};

uint8_t bFreeAlignment = 0;
uint8_t bInitFast = 1;

uint8_t bMisAngle_XYConfig = 0;
double MisAngleX_Config = 0.0, MisAngleY_Config = 0.0;
uint8_t bPole_XYConfig = 0;
double PoleX_Config = 0.0, PoleY_Config = 0.0;

double CenteringRodLength = 1.8;

CVect3 LeverArm_GNSS, LeverArm_ARP, LeverArm_Laser;
CVect3 t_b;

// Stores mm (each component strictly between -500 and 500) as metres plus
// the IMU offset; false, with the lever arm unchanged, otherwise.
static bool storeLeverArm(CVect3 *arm, const int *mm)
{
    if (!mm)
        return false;
    for (int i = 0; i < 3; i++)
        if (mm[i] <= -500 || mm[i] >= 500)
            return false;
    arm->SetValue(mm[0] / 1000.0 + t_b.x, mm[1] / 1000.0 + t_b.y, mm[2] / 1000.0 + t_b.z);
    return true;
}

NAVFUSE_API void LeverArmConfigure(int *gnss_mm, int *arp_mm)
{
    if (!storeLeverArm(&LeverArm_GNSS, gnss_mm) && INSRTK_DebugOut)
        InsRTK_printf("##LeverArm_GNSS Configure Err!!\r\n");
    if (!storeLeverArm(&LeverArm_ARP, arp_mm) && INSRTK_DebugOut)
        InsRTK_printf("##LeverArm_ARP Configure Err!!\r\n");
}

NAVFUSE_API void LeverArmLaserConfigure(int *laser_mm)
{
    if (!storeLeverArm(&LeverArm_Laser, laser_mm) && INSRTK_DebugOut)
        InsRTK_printf("##LeverArm_Laser Configure Err!!\r\n");
}
