// Time-stamped log files on the data card.
#include <dirent.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "util/logwrite.h"
#include "util/mmc_space.h"
#include "core/keyled.h"
#include "tilt/laser.h"
#include "core/powerdown.h"

// Appends log records to one file, which is opened by the first write that finds the unit not
// powering down and is reused by later writes. LogWrite and LogWrite2 both pass log_checks first,
// then write time stamp, level tag and message under mutex_log, and flush after releasing it. They
// share the stream, path and level limit in logsetting. cleanLogFile works by file name on the
// directory and does not touch the stream.
LOGSET logsetting;
const char *log_clean_dir = LOG_PATH;

static pthread_mutex_t mutex_log = PTHREAD_MUTEX_INITIALIZER;
static int log_open_state = 0; // 0 not yet opened, 1 open, -1 failed

// Indexed by level minus 1. Each text is 9 characters plus the terminating NUL, hence the 9 bytes
// written.
static const char LogLevelText[4][10] = {"[ERROR]\r\n", "[WARN ]\r\n", "[DEBUG]\r\n", "[INFO ]\r\n"};

#define LOG_MIN_FREE_MB 100

void getlogset(void)
{
    time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // Year first and fixed-width fields make alphabetical order the order of age, which
    // cleanLogFile relies on.
    strftime(logsetting.filepath, 500, LOG_PATH "%y%m%d%H%M%S.log", &tmv);
    logsetting.loglevel = LOGLEVEL_ALL;
    logsetting.maxfilelen = 4096;
}

int openlogfile(void)
{
    if (log_open_state == 0) {
        getlogset();
        logsetting.logfile = fopen(logsetting.filepath, "a+e");
        if (logsetting.logfile == NULL) {
            perror("Open Log File Fail!\r\n");
            // A failed open is remembered: later calls return -1 without trying again.
            log_open_state = -1;
        } else {
            log_open_state = 1;
        }
    }
    return log_open_state == 1 ? 1 : -1;
}

static int log_checks(LOGLEVEL loglevel)
{
    // The power-down test comes first, so no file is opened once power-down has begun.
    if (get_powerdown_state() == 1 || openlogfile() != 1)
        return -1;
    if (loglevel > logsetting.loglevel)
        return -2;
    // The free space reads 0 when no card is mounted, so that case ends in -3 too.
    if (GetMMCFreeSpace(MMC_MOUNT_POINT) < LOG_MIN_FREE_MB)
        return -3;
    return 0;
}

static int write_time_and_level(LOGLEVEL loglevel)
{
    char timetext[32];
    time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    int n = (int)strftime(timetext, sizeof(timetext), "\r\n[%m-%d %H:%M:%S]", &tmv);
    fwrite(timetext, 1, (size_t)n, logsetting.logfile);
    if (loglevel >= LOGLEVEL_ERROR && loglevel <= LOGLEVEL_INFO)
        fwrite(LogLevelText[loglevel - 1], 1, 9, logsetting.logfile);
    return n;
}

int LogWrite(LOGLEVEL loglevel, const char *fun, int line, const char *fromat, ...)
{
    int ret = log_checks(loglevel);
    if (ret != 0)
        return ret;
    char msg[MAXLEN];
    va_list ap;
    va_start(ap, fromat);
    int len = vsnprintf(msg, sizeof(msg), fromat, ap);
    va_end(ap);
    if (len < 0)
        len = 0;
    // vsnprintf returns the untruncated length: a 3000-character message gives 3000, of which msg
    // holds 2047.
    if (len >= (int)sizeof(msg))
        len = (int)sizeof(msg) - 1;
    pthread_mutex_lock(&mutex_log);
    write_time_and_level(loglevel);
    fprintf(logsetting.logfile, "[%s:%d]:", fun, line);
    fwrite(msg, 1, (size_t)len, logsetting.logfile);
    pthread_mutex_unlock(&mutex_log);
    fflush(logsetting.logfile);
    return len;
}

// Writes buf as raw bytes, without function name or line. On success the result is the length of
// the time stamp, 18, not Len.
int LogWrite2(LOGLEVEL loglevel, const char *buf, unsigned int Len)
{
    int ret = log_checks(loglevel);
    if (ret != 0)
        return ret;
    pthread_mutex_lock(&mutex_log);
    int n = write_time_and_level(loglevel);
    fwrite(buf, 1, Len, logsetting.logfile);
    pthread_mutex_unlock(&mutex_log);
    fflush(logsetting.logfile);
    return n;
}

static int is_log_name(const char *name)
{
    size_t n = strlen(name);
    // The length test keeps a file named just ".log" from matching.
    return n > 4 && strcmp(name + n - 4, ".log") == 0;
}

// Removes this writer's log files (*.log in the card's top directory), oldest
// name first, while the card has less than 100 MB free.
void cleanLogFile(void)
{
    struct dirent **namelist = NULL;
    int n = scandir(log_clean_dir, &namelist, NULL, alphasort);
    if (n < 0)
        return;
    for (int i = 0; i < n; i++) {
        const char *name = namelist[i]->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !is_log_name(name))
            continue;
        char path[MAXFILEPATH + 256];
        snprintf(path, sizeof(path), "%s/%s", log_clean_dir, name);
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Measured again for each file, so deleting stops once enough space is free.
        double freesize = GetMMCFreeSpace(log_clean_dir);
        printf("emmcFreeSize = %lf\r\n", freesize);
        if (freesize < LOG_MIN_FREE_MB) {
            if (unlink(path) == 0)
                printf("%s:%s\r\n", "cleanLogFile", path);
        }
    }
    for (int i = 0; i < n; i++)
        free(namelist[i]);
    free(namelist);
}
