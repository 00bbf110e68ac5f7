// Card maintenance helpers without a caller in the receiver's own flow: the
// card figures in one record, closing both users' files, deleting a tree or
// the oldest file of a record directory, deleting a stray top-level directory
// of an older date, and a log file of the recorder on the card.
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/record.h"
#include "util/mmc_space.h"

// Deletion paths are built with get_file_path and classified by is_dir and is_file, so links met
// inside a tree are not descended into. DeleteOldFile picks a file by modification time, has the
// recorder close its files if that one is current, then removes by name prefix in a second
// listing. DeletePreOriDir picks by name and hands a directory to delete_file. The state kept
// between calls is one capacity record, handed out by pointer, and the log stream with its call
// counter, both used under a mutex.
static SDInfo sd_info;

// The result points to the one static record, so the next call overwrites figures an earlier
// caller still holds. stat only proves that the path exists, not that a card is mounted there.
pSDInfo Get_SD_Info(const char *mountpoint)
{
    struct stat st;
    if (mountpoint == NULL || stat(mountpoint, &st) != 0)
        return NULL;
    sd_info.total_capacity = GetMMCCapacity(mountpoint);
    sd_info.free_capacity = GetMMCFreeSpace(mountpoint);
    return &sd_info;
}

// Closing also writes out what is still buffered and checks the card's mount, so this can stop a
// recording when the card cannot be mounted again.
void Record_CloseAllFile(void)
{
    Storage_CloseFile(&RecUsr[0], RECUSR1);
    Storage_CloseFile(&RecUsr[1], RECUSR2);
}

/* ---------------- deleting trees ---------------- */

int is_special_dir(const char *path)
{
    // readdir returns both entries; following "." would recurse without end and ".." would climb
    // out of the tree being deleted.
    return strcmp(path, ".") == 0 || strcmp(path, "..") == 0;
}

// The entry's own status: a link is neither a directory nor a file here.
int is_dir(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int is_file(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// file_path must have room for FILE_PATH_MAX bytes. The separator is added only when missing, so
// "/a/" and "b" give "/a/b". On -1 the buffer may hold a cut-off path and must not be used.
int get_file_path(const char *path, const char *file_name, char *file_path)
{
    size_t n = strlen(path);
    const char *sep = (n > 0 && path[n - 1] == '/') ? "" : "/";
    int w = snprintf(file_path, FILE_PATH_MAX, "%s%s%s", path, sep, file_name);
    return (w < 0 || w >= FILE_PATH_MAX) ? -1 : 0;
}

// Removes a regular file, or everything it can inside a directory while the directory itself
// stays; the caller follows with rmdir.
void delete_file(const char *path)
{
    if (is_file(path)) {
        remove(path);
        return;
    }
    if (!is_dir(path))
        return;
    DIR *d = opendir(path);
    if (d == NULL)
        return;
    struct dirent *e;
    char file_path[FILE_PATH_MAX];
    while ((e = readdir(d)) != NULL) {
        if (is_special_dir(e->d_name))
            continue;
        if (get_file_path(path, e->d_name, file_path) != 0) {
            printf("delete_file: path too long below %s\r\n", path);
            continue;
        }
        // Depth first, because rmdir accepts only an empty directory. Each level keeps its own
        // path buffer and an open directory stream until its loop ends.
        if (is_dir(file_path)) {
            delete_file(file_path);
            rmdir(file_path);
        } else if (is_file(file_path)) {
            remove(file_path);
        }
    }
    closedir(d);
}

/* ---------------- the oldest file of a record directory ---------------- */

static const char *base_name(const char *p)
{
    const char *s = strrchr(p, '/');
    return s != NULL ? s + 1 : p;
}

// 1 when name is one of the user's current files; *rinex is set for a RINEX one.
static int current_file(pRecordConfig u, const char *name, int *rinex)
{
    *rinex = 0;
    if (u->vmb.f_name[0] != 0 && strcmp(base_name(u->vmb.f_name), name) == 0)
        return 1;
    const RinexRecInfo *outs[6] = {&u->gps, &u->glo, &u->bd2, &u->gal, &u->obs, &u->met};
    for (const RinexRecInfo *o : outs)
        if (o->f_name[0] != 0 && strcmp(base_name(o->f_name), name) == 0) {
            *rinex = 1;
            return 1;
        }
    return 0;
}

// Returns 1 only when every matching file was removed, and 0 also when there was nothing to
// delete. A ".." anywhere in either name is refused, which keeps the path below the mount point.
int DeleteOldFile(pRecordConfig pRecUsr, const char *folderIn, const char *olddirIn)
{
    if (pRecUsr == NULL || folderIn == NULL || olddirIn == NULL || strstr(folderIn, "..") != NULL ||
        strstr(olddirIn, "..") != NULL)
        return 0;
    char dir[FILE_PATH_MAX];
    if (snprintf(dir, sizeof(dir), MMC_MOUNT_PATH "/%s/%s/", folderIn, olddirIn) >= (int)sizeof(dir))
        return 0;
    DIR *d = opendir(dir);
    if (d == NULL) {
        printf("Open %s failed!\r\n", dir);
        return 0;
    }
    char oldest[256] = {0};
    time_t oldest_t = 0;
    struct dirent *e;
    char path[FILE_PATH_MAX];
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || get_file_path(dir, e->d_name, path) != 0)
            continue;
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // An empty name means no candidate yet. The comparison is strict, so of files with equal
        // times the first one read is kept.
        if (oldest[0] == 0 || st.st_mtime < oldest_t) {
            snprintf(oldest, sizeof(oldest), "%s", e->d_name);
            oldest_t = st.st_mtime;
        }
    }
    closedir(d);
    if (oldest[0] == 0)
        return 0;
    int rinex = 0;
    if (current_file(pRecUsr, oldest, &rinex)) {
        printf("delete current file:%s!\r\n", oldest);
        // The files must be closed before the removal: an unlinked file that is still open keeps
        // its space on the card. With CreatFile_OK cleared, the next Storage_StaticFile pass opens
        // new files if recording is still on.
        Storage_Oversize_CloseFile(pRecUsr, pRecUsr->RecUsrNum);
        pRecUsr->StaticRecStatus.CreatFile_OK = 0;
        if (rinex) {
            // All outputs of the stem go together.
            char *dot = strchr(oldest, '.');
            // Cutting at the first dot turns "X0011015.26O" into "X0011015", which the second
            // listing then matches as a prefix of "X0011015.26N" and the others.
            if (dot != NULL)
                *dot = 0;
        }
    }
    int ok = 1;
    size_t len = strlen(oldest);
    d = opendir(dir);
    if (d == NULL)
        ok = 0;
    while (d != NULL && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || strncmp(e->d_name, oldest, len) != 0 ||
            get_file_path(dir, e->d_name, path) != 0 || !is_file(path))
            continue;
        if (remove(path) != 0)
            ok = 0;
    }
    if (d != NULL)
        closedir(d);
    // Runs after a failed removal too, so whatever was deleted reaches the card before the result
    // is reported.
    sync();
    if (ok)
        printf("Delete oldfile:%s success!\r\n", oldest);
    else
        printf("Delete oldfile:%s failed!\r\n", oldest);
    return ok;
}

