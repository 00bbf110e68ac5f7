// Laser command words, the distance calibration of the new module, the
// mis-angle calibration through the fusion library, message 5002, the stored
// angles and the "$GNCLR" fields.
#include <atomic>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "controller/btreply.h"
#include "core/device.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/laser.h"
#include "tilt/tiltout.h"
#include "util/common.h"

// Holds one text line with the two angles, such as "LaserAngle:0.500000,-0.250000".
// SaveLaserAngleConfig and GetLaserAngleConfig must agree on its format.
#define LASER_CONFIG_FILE "/app/LaserConfig.ini"
#define FLOAT_ZERO 1e-5

// State of the mis-angle calibration: 0 idle or stopped, 1 running, 2 ended with valid angles.
// CheckLaserMisAngleByInsrtk polls the library for a result only in state 1.
static std::atomic<int> Calibration_Angle_Flag;
// Reference point as latitude, longitude and height. It is filled before the wait flag is raised,
// so whoever takes the flag finds a complete point.
static double MeasPoint[3];
// Hands a calibration request from the thread that parses the command to the one calling
// CheckCalibrationFlag, which starts the estimator there.
static std::atomic<bool> Calibration_Wait_Insrtk_Flag;
// True from LaserCalibrationBegin until the run finishes or times out; SendLaserCalibration_Data
// refuses a second run meanwhile.
static std::atomic<bool> CalibrationThreadFlag;
bool Log5002bFlag;
// Time of the last 5002 sent. The start value is no multiple of 1000, so it can't match a real
// sending time and suppress the first message, even at ms 0.
static uint32_t last_5002_ms = 0xFFFFFFFFu;

/* ---------------- stored angles ---------------- */

