// The INS manager: owns the queue of board IMU and GNSS frames, configures the
// fusion library at start-up and feeds it one record per queued frame. Also the
// program's side of the library's text output.
#include "tilt/insrtk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/boardset.h"
#include "board/gnss.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "tilt/laser.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"
#include "util/common.h"

std::atomic<uint32_t> INSRTK_DebugOut{0};

int InsRTK_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    return n;
}

// The key and the sender switch are read once, in InsrtkManageStart(), so a change after that has
// no effect.
int insrtk_queue_key = INSRTK_QUEUE_KEY;
int insrtk_start_sender = 1;
// board_cmd() and the commands sent from colib.cpp go through this pointer, so replacing it
// redirects them together.
int (*insrtk_board_write)(const char *cmd, unsigned int len) = GNSS_WriteCMDToOEM;

// The state that the rest of the manager works from. The handlers let the library fill a local
// record, pass it to SetStateOut() and then read this one.
NAVI_STATE_OUT stateOut;
INSRTKCONFIGINFO ConfigInfo;
// Blank partner records: SINSMain() takes an IMU and a GNSS record on each call, and a frame
// brings only one of the two.
IMU_MEASUREMENT IMUDataNULL;
GNSS_MEASUREMENT GNSSDataNULL;
std::atomic<unsigned char> IMUUsingStat{0};
std::atomic<SURVEYMODEL> insrtk_mode{LASER};
std::atomic<RTKFREQUENCY> rtk_freq{RTK_5_HZ};
std::atomic<RTK_DYNAMICS> rtk_dyn{DYNAMICS_FOOT};
unsigned char INSSRTK_VER = 2;
std::atomic<unsigned char> insrtk_init_over{0};
int testdsad;
unsigned short gps_week;
unsigned int gps_ms;
std::atomic<int> INSFake{0};
std::atomic<unsigned char> INSRTK_DEBUG_SW{0};
std::atomic<int> fd_insrtk{-1};
std::atomic<unsigned char> ins_debug{0};
std::atomic<unsigned char> freeins_dbug{0};
pthread_mutex_t insrtk_btmsgbuf_mutex = PTHREAD_MUTEX_INITIALIZER;
unsigned int insrtk_frames_dropped;
// Kept so that handle_gnss() can give the next GNSS epoch the same sample marks.
IMU_MEASUREMENT insrtk_last_imu;

static pthread_t msg2bt_thread;
static pthread_t ins_thread;
static int ins_thread_known;

// Has to be called on the thread that feeds the library, because it records the caller's own
// identity.
void InsrtkBindThread(void)
{
    ins_thread = pthread_self();
    ins_thread_known = 1;
}

void InsrtkUnbindThread(void)
{
    ins_thread_known = 0;
}

// Also true while no thread is bound, so a program that handles frames without the manager's
// thread gets its restarts at once.
int insrtk_on_ins_thread(void)
{
    return !ins_thread_known || pthread_equal(pthread_self(), ins_thread);
}

static void board_cmd(const char *s)
{
    insrtk_board_write(s, (unsigned int)strlen(s));
}

static uint16_t rd_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t rd_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

// Written byte by byte, because InsrtkRawImuRecord() stores at offsets that need not be aligned.
static void wr_u32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* ---------------- start-up ---------------- */

void InsRtk_Init(void)
{
    // A using state that is already set keeps its start count. Otherwise the mark starts at the
    // last IMU count seen, and MSG2InsrtkImu() puts it on samples from that count on.
    pthread_mutex_lock(&sample_record_mutex);
    if (SampleRecord.UsingState == 0) {
        SampleRecord.UsingStateFiqCnt = (uint32_t)fiq_counter;
        SampleRecord.UsingState = STATIC_ALIGN;
        IMUUsingStat |= 1;
    }
    pthread_mutex_unlock(&sample_record_mutex);
    board_cmd("set rtkfreq 5\r\n");
    RTKConfigforINSRTK(RTK_5_HZ, rtk_dyn);
    insrtk_init_over = 0;
}

