// The small tilt files under /app: attitude thresholds and the smoothed sensor
// biases; the rod-tip offset in force and the free-alignment switch.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_clock.h"
#include "tilt/insrtk.h"

// Keeps the rod-tip offset in memory and moves attitude thresholds and sensor biases between files
// and the INS settings. The threshold file holds two raw doubles, while each bias file holds one
// text line with a key in front. Valid INS results periodically refresh the bias files and the
// matching start values in ConfigInfo together.
static double INSRTK_poleX, INSRTK_poleY;

void set_insrtk_poleXY(double x, double y)
{
    INSRTK_poleX = x;
    INSRTK_poleY = y;
}

// Either pointer may be null when only one coordinate is wanted.
void Get_insrtk_poleXY(double *x, double *y)
{
    if (x)
        *x = INSRTK_poleX;
    if (y)
        *y = INSRTK_poleY;
}

int SetSPAttitudeTHConfigureByFile(void)
{
    if (access(SPATH_FILE, F_OK) != 0)
        return -1;
    chmod(SPATH_FILE, 0666);
    plat_sleep_ms(10);
    int fd = open(SPATH_FILE, O_RDWR | O_CREAT, 0666);
    if (fd < 0)
        return -1;
    double th[2] = {0, 0};
    ssize_t n = read(fd, th, sizeof(th));
    close(fd);
    if (n != (ssize_t)sizeof(th))
        return -1;
    // Both values must lie strictly between 0 and 5.1: 1.3 and 1.5 pass, 5.1 does not.
    // Not-a-number fails the comparisons too.
    if (th[0] > 0 && th[0] < 5.1 && th[1] > 0 && th[1] < 5.1) {
        SPAttitudeTHConfigure(th[0], th[1]);
        return 0;
    }
    return -1;
}

void SetInsrtkFreeAligmentSw(int sw)
{
    if (sw) {
        INSRTKFreeAlignment(1);
        SPAttitudeTHConfigure(2.8, 1.8);
        SPAttitudeTH_LaserConfigure(2.8, 1.8);
        return;
    }
    // A missing, short or out-of-range file gives -1, and the fixed pair 1.3 and 1.5 is used
    // instead.
    if (SetSPAttitudeTHConfigureByFile() == -1) {
        SPAttitudeTHConfigure(1.3, 1.5);
        SPAttitudeTH_LaserConfigure(1.3, 1.5);
    }
}

// Up to 127 bytes of a small text file, terminated; -1 when it cannot be opened.
static int read_text(const char *path, char *buf, size_t size, const char *what)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(what);
        return -1;
    }
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    // An empty file or a failed read becomes an empty string with result 0, so the caller's sscanf
    // finds no match.
    buf[n > 0 ? n : 0] = '\0';
    return 0;
}

double GetSmoothedGyroBiasByConfig(void)
{
    char buf[129];
    double g = 0;
    if (read_text(GYRO_BIAS_FILE, buf, sizeof(buf), "GetSmoothedGyroBiasConfig\r\n") == 0 &&
        sscanf(buf, "SmoothedGyroBias:%lf", &g) != 1)
        g = 0;
    return g;
}

void GetSmoothedAccBiasByConfig(double *acc)
{
    char buf[129];
    double a[2];
    if (acc == NULL)
        return;
    // Parsed into a local pair first: if either number is missing, the caller's values stay as
    // they were.
    if (read_text(ACC_BIAS_FILE, buf, sizeof(buf), "GetSmoothedAccBiasByConfig\r\n") == 0 &&
        sscanf(buf, "SmoothedAccBias:%lf,%lf", &a[0], &a[1]) == 2) {
        acc[0] = a[0];
        acc[1] = a[1];
    }
}

static void write_text(const char *path, const char *text)
{
    // Truncating keeps the tail of a longer old line from surviving behind a shorter new one.
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return;
    if (write(fd, text, strlen(text)) < 0)
        printf("%s write err:%d\r\n", path, errno);
    close(fd);
    sync();
}

void SetSmoothedGyroBiasToConfig(double gyro)
{
    char line[64];
    // The key must match the one in GetSmoothedGyroBiasByConfig. %lf keeps six decimals, so
    // 0.0000004 is stored as 0.000000.
    snprintf(line, sizeof(line), "SmoothedGyroBias:%lf\r\n", gyro);
    write_text(GYRO_BIAS_FILE, line);
}

void SetSmoothedAccBiasToConfig(const double *acc)
{
    char line[96];
    if (acc == NULL)
        return;
    snprintf(line, sizeof(line), "SmoothedAccBias:%lf,%lf\r\n", acc[0], acc[1]);
    write_text(ACC_BIAS_FILE, line);
}

void RefreshSmoothedGyroBiasToConfig(const NAVI_STATE_OUT *out)
{
    static int count;
    if (out == NULL || !out->bIMUBiasValid)
        return;
    if (count == 0) {
        SetSmoothedGyroBiasToConfig(out->SmoothedGyroBias[2]);
        SetSmoothedAccBiasToConfig(out->SmoothedAccBias);
        ConfigInfo.InitINSRTKBias[0][2] = out->SmoothedGyroBias[2];
        ConfigInfo.InitINSRTKBias[1][0] = out->SmoothedAccBias[0];
        ConfigInfo.InitINSRTKBias[1][1] = out->SmoothedAccBias[1];
    }
    // Only valid records count. Were REFRESH_TIME 3, the files would be written on valid calls 1,
    // 6 and 11.
    int before = count++;
    if (before > REFRESH_TIME)
        count = 0;
}