void SaveLaserAngleConfig(const double *ang)
{
    // O_TRUNC drops the old text first, so a shorter new line leaves no remains of a longer one
    // behind it.
    int fd = open(LASER_CONFIG_FILE, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return;
    char line[96];
    // %lf keeps six decimals, so a stored angle may differ from the applied one beyond that:
    // 0.1234567 is stored as 0.123457.
    int n = snprintf(line, sizeof(line), "LaserAngle:%lf,%lf\r\n", ang[0], ang[1]);
    if (write(fd, line, (size_t)n) != n)
        printf("LaserConfig.ini write failed\r\n");
    sync();
    SystemCallExe("sync");
    close(fd);
    sync();
}

// 0 when the file held both angles, -1 otherwise (what was not read stays).
int GetLaserAngleConfig(double *ang)
{
    // O_CREAT makes an empty file when there is none. Nothing is then read, the scan fails and the
    // caller gets -1 with its angles unchanged.
    int fd = open(LASER_CONFIG_FILE, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        perror("open LaserConfig\r\n");
        return -1;
    }
    char buf[129];
    ssize_t n = read(fd, buf, 128);
    close(fd);
    // The buffer has one byte more than the read can fill, so the terminator fits after a full 128
    // bytes; an empty or failed read gives an empty string.
    buf[n > 0 ? n : 0] = '\0';
    return sscanf(buf, "LaserAngle:%lf,%lf", &ang[0], &ang[1]) == 2 ? 0 : -1;
}

void SetLaserAngleByConfig(void)
{
    double ang[2] = {0, 0};
    // A calibrated pair is applied whole, also when one angle is near 0.
    if (GetLaserAngleConfig(ang) == 0)
        ConfigLaserMisAngle(ang);
}

/* ---------------- mis-angle calibration ---------------- */

void StartCalibration_Angle_flag(void)
{
    // The point goes to the library before estimation is switched on, so the run starts with the
    // reference of this request.
    ConfigMisAngleEst_MeasPoint(MeasPoint);
    Calibration_Angle_Flag = 1;
    ConfigLaserMisAngleEst(1);
}

void EndCalibration_Angle_flag(void)
{
    Calibration_Angle_Flag = 2;
}

void StopCalibration_Angle_flag(void)
{
    Calibration_Angle_Flag = 0;
    ConfigLaserMisAngleEst(0);
}

int GetCalibration_Angle_flag(void)
{
    return Calibration_Angle_Flag;
}

void ConfigMisAngleEst_MeasPointByInsThread(double lat, double lon, double hgt)
{
    MeasPoint[0] = lat;
    MeasPoint[1] = lon;
    MeasPoint[2] = hgt;
}

void CheckCalibrationFlag(void)
{
    // The exchange reads and clears the flag in one step, so one request starts one calibration,
    // and a request arriving just afterwards is kept for the next call.
    if (Calibration_Wait_Insrtk_Flag.exchange(false))
        StartCalibration_Angle_flag();
}

// Payload of message 5002, copied byte for byte into the frame. Field order and sizes are the wire
// format; the 16-bit error code sits at offset 4, so no padding arises.
typedef struct tag_Mes5002Infor {
    uint8_t Reserved;
    int8_t LaserParaCalibrationState;
    uint8_t StepProcess;
    uint8_t PointCount;
    uint16_t ErrorCode;
    uint8_t LaserDataErrState;
    uint8_t Reserved1;
} Mes5002Infor;
static_assert(sizeof(Mes5002Infor) == 8, "message 5002 payload");

void Encode5002Data(const NAVI_STATE_OUT *out, Mes5002Infor *m)
{
    memset(m, 0, sizeof(*m));
    int st = Calibration_Angle_Flag;
    // Running is reported as 5, finished as 4, and idle or stopped as -1.
    m->LaserParaCalibrationState = st == 1 ? 5 : st == 2 ? 4 : -1;
    // Progress in percent, repeating every five points while running: 0 points give 10, 4 points
    // give 90, and 5 points give 10 again. Only the finished state reports 100.
    m->StepProcess = st == 1 ? (uint8_t)((out->MisAnglePointCount % 5) * 20 + 10) : st == 2 ? 100 : 0;
    m->PointCount = out->MisAnglePointCount;
    m->ErrorCode = (uint16_t)out->InsRtkErrorState;
    m->LaserDataErrState = (uint8_t)get_laser_err();
    if (laser_debug) {
        printf("5002 InsRtkErrorState = %d\r\n", (int)out->InsRtkErrorState);
        printf("5002 pM5002data->LaserParaCalibrationState = %d\r\n", m->LaserParaCalibrationState);
        printf("5002 stateOut->MisAnglePointCount = %d\r\n", out->MisAnglePointCount);
    }
}

// Builds a 40-byte frame: a 28-byte header (0x1C in byte 3), 8 payload bytes (the length in byte
// 8) and a 4-byte CRC. Header bytes not set here stay 0. buf must hold 40 bytes.
int Build5002Frame(const Mes5002Infor *m, uint8_t *buf)
{
    memset(buf, 0, 40);
    buf[0] = 0xAA;
    buf[1] = 0x44;
    buf[2] = 0x12;
    buf[3] = 0x1C;
    buf[4] = (uint8_t)(LASER_EXTERNAL_REFERENCE_ID & 0xFF);
    buf[5] = (uint8_t)(LASER_EXTERNAL_REFERENCE_ID >> 8);
    buf[8] = 8;
    memcpy(buf + 28, m, 8);
    // The CRC covers header and payload, 28 + 8 = 36 bytes, so it must be computed after both are
    // in place. It is stored low byte first.
    uint32_t crc = CalCRC(buf, 36);
    for (int i = 0; i < 4; i++)
        buf[36 + i] = (uint8_t)(crc >> (8 * i));
    return 40;
}

void SendLaserExternalReferenceMsg(const NAVI_STATE_OUT *out, uint32_t ms)
{
    // Sends at whole seconds while the log is on, and once per time value, so repeated calls for
    // the same epoch give one message.
    if (ms % 1000 != 0 || !Log5002bFlag || ms == last_5002_ms)
        return;
    last_5002_ms = ms;
    Mes5002Infor m;
    Encode5002Data(out, &m);
    uint8_t buf[40];
    laser_send(buf, Build5002Frame(&m, buf));
}

void CheckLaserMisAngleByInsrtk(NAVI_STATE_OUT *out, uint16_t week, uint32_t ms)
{
    (void)week;
    // Comes before the state check, so 5002 also goes out while no calibration runs and after one
    // has ended.
    SendLaserExternalReferenceMsg(out, ms);
    if (Calibration_Angle_Flag != 1)
        return;
    // on starts at 1, so the run counts as ended only after the library has reported its estimator
    // as off.
    uint8_t valid = 0, on = 1;
    double ang[2] = {0, 0};
    GetLaserMisAngleforSave(&valid, ang);
    GetLaserMisAngleEstConfig(&on);
    if (on)
        return;
    if (valid == 1) {
        // Applied and saved before the state becomes 2, so a reported finish means the angles have
        // already been handed to the library and the file writer.
        ConfigLaserMisAngle(ang);
        SaveLaserAngleConfig(ang);
        EndCalibration_Angle_flag();
    } else {
        // The library ended without usable angles: nothing is applied or saved.
        printf("laser mis-angle calibration ended without valid angles\r\n");
        Calibration_Angle_Flag = 0;
    }
}

/* ---------------- distance calibration ---------------- */

void LaserCalibrationBegin(LaserCalState *st, int reference_mm)
{
    memset(st, 0, sizeof(*st));
    st->reference = reference_mm;
    CalibrationThreadFlag = true;
    calibration_flage = 0; // acknowledgements of this calibration only
    set_laser_on();
    plat_sleep_ms(3100);
    set_survey_exit();
    plat_sleep_ms(1000);
    // Clears the module's offset first, so that the average shows the full error and not what an
    // earlier correction left over.
    const char *zero = "<STAD+0000>";
    laser_write((const uint8_t *)zero, (unsigned int)strlen(zero));
    plat_sleep_ms(100);
    set_survey_auto_3hz();
    set_survey_auto();
}

static void calibration_finish(LaserCalState *st)
{
    set_survey_exit();
    plat_sleep_ms(1000);
    // The step function ends at exactly ten counted readings, so the fixed divisor matches; the
    // division drops fractions of a millimetre.
    int avg = st->sum / 10;
    printf("Average Data:%d\r\n", avg);
    char cmd[32];
    if (avg != st->reference) {
        int above = avg > st->reference;
        int diff = above ? avg - st->reference : st->reference - avg;
        // The limit scales with the smaller of the two values, plus 10 mm. With a reference of
        // 1000, an average of 1012 sends "<STAD-0012>" and 990 sends "<STAD+0010>"; an average of
        // 400 differs by 600, above the bound of 410, and is refused.
        int bound = above ? st->reference + 10 : avg + 10;
        // The module's offset has four digits.
        if (diff <= bound && diff <= 9999) {
            snprintf(cmd, sizeof(cmd), above ? "<STAD-%04d>" : "<STAD+%04d>", diff);
            laser_write((const uint8_t *)cmd, (unsigned int)strlen(cmd));
            printf(above ? "Compensation Value:-%d\r\n" : "Compensation Value:+%d\r\n", diff);
        } else {
            printf("The laser calibration data error is too large!\r\n");
        }
    }
    CalibrationThreadFlag = false;
}

int LaserCalibrationStep(LaserCalState *st)
{
    uint32_t ms, mm;
    uint8_t valid;
    st->pass++;
    get_laser_data(&ms, &mm, &valid);
    // Invalid and zero readings use up a pass but do not enter the average.
    if (valid && mm != 0) {
        st->count++;
        st->sum += (int)mm;
    }
    // Checked before the timeout, so a tenth reading arriving on the last pass still completes the
    // calibration.
    if (st->count >= 10) {
        calibration_finish(st);
        return 1;
    }
    // With 100 ms between passes this gives up after about ten seconds. Unlike a normal finish, it
    // switches the laser off and leaves the offset at the cleared value.
    if (st->pass >= 102) {
        set_laser_off();
        CalibrationThreadFlag = false;
        printf("LaserCalibrationHandle Timeout!!!\r\n");
        return 1;
    }
    return 0;
}

static void *LaserCalibrationHandle_pthread(void *arg)
{
    LaserCalState st;
    LaserCalibrationBegin(&st, (int)(intptr_t)arg);
    do
        plat_sleep_ms(100);
    while (!LaserCalibrationStep(&st));
    return NULL;
}

int SendLaserCalibration_Data(int reference_mm)
{
    if (CalibrationThreadFlag)
        return 0;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 32 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The reference travels inside the pointer value itself, so there is no memory to share or
    // free. The thread is detached and nobody joins it.
    if (pthread_create(&t, &attr, LaserCalibrationHandle_pthread, (void *)(intptr_t)reference_mm) != 0)
        printf("Create laser_calibration thread failed!\r\n");
    pthread_attr_destroy(&attr);
    return 1;
}

/* ---------------- command words ---------------- */

static void print_angles(const char *fn, int line, const double *a)
{
    printf("func:%s   line:%d    Angle0=%lf  Angle1=%lf\r\n", fn, line, a[0], a[1]);
}

// Words shared by both interpreters; -1 when the line holds none of them.
static int misangle_words(const char *msg, int zero_first)
{
    const char *p;
    if ((p = strstr(msg, "set laser angle ")) != NULL) {
        const char *rest = p + strlen("set laser angle ");
        double a[2] = {0, 0};
        if (*rest == '\0') {
            printf("ConfigLaserMisAngle failed!\r\n");
            return 1;
        }
        // Text of blanks alone makes sscanf return a negative value. With one number, the second
        // angle stays 0.
        if (sscanf(rest, "%lf %lf", &a[0], &a[1]) < 0)
            a[0] = a[1] = 0;
        SaveLaserAngleConfig(a);
        ConfigLaserMisAngle(a);
        print_angles(__FUNCTION__, __LINE__, a);
        return 1;
    }
    // Prints two pairs, first the one the library reports, then the one in the file; the latter
    // shows zeros when the file can't be read.
    if (strstr(msg, "get laser angle") != NULL) {
        double a[2] = {0, 0}, f[2] = {0, 0};
        LogLaserMisAngleConfig(a);
        print_angles(__FUNCTION__, __LINE__, a);
        GetLaserAngleConfig(f);
        print_angles(__FUNCTION__, __LINE__, f);
        return 1;
    }
    if ((p = strstr(msg, "set laser calibration base ")) != NULL) {
        if (zero_first) {
            double zero3[3] = {0, 0, 0}, zero2[2] = {0, 0};
            ConfigMisAngleEst_MeasPoint(zero3);
            ConfigLaserMisAngle(zero2);
        }
        // strtok writes into its input, so it works on a copy and the caller's message stays
        // intact.
        char line[256];
        snprintf(line, sizeof(line), "%s", msg);
        char *words[16] = {NULL};
        int n = 0;
        for (char *tok = strtok(line, " \r\n"); tok && n < 16; tok = strtok(NULL, " \r\n"))
            words[n++] = tok;
        // The line splits into four command words and three numbers, so latitude, longitude and
        // height are words 4 to 6. Splitting starts at the beginning of the message, so the
        // command has to stand first.
        if (n >= 7) {
            // Uploading is stopped and given a second to settle before the point changes. The
            // caller is blocked for that time.
            stop_upload_data();
            plat_sleep_ms(1000);
            ConfigMisAngleEst_MeasPointByInsThread(strtod(words[4], NULL), strtod(words[5], NULL),
                                                   strtod(words[6], NULL));
            // Raised last, after the point is stored; the calibration itself starts at the next
            // CheckCalibrationFlag call.
            Calibration_Wait_Insrtk_Flag = true;
            printf("laser calibration base point = %.11f,%.11f,%.11f\r\n", MeasPoint[0],
                   MeasPoint[1], MeasPoint[2]);
        } else {
            printf("set laser calibration base failed!\r\n");
        }
        return 1;
    }
    if (strstr(msg, "log laserparacalibrationstatusb ontime ") != NULL) {
        Log5002bFlag = true;
        return 1;
    }
    if (strstr(msg, "unlog laserparacalibrationstatusb") != NULL) {
        Log5002bFlag = false;
        return 1;
    }
    if (strstr(msg, "set laser calibration exit") != NULL) {
        StopCalibration_Angle_flag();
        return 1;
    }
    return -1;
}

int ConfigLaserMsgHandle(const char *msg)
{
    if (msg == NULL || !DevCheckLaser())
        return 0;
    const char *p;
    if (strstr(msg, "set laser on")) {
        set_laser_on();
        send_laser_event_msg();
        return 1;
    }
    if (strstr(msg, "set laser off")) {
        set_laser_off();
        send_laser_event_msg();
        return 1;
    }
    if (strstr(msg, "set laser survey once")) {
        set_survey_once();
        return 1;
    }
    if (strstr(msg, "set laser survey auto")) {
        set_survey_auto();
        return 1;
    }
    if (strstr(msg, "set laser survey exit")) {
        set_survey_exit();
        return 1;
    }
    if (strstr(msg, "set laser survey stop")) {
        set_survey_stop();
        return 1;
    }
    if (strstr(msg, "set laser survey mark")) {
        LaserMultiMeasMark = 1;
        return 1;
    }
    if (strstr(msg, "set laser debug on")) {
        laser_debug = 1;
        return 1;
    }
    if (strstr(msg, "set laser debug off")) {
        laser_debug = 0;
        return 1;
    }
    // Must run before the distance calibration below, whose "set laser calibration " would also
    // match the "base" and "exit" words.
    int r = misangle_words(msg, 0);
    if (r >= 0)
        return r;
    if ((p = strstr(msg, "set laser calibration ")) != NULL) {
        char line[256];
        snprintf(line, sizeof(line), "%s", p);
        char *words[8] = {NULL};
        int n = 0;
        for (char *tok = strtok(line, " \r\n"); tok && n < 8; tok = strtok(NULL, " \r\n"))
            words[n++] = tok;
        // In "set laser calibration 5000" the reference in millimetres is word 3; without a number
        // it is 0.
        int ref = n >= 4 ? atoi(words[3]) : 0;
        if (SendLaserCalibration_Data(ref) == 0)
            printf("Laser calibration in progress,Please wait!\r\n");
        return 1;
    }
    if ((p = strstr(msg, "log laserinsrtkstatusb ontime")) != NULL) {
        double inter = 1;
        // The interval stands right after the word, wherever the word is.
        if (sscanf(p + strlen("log laserinsrtkstatusb ontime"), "%lf", &inter) != 1)
            inter = 1;
        MsgM178 = 1;
        // Intervals under 0.1 are raised to 0.1, so "ontime 0.05" gives 0.1; a missing number
        // gives 1.
        MsgInterM178 = inter < 0.1 ? 0.1 : inter;
        return 1;
    }
    if (strstr(msg, "unlog laserinsrtkstatusb\r\n")) {
        MsgM178 = 0;
        return 1;
    }
    if ((p = strstr(msg, "set laser pixel and distance ")) != NULL) {
        char line[256];
        snprintf(line, sizeof(line), "%s", p);
        char *words[12] = {NULL};
        int n = 0;
        for (char *tok = strtok(line, " \r\n"); tok && n < 12; tok = strtok(NULL, " \r\n"))
            words[n++] = tok;
        // Five command words are followed by u, v and the distance, so eight words are needed. A
        // shorter line counts as not taken.
        if (n < 8)
            return 0;
        int u = atoi(words[5]), v = atoi(words[6]);
        double d = atof(words[7]);
        printf("u= %d, v = %d, d = %d\r\n", u, v, (int)d);
        ConfigLaser_Pixel(u, v, d);
        return 1;
    }
    return 0;
}

int ConfigLaserMisAngleMsgHandle(const char *msg)
{
    if (msg == NULL)
        return 0;
    int r = misangle_words(msg, 1);
    // Turns the -1 for an unknown line into the 0 that callers of the interpreters expect.
    return r > 0 ? r : 0;
}

/* ---------------- "$GNCLR" sentence ---------------- */

// Appends the sentence without its checksum and CR LF to what the caller
// cleared: the header, then the fields.
void EncodeLASR(double time, char *buf)
{
    size_t n = strlen(buf);
    size_t size = 512;
// snprintf returns the length it wanted to write, so n may pass the buffer's end; the size then
// becomes 0 and later fields write nothing.
#define ADD(...) n += (size_t)snprintf(buf + n, n < size ? size - n : 0, __VA_ARGS__)
    ADD("$GNCLR,");
    if (fabs(time + 1) > 1e-6)
        ADD("%09.02lf,", time);
    else
        ADD(",");
    if (laser_sw == 0) {
        ADD(",,");
        return;
    }
    // One copy of the status decides both the distance and the code field, so a change in between
    // can't mix two states. Status 0 with a result of 1.234 at 12345.6 gives
    // "$GNCLR,012345.60,1.234,00,".
    int s = laser_s;
    if (s == 0) {
        ADD("%.03lf,", (double)LASR_laser_result);
        ADD("00,");
        return;
    }
    ADD(",");
    // With an error the distance field stays empty and the status is grouped: signal and light
    // problems give 10, out of range 20, hardware errors 30, and other values 00.
    if (s == 7 || s == 8 || s == 9 || s == 15)
        ADD("10,");
    else if (s == 5)
        ADD("20,");
    else if ((s >= 10 && s <= 14) || s == 16 || s == 17)
        ADD("30,");
    else
        ADD("00,");
#undef ADD
}
