// Writer of time-stamped log files on the data card.
#ifndef VINTO_LOGWRITE_H
#define VINTO_LOGWRITE_H

#include <stdio.h>

// Interface of a logger with one shared LOGSET: LogWrite takes a printf-style format, LogWrite2
// raw bytes, and the LogWrite_* macros fill in level, function name and source line.
#define LOG_PATH "/mnt/mmc/mmcblk0/"
#define MAXLEN 2048
#define MAXFILEPATH 512
#define MAXFILENAME 50

// A message is written when its number is not above the limit in loglevel. INFO is numbered above
// DEBUG, so a limit of LOGLEVEL_DEBUG drops INFO messages.
typedef enum {
    LOGLEVEL_NONE = 0,
    LOGLEVEL_ERROR = 1,
    LOGLEVEL_WARN = 2,
    LOGLEVEL_DEBUG = 3,
    LOGLEVEL_INFO = 4,
    LOGLEVEL_ALL = 255,
} LOGLEVEL;

#define CURRLOGLEVEL LOGLEVEL_ALL

typedef struct logseting {
    FILE *logfile;
    char filepath[MAXFILEPATH];
    unsigned int maxfilelen;
    LOGLEVEL loglevel;
} LOGSET;

extern LOGSET logsetting;

void getlogset(void);
int openlogfile(void);
// Lets the compiler check the arguments from the fifth on against the format in the fourth.
int LogWrite(LOGLEVEL loglevel, const char *fun, int line, const char *fromat, ...)
    __attribute__((format(printf, 4, 5)));
int LogWrite2(LOGLEVEL loglevel, const char *buf, unsigned int Len);
void cleanLogFile(void);
// Directory scanned by cleanLogFile (the data card's top directory; a test seam).
extern const char *log_clean_dir;

#define LogWrite_ERR(...) LogWrite(LOGLEVEL_ERROR, __FUNCTION__, __LINE__, __VA_ARGS__)
#define LogWrite_WARN(...) LogWrite(LOGLEVEL_WARN, __FUNCTION__, __LINE__, __VA_ARGS__)
#define LogWrite_DEBUG(...) LogWrite(LOGLEVEL_DEBUG, __FUNCTION__, __LINE__, __VA_ARGS__)
#define LogWrite_INFO(...) LogWrite(LOGLEVEL_INFO, __FUNCTION__, __LINE__, __VA_ARGS__)

#endif