void set_insrtk_off(void)
{
    insrtk_msg_creat_ok = 0;
}

// Runs as the last step of InsrtkManageStart(), so the survey mode after start-up is ROD,
// whichever mode configure_family() has chosen.
void SetInsensitiveInsrtkOn(void)
{
    board_cmd("tst insrtk on\r\n");
    plat_sleep_ms(200);
    board_cmd("set rtkfreq 5\r\n");
    SetInsrtkFreeAligmentSw(1);
    InsRtk_Init();
    insrtk_mode = ROD;
    SetINSRTK_LaserModel(ROD);
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    plat_sleep_ms(100);
    CenteringRodConfigure((int)info.InsRTKCenterRod);
    if (getGnssModuleType() == 1) {
        board_cmd("insrtk imurawdata 2\r\n");
        board_cmd("insrtk gnssrawdata 2\r\n");
        board_cmd("inscontrol disable\r\n");
    }
}

// Device family -> part number, survey mode and version; the library's laser
// model and rod length follow.
static void configure_family(const InsRTKInfo *info)
{
    switch (DevTypeNum) {
    case TOVIK_DEV:
        ConfigInfo.PartNumber = Laser;
        insrtk_mode = LASER;
        SetINSRTK_LaserModel((SURVEYMODEL)2); // the laser pole's own model number
        INSSRTK_VER = 4;
        INSRTKInitFast_Laser(1);
        break;
    case MARLO_DEV:
        ConfigInfo.PartNumber = MARLO;
        insrtk_mode = ROD;
        SetINSRTK_LaserModel(ROD);
        INSSRTK_VER = 4;
        break;
    case OMRIK_DEV:
        ConfigInfo.PartNumber = OMRIK;
        insrtk_mode = ROD;
        SetINSRTK_LaserModel(ROD);
        INSSRTK_VER = 4;
        CenteringRodConfigure((int)info->InsRTKCenterRod);
        break;
    case SEPPA_DEV:
        ConfigInfo.PartNumber = IS_Q83 == 1 ? Pyrr : Wexo;
        insrtk_mode = ROD;
        SetINSRTK_LaserModel(ROD);
        INSSRTK_VER = 4;
        CenteringRodConfigure((int)info->InsRTKCenterRod);
        break;
    // An unlisted family keeps the zeroed part number as well as the mode and version the
    // variables already had.
    default:
        break;
    }
}

// Needs the part number, so it has to follow configure_family(). The gyro letters depend on the
// part alone, the accelerometer letters also on the module: for OMRIK, module type 1 gives RFU and
// any other gives FLD.
static void configure_axes(uint8_t module_type)
{
    const char *gyro = "UBR", *acc = module_type == 1 ? "UBR" : "DFL";
    switch ((int)ConfigInfo.PartNumber) {
    case MARLO:
    case Wexo:
    case Pyrr:
        gyro = "RFU";
        acc = module_type == 1 ? "RFU" : "RBU";
        break;
    case OMRIK:
        gyro = "RFU";
        acc = module_type == 1 ? "RFU" : "FLD";
        break;
    default:
        break;
    }
    snprintf(ConfigInfo.GyroAxialDirection, sizeof(ConfigInfo.GyroAxialDirection), "%s", gyro);
    snprintf(ConfigInfo.AccAxialDirection, sizeof(ConfigInfo.AccAxialDirection), "%s", acc);
    // The lengths 4 and 2 include the terminating zero of "DEG" and "G".
    memcpy(ConfigInfo.GyroDataUint, "DEG", 4);
    memcpy(ConfigInfo.AccDataUint, "G", 2);
}