/* ---------------- a stray directory of an older date ---------------- */

int DeletePreOriDir(void)
{
    // Returns 1 when the entry was deleted, 0 when its removal failed and -1 when there was no
    // candidate or no usable path.
    DIR *d = opendir(MMC_MOUNT_PATH);
    if (d == NULL) {
        printf("Open %s failed!\r\n", MMC_MOUNT_PATH);
        return -1;
    }
    char first[256] = {0};
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        const char *n = e->d_name;
        if (n[0] == '.' || strncmp(n, "1-", 2) == 0 || strncmp(n, "2-", 2) == 0 || strncmp(n, "log", 3) == 0)
            continue;
        if (first[0] == 0 || strcmp(n, first) < 0)
            snprintf(first, sizeof(first), "%s", n);
    }
    closedir(d);
    // Names are compared as text: "20240131" sorts below the limit and qualifies, while
    // "lost+found" sorts above it. Only the smallest name needs the test, since the others cannot
    // be lower.
    if (first[0] == 0 || strcmp(first, "21000101") >= 0)
        return -1;
    char path[FILE_PATH_MAX];
    if (get_file_path(MMC_MOUNT_PATH, first, path) != 0)
        return -1;
    int r;
    if (is_dir(path)) {
        delete_file(path);
        r = rmdir(path);
    } else {
        r = remove(path); // a file, or a link itself
    }
    if (r != 0) {
        printf("Delete error!\r\n");
        return 0;
    }
    sync();
    return 1;
}

/* ---------------- the recorder's log on the card ---------------- */

static FILE *record_log_fp;
static unsigned record_log_calls;
static pthread_mutex_t record_log_mutex = PTHREAD_MUTEX_INITIALIZER;

// Returns the bytes handed to the stream, or -1. The file is opened on first use with "w", which
// empties an earlier log, and then stays open; after a failed open the next call tries again.
int write_record_log_file(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    // vsnprintf reports the length the full text would have had: for 1500 characters only 1023 are
    // in the buffer, so n is cut to that.
    if ((size_t)n >= sizeof(text))
        n = (int)sizeof(text) - 1;
    pthread_mutex_lock(&record_log_mutex);
    if (record_log_fp == NULL)
        record_log_fp = fopen(MMC_MOUNT_PATH "/record_log.txt", "w");
    int r = -1;
    if (record_log_fp != NULL) {
        r = (int)fwrite(text, 1, (size_t)n, record_log_fp);
        // Calls 1000, 2000 and so on force the text to the card; lines in between may still sit in
        // the stream's buffer or the system's cache.
        if (++record_log_calls % 1000 == 0) {
            fflush(record_log_fp);
            fsync(fileno(record_log_fp));
        }
    }
    pthread_mutex_unlock(&record_log_mutex);
    return r;
}
