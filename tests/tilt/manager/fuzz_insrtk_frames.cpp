// Queued INS records of any length and content: the frame check and both
// conversions must never read outside the record.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tilt/insrtk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > INSRTK_BUFFLEN)
        size = INSRTK_BUFFLEN;
    std::vector<uint8_t> rec(data, data + size); // exactly the bytes received
    (void)InsrtkFrameCheck(rec.data(), (int)size);
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    memset(&imu, 0, sizeof(imu));
    memset(&gnss, 0, sizeof(gnss));
    MSG2InsrtkImu(rec.data(), (int)size, &imu, 0, 0, 0, 0);
    MSG2InsrtkGnss(rec.data(), (int)size, &gnss);
    uint8_t out[INSRTK_BUFFLEN + 16];
    (void)InsrtkRawImuRecord(rec.data(), (int)size, 1, 1, 0, 1, 2, out);
    return 0;
}