// The learnt rod-tip offset: two 64-byte records, one double in each.
static void apply_pole_file(int fd)
{
    uint8_t rec[2][64];
    // Two reads in a row from the start of the file, in the layout that working_stage_actions()
    // writes. A file that could not be opened or was only just created fails the length test and
    // leads to a start without the offset.
    ssize_t a = fd >= 0 ? read(fd, rec[0], 64) : -1;
    ssize_t b = fd >= 0 ? read(fd, rec[1], 64) : -1;
    if (a != 64 || b != 64) {
        printf("get Pole_X&Pole_Y err\r\n");
        INSRTKInitFast(0);
        return;
    }
    double x, y;
    memcpy(&x, rec[0], 8);
    memcpy(&y, rec[1], 8);
    // Both axes practically zero means that nothing has been learnt; reset_now() applies the same
    // limits.
    if (x > -1e-6 && x < 1e-6 && y > -1e-6 && y < 1e-6) {
        INSRTKInitFast(0);
        return;
    }
    printf("Pole_X:%lf\r\n", x);
    printf("Pole_Y:%lf\r\n", y);
    Pole_XYConfig(1, x, y);
    // Also kept outside the library, because reset_now() asks for the offset again after a
    // restart.
    set_insrtk_poleXY(x, y);
    INSRTKInitFast(1);
}

// Brings the INS up in a fixed order: queue and sender first, then the configuration record, then
// the library, and at the end the board's output. It blocks for more than three seconds, so it
// belongs on the manager's own thread.
void InsrtkManageStart(void)
{
    plat_sleep_ms(3000);

    errno = 0;
    // Only this process's own user may feed the library.
    InsrtkMsgID = msgget((key_t)insrtk_queue_key, IPC_CREAT | 0600);
    // Start-up goes on without a queue. msgrcv() then fails on the id -1, and the thread's loop
    // tries again every 100 ms.
    if (InsrtkMsgID < 0) {
        printf("errno:%d %s\r\n", errno, strerror(errno));
        printf("msgid create failed!InsrtkMsgID:%d-------\r\n", InsrtkMsgID);
        InsrtkMsgID = -1;
    }

    if (insrtk_start_sender) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        // Detached because nobody joins the sender; its resources are given back when it ends.
        if (pthread_create(&msg2bt_thread, &attr, Msg2BT, NULL) == 0)
            pthread_detach(msg2bt_thread);
        pthread_attr_destroy(&attr);
    }

    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
    // The tilt output starts switched off. InsrtkHandleFrame() reads this switch for each frame,
    // so outputs() stays idle until it is set again.
    info.InsRTK_sw = 0;
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);

    RTKConfigforINSRTK(rtk_freq, rtk_dyn);

    // The mode given to open() counts only for a new file and is cut by the umask; chmod() also
    // covers a file that is already there.
    chmod(POLE_XY_FILE, 0666);
    plat_sleep_ms(10);
    int fd = open(POLE_XY_FILE, O_RDWR | O_CREAT, 0666);

    // Zeroed first, so that fields not filled below, such as the remaining bias axes, go to the
    // library as zero.
    memset(&ConfigInfo, 0, sizeof(ConfigInfo));
    ConfigInfo.nConfig = CONFIG_GYROBIAS | CONFIG_ACCBIAS | CONFIG_PARTNUMBER | CONFIG_IMUMODEL |
                         CONFIG_IMUAXIALDIRECTION | CONFIG_IMUDATAUNIT;
    ConfigInfo.SurveyModel = ROD;
    ConfigInfo.GnssModel = Zelna;
    configure_family(&info);
    uint8_t module_type = getGnssModuleType();
    ConfigInfo.ImuModel = module_type == 1 ? SMI230 : SMI130_SCA3300;
    configure_axes(module_type);

    SetSPAttitudeTHConfigureByFile();
    apply_pole_file(fd);
    if (fd >= 0)
        close(fd);
    SetLaserAngleByConfig();

    // Row 0 holds the gyro bias, of which only the third axis is stored; row 1 holds the first two
    // axes of the accelerometer bias.
    ConfigInfo.InitINSRTKBias[0][2] = GetSmoothedGyroBiasByConfig();
    double acc[2] = {0, 0};
    GetSmoothedAccBiasByConfig(acc);
    ConfigInfo.InitINSRTKBias[1][0] = acc[0];
    ConfigInfo.InitINSRTKBias[1][1] = acc[1];

    // Has to follow the last change to ConfigInfo. The same record is passed again by reset_now(),
    // so later changes to it take effect at a restart.
    INSRTKConfigure(&ConfigInfo);
    ShakeRotationTHConfigure(4, 4, 5);

    INSRTK_DebugOut = 0;
    InsRTKInit_ok = 1;

    SetInsensitiveInsrtkOn();
    printf("\r\n%s id:%ld\r\n", "INRTK_Manage_Thread", (long)syscall(SYS_gettid));
}

/* ---------------- receive loop ---------------- */

int InsrtkRawImuRecord(const uint8_t *frame, int len, uint8_t imu_id, uint8_t laser_valid,
                       uint8_t multi_mark, uint32_t laser_ms, uint32_t laser_mm, uint8_t *out)
{
    // The upper limit lets frames of up to 242 bytes through. The result is ten bytes longer, so
    // the caller's buffer needs len + 10 bytes.
    if (frame == NULL || out == NULL || len < INSRTK_HEADER_LEN + 4 || len + 8 > 250)
        return 0;
    memcpy(out, frame, (size_t)len);
    out[28] = imu_id;
    // The laser fields start where the old CRC stood. For a frame of 72 bytes the two flags go to
    // 68 and 69, the time to 70, the distance to 74 and the new CRC to 78, 82 bytes in all.
    out[len - 4] = laser_valid;
    out[len - 3] = multi_mark;
    wr_u32(out + len - 2, laser_ms);
    wr_u32(out + len + 2, laser_mm);
    // The body grows by 1 + 1 + 4 + 4 = 10 bytes and the header has to say so: a body of 40
    // becomes 50.
    uint16_t mlen = (uint16_t)(rd_u16(out + 8) + 10);
    out[8] = (uint8_t)mlen;
    out[9] = (uint8_t)(mlen >> 8);
    // Computed last, because it covers the changed id, the new length and the laser fields.
    wr_u32(out + len + 6, (uint32_t)CalCRC(out, len + 6));
    return len + 10;
}

// The raw trace file is opened and closed by the command interpreters'
// threads and written by the manager's: a write never reaches a descriptor
// that is being closed, nor one whose number has gone on to another file.
static pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;

// Waits for the board's time to name the file, and does so without the mutex, so that the
// manager's raw_write() is not held up meanwhile. An attempt that runs out of time leaves the
// debug switch as it was.
void InsRtk_TraceOpen(const char *dir)
{
    // Only spares the wait when a file is already open; the check that decides is repeated under
    // the mutex.
    if (fd_insrtk != -1) {
        printf("insrtk file exists!\r\n");
        return;
    }
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    uint64_t start = plat_monotonic_ms();
    while (GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda) != 0 || zda.available != 1) {
        if (plat_monotonic_ms() - start >= INSRTK_TRACE_TIME_WAIT_MS) {
            printf("insrtk debug: no time from the board after %d s, no trace file\r\n",
                   INSRTK_TRACE_TIME_WAIT_MS / 1000);
            return;
        }
        plat_sleep_ms(100);
    }
    // The time is a number in the form hhmmss: 93015 gives 09, 30 and 15 in the name. Zero or a
    // negative value gives 000000.
    unsigned t = zda.utc > 0 ? (unsigned)zda.utc : 0;
    char path[100];
    snprintf(path, sizeof(path), "%s/insrtk%04d%02d%02d%02u%02u%02u.bin", dir, zda.year % 10000, zda.month % 100,
             zda.day % 100, (t / 10000) % 100, (t / 100) % 100, t % 100);
    printf("filepath:%s\r\n", path);
    pthread_mutex_lock(&trace_mutex);
    if (fd_insrtk == -1) {
        // The switch goes on also when the file cannot be made; "off" then
        // says that no file is open.
        fd_insrtk = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        INSRTK_DEBUG_SW = 1;
    } else {
        printf("insrtk file exists!\r\n");
    }
    pthread_mutex_unlock(&trace_mutex);
}

void InsRtk_TraceClose(void)
{
    pthread_mutex_lock(&trace_mutex);
    if (fd_insrtk != -1) {
        // The switch goes off before the descriptor is closed, so the frame handlers stop
        // preparing records for the file.
        INSRTK_DEBUG_SW = 0;
        close(fd_insrtk);
        printf("file close\r\n");
        fd_insrtk = -1;
    } else {
        printf("send insrtk debug on first\r\n");
    }
    pthread_mutex_unlock(&trace_mutex);
}

static void raw_write(const uint8_t *p, int n)
{
    if (n <= 0)
        return;
    pthread_mutex_lock(&trace_mutex);
    // A short write is reported like a failed one, and the rest of the record is not written
    // later.
    if (fd_insrtk >= 0 && write(fd_insrtk, p, (size_t)n) != n)
        printf("insrtk raw write err:%d\r\n", errno);
    pthread_mutex_unlock(&trace_mutex);
    // Done after the unlock, so a slow sync() does not keep another thread from opening or closing
    // the trace. The count runs over frames, not over writes.
    if (testdsad % 5000 == 0)
        sync();
}

// Builds the tilt messages from stateOut while holding the message mutex, then passes them on for
// encoding. Week and milliseconds come from the frame's header and replace what the caller had put
// in gps_week and gps_ms.
static void outputs(uint16_t week, uint32_t ms, uint8_t laser_valid, int imu_record)
{
    pthread_mutex_lock(&insrtk_btmsgbuf_mutex);
    gps_week = week;
    gps_ms = ms;
    GetImuRtkPara(&MSGTiltCompensationparab, &stateOut);
    Encode5003Data(&M5003info, &stateOut);
    // Only the message of the current mode is filled. The other one goes on as zeros, because
    // InsrtkHandleFrame() clears both for each frame.
    if (insrtk_mode == LASER)
        GetInforM178(&Mes178_S, &stateOut);
    else
        GetInforM177(&M177info, &stateOut);
    pthread_mutex_unlock(&insrtk_btmsgbuf_mutex);
    EncodeMSG2InsBuff(&MSGTiltCompensationparab, &M5003info, &M177info, &Mes178_S, week, ms,
                      laser_valid);
    // Once a 5003 message has gone out, the next IMU record clears its contents and the
    // corrections in shared memory. GNSS records pass 0 here and leave them alone.
    if (imu_record && M5003IsSent) {
        GNCLCInfo clc;
        memset(&clc, 0, sizeof(clc));
        // Read before writing, so that the other fields of the shared record, such as the
        // notification, are kept.
        GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
        clc.DeltaNorth = clc.DeltaEast = clc.DeltaHeight = 0;
        SetGNSSInfoToShareMemory(ENTRY_CLC, &clc);
        memset(&M5003info, 0, sizeof(M5003info));
        M5003IsSent = 0;
    }
}

// Takes one IMU frame through conversion, trace, library, calibration state and outputs, in that
// order. The later steps read stateOut, so they have to stay behind SetStateOut().
static void handle_imu(const uint8_t *frame, int len, uint32_t tilt_sw)
{
    uint32_t laser_ms = 0, laser_mm = 0;
    uint8_t laser_valid = 0;
    // Outside laser mode the three values stay 0, and the record goes to the library without a
    // valid distance.
    if (insrtk_mode == LASER)
        get_laser_data(&laser_ms, &laser_mm, &laser_valid);

    IMU_MEASUREMENT imu;
    memset(&imu, 0, sizeof(imu));
    MSG2InsrtkImu(frame, len, &imu, laser_valid, laser_ms, laser_mm, get_laser_err());
    insrtk_last_imu = imu;

    if (INSRTK_DEBUG_SW) {
        // The 16 spare bytes take the ten that InsrtkRawImuRecord() adds.
        uint8_t rec[INSRTK_BUFFLEN + 16];
        int n = InsrtkRawImuRecord(frame, len, imu.imu_id, laser_valid,
                                   imu.LaserMeas.LaserMultiMeasureDataValid, laser_ms, laser_mm,
                                   rec);
        if (n > 0) {
            raw_write(rec, n);
            if (laser_valid)
                printf("ms = %d,result = %d\r\n", (int)laser_ms, (int)laser_mm);
        }
    }

    // The upper four bits hold the sample marks and must not take part in the choice: an id of
    // 0x52 is sensor 2 and runs as 'T'. With any other number the library is not called and the
    // steps below work on the previous state.
    int which = imu.imu_id & 0x0F;
    if (which == 1 || which == 2) {
        NAVI_STATE_OUT out;
        memset(&out, 0, sizeof(out));
        GNSS_MEASUREMENT gnss = GNSSDataNULL;
        SINSMain(&out, &imu, &gnss, NULL, NULL, which == 1 ? 'B' : 'T', (char)(INSFake & 0xFF));
        SetStateOut(&out);
    }
    configColibState(&stateOut);
    gps_week = rd_u16(frame + 14);
    // Seconds to milliseconds: 345600.25 becomes 345600250. This value reaches the laser check
    // below only when the tilt output is off; otherwise outputs() has replaced it with the
    // header's time.
    gps_ms = (unsigned int)(stateOut.time_tag * 1000.0);
    if (tilt_sw)
        outputs(rd_u16(frame + 14), rd_u32(frame + 16), laser_valid, 1);

    if (testdsad % 100 == 0 && freeins_dbug == 1) {
        uint8_t on = 0, fast = 0;
        double hth = 0, ath = 0;
        GetFreeAlignmentConfig(&on);
        GetInitFastConfig(&fast, &hth, &ath);
        printf("GetFreeAlignmentConfig:%d\r\n", on);
        printf("GetInitFastConfig:bvalid=%d,SPHeadingTH=%f,SPAttTH=%f\r\n", fast, hth, ath);
        printf("InsRtkProgress:%d\r\n", (int)stateOut.InsRtkProgress);
        printf("Quality:%d\r\n", (int)stateOut.Quality);
        printf("ConfigInfo.PartNumber:%d\r\n", (int)ConfigInfo.PartNumber);
    }
    // Comes after outputs(), so the messages of this record still show the error that leads to a
    // restart.
    CheckStateOutStatus(&stateOut);
    if (DevCheckLaser()) {
        CheckCalibrationFlag();
        CheckLaserMisAngleByInsrtk(&stateOut, gps_week, gps_ms);
    }
}

// Feeds one GNSS epoch to the library together with a blank IMU record. The trace gets the frame
// unchanged, without the laser fields that IMU records carry.
static void handle_gnss(const uint8_t *frame, int len, uint32_t tilt_sw)
{
    GNSS_MEASUREMENT gnss;
    memset(&gnss, 0, sizeof(gnss));
    MSG2InsrtkGnss(frame, len, &gnss);
    if (freeins_dbug == 1)
        printf("gnss.flaggps:%d\r\n", (int)gnss.flaggps);
    if (INSRTK_DEBUG_SW)
        raw_write(frame, len);

    // Only the marks are taken over: a last id of 0x52 gives 0x50, so the blank record names no
    // sensor.
    IMUDataNULL.imu_id = (uint8_t)(insrtk_last_imu.imu_id & 0xF0);
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof(out));
    IMU_MEASUREMENT imu = IMUDataNULL;
    SINSMain(&out, &imu, &gnss, NULL, NULL, 'M', (char)(INSFake & 0xFF));
    // The epoch's time, when it is a time of the week at all: the library
    // refused any other, and the outputs keep the last good one.
    if (gnss.time_tag >= 0.0 && gnss.time_tag <= 604800.0)
        out.time_tag = gnss.time_tag;
    SetStateOut(&out);
    configColibState(&stateOut);
    if (tilt_sw)
        outputs(rd_u16(frame + 14), rd_u32(frame + 16), 0, 0);
    CheckStateOutStatus(&stateOut);
}

// Handles one queued frame from start to end on the INS thread. Settings are read afresh each
// time, so a change to the tilt switch takes effect with the next frame.
void InsrtkHandleFrame(const uint8_t *frame, int len)
{
    InsRTKInfo info;
    memset(&info, 0, sizeof(info));
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);

    // A restart asked from another thread runs here, between two records.
    insrtk_reset_pending();
    // Counts dropped frames too; the periodic prints and the sync() of the trace go by this
    // number.
    testdsad++;
    pthread_mutex_lock(&sample_record_mutex);
    // Sets the using state again once the library is back at state 0 and the record is empty, for
    // example after MSG2InsrtkImu() has cleared it on ResetSINSLogic.
    if (stateOut.SINSState == 0 && SampleRecord.UsingState == 0) {
        SampleRecord.UsingStateFiqCnt = (uint32_t)fiq_counter;
        SampleRecord.UsingState = 1;
        IMUUsingStat |= 1;
    }
    pthread_mutex_unlock(&sample_record_mutex);
    memset(&M177info, 0, sizeof(M177info));
    memset(&Mes178_S, 0, sizeof(Mes178_S));

    if (!InsrtkFrameCheck(frame, len)) {
        // A damaged or foreign frame never reaches the library.
        insrtk_frames_dropped++;
        printf("insrtk frame dropped (len %d), %u so far\r\n", len, insrtk_frames_dropped);
    } else if (rd_u16(frame + 4) == INSRTK_ID) {
        handle_imu(frame, len, info.InsRTK_sw);
    } else {
        // InsrtkFrameCheck() lets just two ids through, so what is left here is a GNSS-epoch
        // frame.
        handle_gnss(frame, len, info.InsRTK_sw);
    }
    RefreshSmoothedGyroBiasToConfig(&stateOut);
}

// Blocks until a message of any type arrives, as type 0 takes the first in the queue. An empty
// message returns length 0 and is dropped by the frame check.
int InsrtkManageOnce(void)
{
    InsrtkMsg rec;
    memset(&rec, 0, sizeof(rec));
    // MSG_NOERROR: an oversized record is cut to the buffer (and then refused as
    // a frame) instead of blocking the queue for ever.
    ssize_t n = msgrcv(InsrtkMsgID, &rec, INSRTK_BUFFLEN, 0, MSG_NOERROR);
    // A signal that interrupts the wait ends up here as well, not only a missing queue.
    if (n < 0) {
        printf("insrtk msgrcv err:%d\r\n", errno);
        return -1;
    }
    InsrtkHandleFrame(rec.Insrtk_buf, (int)n);
    return 0;
}

void *INRTK_Manage_Thread(void *arg)
{
    (void)arg;
    // Bound before the long start-up, so that a restart asked by another thread meanwhile is
    // posted and waits for the first frame instead of running in the middle of the configuration.
    InsrtkBindThread();
    InsrtkManageStart();
    for (;;) {
        // The pause keeps the loop from spinning when msgrcv() fails at once, as it does without a
        // queue.
        if (InsrtkManageOnce() < 0)
            plat_sleep_ms(100);
    }
    return NULL;
}
