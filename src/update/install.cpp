// Installation of a received program package (program, libraries, tools,
// replacement configuration, web pages), the end of a Bluetooth update and the
// start-up backup of the application files.
//
// Names that come from a package never reach a shell: the package's folder is
// globbed and its files moved by the program itself, archives are listed and
// checked before the unzip tool runs from an argument vector, and each name is
// checked to be one path component. Installed files get 0755 (programs and
// libraries) or 0644 (data), owner root; a file is replaced only by a complete
// copy renamed over it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/operate.h"
#include "core/powerdown.h"
#include "core/sharememory.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "update/update.h"
#include "util/common.h"
#include "util/mmc_space.h"

#define UPDATE_DIR "/usrdata/update/"
#define PROGRAM_ARCHIVE UPDATE_DIR "Vinto.zip"
#define PROGRAM_PATH "/app/vinto"
#define WEB_PACKAGE UPDATE_DIR "www.bin"
#define WEB_ROOT "/WEBSERVER/"
#define WEB_DIR WEB_ROOT "www"
#define WEB_NEW WEB_ROOT ".www.new"
#define WEB_OLD WEB_ROOT ".www.old"

/* ---------------- tools and files ---------------- */

int update_run_argv(const char *const argv[])
{
    int status = 0;
    int rc = SpawnWait(argv, &status);
    if (rc > 0) {
        printf("update: cannot run %s: %s\r\n", argv[0], strerror(rc));
        return 0;
    }
    if (rc != 0)
        return 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("update: %s failed\r\n", argv[0]);
        return 0;
    }
    return 2;
}

// A name taken from a package: one path component, printable, not "." or "..".
static int one_component(const char *name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p; p++) {
        if (*p == '/' || (unsigned char)*p < 0x20 || *p == 0x7F)
            return 0;
    }
    return 1;
}

static const char *base_name(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

static int exists(const char *path)
{
    return access(path, F_OK) == 0;
}

int change_file_mode(const char *file_name, mode_t mode)
{
    // Opened without following a link, then changed through the descriptor:
    // a link put in the update folder cannot turn this onto another file.
    int fd = open(file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        printf("update: %s is not a file or folder to give a mode: %s\r\n", file_name,
               fd < 0 ? strerror(errno) : "wrong type");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int r = 0;
    if (fchmod(fd, mode) != 0) {
        printf("update: chmod %s: %s\r\n", file_name, strerror(errno));
        r = -1;
    }
    if (fchown(fd, 0, 0) != 0) {
        printf("update: chown %s: %s\r\n", file_name, strerror(errno));
        r = -1;
    }
    close(fd);
    return r;
}

int update_open_image(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        printf("update: %s is not a plain file of the update, refused\r\n", path);
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Copies src to dst through a temporary file beside dst that is renamed over
// it once complete, with the given mode and owner root; then removes src.
static int install_file(const char *src, const char *dst, mode_t mode)
{
    int in = open(src, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("update: %s is not a regular file\r\n", src);
        if (in >= 0)
            close(in);
        return -1;
    }
    std::string tmp = std::string(dst) + ".new";
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        printf("update: cannot create %s: %s\r\n", tmp.c_str(), strerror(errno));
        close(in);
        return -1;
    }
    int ok = 1;
    off_t copied = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = 0;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
        copied += n;
    }
    close(in);
    if (ok && copied != st.st_size)
        ok = 0;
    if (ok && (fchmod(out, mode) != 0 || fchown(out, 0, 0) != 0))
        ok = 0;
    if (ok && fsync(out) != 0)
        ok = 0;
    if (close(out) != 0)
        ok = 0;
    if (ok && rename(tmp.c_str(), dst) != 0)
        ok = 0;
    if (!ok) {
        printf("update: cannot install %s as %s: %s\r\n", src, dst, strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    unlink(src);
    return 0;
}

/* ---------------- zip archives ---------------- */

static uint32_t rd16(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

static uint32_t rd32(const uint8_t *p)
{
    return rd16(p) | (rd16(p + 2) << 16);
}

static int zip_name_ok(const std::string &name, int flat)
{
    if (name.empty() || name[0] == '/')
        return 0;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\')
            return 0;
    }
    if (flat && name.find('/') != std::string::npos)
        return 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return 0;
        start = end + 1;
    }
    return 1;
}

// Reads exactly n bytes at off; 0 or -1.
static int read_at(int fd, off_t off, uint8_t *buf, size_t n)
{
    while (n > 0) {
        ssize_t r = pread(fd, buf, n, off);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        buf += r;
        n -= (size_t)r;
        off += r;
    }
    return 0;
}

static int zip_refuse(const char *zip_path, const char *why)
{
    printf("update: %s holds an entry that may not be unpacked (%s)\r\n", zip_path, why);
    return -1;
}

static int zip_damaged(const char *zip_path)
{
    printf("update: %s has a damaged directory\r\n", zip_path);
    return -1;
}

static int zip_refuse_whole(const char *zip_path, const char *why)
{
    printf("update: %s is refused: %s\r\n", zip_path, why);
    return -1;
}

// One entry as the directory gives it, with where its data lies.
struct ZipItem {
    std::string name;
    uint32_t method, crc, csize, usize;
    uint64_t header;    // its local header
    uint64_t data;      // its data
    uint64_t end;       // past its data and data descriptor
};

// Reads the local header of an entry and checks it against the directory:
// the unzip tool takes names, sizes and data offsets from the local headers,
// the check from the directory; both must describe one archive.
static int zip_local_agrees(int fd, const char *zip_path, uint64_t cd_off, uint32_t flags, ZipItem *it)
{
    uint8_t h[30];
    if (it->header + 30 > cd_off || read_at(fd, (off_t)it->header, h, sizeof(h)) != 0 || rd32(h) != 0x04034b50)
        return zip_refuse_whole(zip_path, "an entry's local header is missing");
    uint32_t lflags = rd16(h + 6), lmethod = rd16(h + 8), nlen = rd16(h + 26), xlen = rd16(h + 28);
    if (((lflags ^ flags) & 0x0009) != 0 || lmethod != it->method || nlen != it->name.size())
        return zip_refuse_whole(zip_path, "a local header differs from the directory");
    std::string lname(nlen, '\0');
    if (nlen > 0 && read_at(fd, (off_t)(it->header + 30), (uint8_t *)&lname[0], nlen) != 0)
        return zip_damaged(zip_path);
    if (lname != it->name)
        return zip_refuse_whole(zip_path, "a local header names another file than the directory");
    uint32_t lcrc = rd32(h + 14), lcsize = rd32(h + 18), lusize = rd32(h + 22);
    it->data = it->header + 30 + nlen + xlen;
    it->end = it->data + it->csize;
    if (flags & 0x0008) {
        // Sizes after the data: a descriptor, with or without its signature.
        if ((lcrc != 0 && lcrc != it->crc) || (lcsize != 0 && lcsize != it->csize) ||
            (lusize != 0 && lusize != it->usize))
            return zip_refuse_whole(zip_path, "a local header's sizes differ from the directory");
        uint8_t d[16];
        if (it->end + 12 > cd_off || read_at(fd, (off_t)it->end, d, 12) != 0)
            return zip_damaged(zip_path);
        size_t at = 0;
        if (rd32(d) == 0x08074b50) {
            if (it->end + 16 > cd_off || read_at(fd, (off_t)it->end, d, 16) != 0)
                return zip_damaged(zip_path);
            at = 4;
        }
        if (rd32(d + at) != it->crc || rd32(d + at + 4) != it->csize || rd32(d + at + 8) != it->usize)
            return zip_refuse_whole(zip_path, "a data descriptor differs from the directory");
        it->end += 12 + at;
    } else if (lcrc != it->crc || lcsize != it->csize || lusize != it->usize) {
        return zip_refuse_whole(zip_path, "a local header's sizes differ from the directory");
    }
    if (it->end > cd_off)
        return zip_damaged(zip_path);
    return 0;
}

// The directory, checked (see update_zip_list); the entries with their data.
static int zip_read(int fd, const char *zip_path, int flat, std::vector<ZipItem> *items)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("update: cannot open %s\r\n", zip_path);
        return -1;
    }

    // The end record: the last one within the final 64 KiB + 22 bytes. Only
    // this tail, the directory and the local headers are read here.
    off_t size = st.st_size;
    size_t tail_len = (size_t)std::min<off_t>(size, 65557);
    std::vector<uint8_t> tail(tail_len);
    if (tail_len < 22 || read_at(fd, size - (off_t)tail_len, tail.data(), tail_len) != 0) {
        printf("update: %s is not a zip archive\r\n", zip_path);
        return -1;
    }
    long eocd = -1;
    for (long i = (long)tail_len - 22; i >= 0; i--) {
        if (rd32(&tail[(size_t)i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) {
        printf("update: %s is not a zip archive\r\n", zip_path);
        return -1;
    }
    const uint8_t *e = &tail[(size_t)eocd];
    off_t eocd_off = size - (off_t)tail_len + eocd;
    uint32_t disk = rd16(e + 4), cd_disk = rd16(e + 6), here = rd16(e + 8), count = rd16(e + 10);
    uint32_t cd_size = rd32(e + 12), cd_off = rd32(e + 16), comment = rd16(e + 20);
    // A 64-bit directory (or a split archive) would be read by the unzip tool
    // from records this check does not look at: refused whole.
    bool zip64_locator = eocd_off >= 20 && eocd >= 20 && rd32(e - 20) == 0x07064b50;
    if (zip64_locator || disk != 0 || cd_disk != 0 || here != count || count == 0xFFFF ||
        cd_size == 0xFFFFFFFFu || cd_off == 0xFFFFFFFFu) {
        printf("update: %s is a split or 64-bit archive, which is not taken\r\n", zip_path);
        return -1;
    }
    // The directory ends where the end record begins and the end record at
    // the file's end: otherwise the unzip tool looks for its directory
    // elsewhere (before the end record, or from another end record) than
    // the one read here.
    if ((uint64_t)eocd_off + 22 + comment != (uint64_t)size)
        return zip_refuse_whole(zip_path, "bytes follow its end record");
    if ((uint64_t)cd_off + cd_size != (uint64_t)eocd_off)
        return zip_refuse_whole(zip_path, "its directory is not where its end record says");
    std::vector<uint8_t> cd(cd_size);
    if (cd_size > 0 && read_at(fd, (off_t)cd_off, cd.data(), cd_size) != 0)
        return zip_damaged(zip_path);

    std::set<std::string> names;
    size_t p = 0;
    for (uint32_t k = 0; k < count; k++) {
        if (p + 46 > cd.size() || rd32(&cd[p]) != 0x02014b50)
            return zip_damaged(zip_path);
        const uint8_t *c = &cd[p];
        uint32_t flags = rd16(c + 8), method = rd16(c + 10);
        uint32_t nlen = rd16(c + 28), xlen = rd16(c + 30), clen = rd16(c + 32), start_disk = rd16(c + 34);
        uint32_t ext = rd32(c + 38);
        if (p + 46 + nlen + xlen + clen > cd.size())
            return zip_damaged(zip_path);
        ZipItem it;
        it.name.assign((const char *)c + 46, nlen);
        it.method = method;
        it.crc = rd32(c + 16);
        it.csize = rd32(c + 20);
        it.usize = rd32(c + 24);
        it.header = rd32(c + 42);
        // Whatever host wrote it, the unzip tool reads the upper half of the
        // external attributes as a file type on several of them: only plain
        // files and folders are taken.
        mode_t type = (mode_t)(ext >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return zip_refuse(zip_path, S_ISLNK(type) ? "a link" : "a special file");
        if (!zip_name_ok(it.name, flat))
            return zip_refuse(zip_path, "a name outside its folder");
        // An encrypted entry would make the tool ask for a password.
        if (flags & 0x0041)
            return zip_refuse(zip_path, "an encrypted entry");
        if (method != 0 && method != 8)
            return zip_refuse(zip_path, "a compression method other than stored or deflated");
        if ((method == 0 && it.csize != it.usize) || it.csize == 0xFFFFFFFFu || it.usize == 0xFFFFFFFFu ||
            it.header == 0xFFFFFFFFu || start_disk != 0)
            return zip_damaged(zip_path);
        std::string key = it.name;
        while (key.size() > 1 && key.back() == '/')
            key.pop_back();
        if (!names.insert(key).second)
            return zip_refuse(zip_path, "a name given twice");
        if (zip_local_agrees(fd, zip_path, cd_off, flags, &it) != 0)
            return -1;
        items->push_back(it);
        p += 46 + nlen + xlen + clen;
    }
    if (p != cd.size())
        return zip_damaged(zip_path);
    // No two entries share bytes: each entry's data is its own.
    std::vector<const ZipItem *> order;
    for (const ZipItem &it : *items)
        order.push_back(&it);
    std::sort(order.begin(), order.end(), [](const ZipItem *a, const ZipItem *b) { return a->header < b->header; });
    for (size_t k = 1; k < order.size(); k++) {
        if (order[k]->header < order[k - 1]->end)
            return zip_refuse_whole(zip_path, "two entries share their data");
    }
    return 0;
}

static int zip_open(const char *zip_path)
{
    int fd = open(zip_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        printf("update: cannot open %s\r\n", zip_path);
    return fd;
}

int update_zip_list(const char *zip_path, int flat, std::vector<UpdateZipEntry> *entries)
{
    int fd = zip_open(zip_path);
    if (fd < 0)
        return -1;
    std::vector<ZipItem> items;
    int r = zip_read(fd, zip_path, flat, &items);
    close(fd);
    if (r == 0 && entries) {
        for (const ZipItem &it : items)
            entries->push_back({it.name, it.usize});
    }
    return r;
}

int update_zip_check(const char *zip_path, int flat)
{
    return update_zip_list(zip_path, flat, NULL);
}

// Inflates every entry without writing it anywhere: each must give exactly
// the bytes and the CRC its directory promises, so that what the unzip tool
// writes is bounded by the sizes the room was checked against.
static int zip_data_check(int fd, const char *zip_path, const std::vector<ZipItem> &items)
{
    std::vector<uint8_t> in(65536), out(65536);
    for (const ZipItem &it : items) {
        uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
        uint64_t produced = 0, left = it.csize, at = it.data;
        int ok = 1;
        if (it.method == 0) {
            while (left > 0 && ok) {
                size_t n = (size_t)std::min<uint64_t>(left, in.size());
                ok = read_at(fd, (off_t)at, in.data(), n) == 0;
                crc = (uint32_t)crc32(crc, in.data(), (uInt)n);
                at += n;
                left -= n;
                produced += n;
            }
        } else {
            z_stream z;
            memset(&z, 0, sizeof(z));
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return zip_refuse_whole(zip_path, "no memory to check it");
            int zr = Z_OK;
            while (ok && zr != Z_STREAM_END) {
                if (z.avail_in == 0) {
                    if (left == 0) {
                        ok = 0;
                        break;
                    }
                    size_t n = (size_t)std::min<uint64_t>(left, in.size());
                    if (read_at(fd, (off_t)at, in.data(), n) != 0) {
                        ok = 0;
                        break;
                    }
                    at += n;
                    left -= n;
                    z.next_in = in.data();
                    z.avail_in = (uInt)n;
                }
                z.next_out = out.data();
                z.avail_out = (uInt)out.size();
                zr = inflate(&z, Z_NO_FLUSH);
                if (zr != Z_OK && zr != Z_STREAM_END) {
                    ok = 0;
                    break;
                }
                size_t got = out.size() - z.avail_out;
                produced += got;
                crc = (uint32_t)crc32(crc, out.data(), (uInt)got);
                // A stream that gives more than promised is stopped here,
                // however much more it would give.
                if (produced > it.usize) {
                    inflateEnd(&z);
                    return zip_refuse_whole(zip_path, "an entry inflates to more than its directory says");
                }
            }
            if (z.avail_in != 0 || left != 0)
                ok = 0;
            inflateEnd(&z);
        }
        if (!ok || produced != it.usize || crc != it.crc) {
            printf("update: %s is refused: %s does not unpack to the size and CRC its directory gives\r\n", zip_path,
                   it.name.c_str());
            return -1;
        }
    }
    return 0;
}

// Whether the entries fit into dir with room for the installation: every
// installed file is copied beside its target before the unpacked one goes,
// so the largest one counts twice, and a reserve stays free for the unit.
static int zip_fits(const char *zip_path, const char *dir, const std::vector<ZipItem> &items)
{
    uint64_t total = 0, largest = 0;
    for (const ZipItem &it : items) {
        total += it.usize;
        largest = std::max<uint64_t>(largest, it.usize);
    }
    uint64_t need = total + largest + UPDATE_ROOM_RESERVE, room = FsFreeBytes(dir);
    if (need > room) {
        printf("update: %s is refused: it unpacks to %llu bytes and needs %llu with the installation, %s has %llu "
               "free\r\n",
               zip_path, (unsigned long long)total, (unsigned long long)need, dir, (unsigned long long)room);
        return -1;
    }
    return 0;
}

// Checks a zip archive whole before anything is unpacked: its directory and
// local headers, the room it needs in dir and the data of every entry.
static int zip_check_for(const char *zip_path, const char *dir, int flat, std::vector<ZipItem> *items)
{
    int fd = zip_open(zip_path);
    if (fd < 0)
        return -1;
    int r = zip_read(fd, zip_path, flat, items);
    if (r == 0)
        r = zip_fits(zip_path, dir, *items);
    if (r == 0)
        r = zip_data_check(fd, zip_path, *items);
    close(fd);
    return r;
}

int update_zip_verify(const char *zip_path, const char *dir, int flat)
{
    std::vector<ZipItem> items;
    return zip_check_for(zip_path, dir, flat, &items);
}

static int scan_entry(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)ftw;
    if (type == FTW_NS || type == FTW_DNR) {
        printf("update: cannot examine %s\r\n", path);
        return 1;
    }
    if (type == FTW_SL || type == FTW_SLN || S_ISLNK(st->st_mode)) {
        printf("update: %s is a link, refused\r\n", path);
        return 1;
    }
    if (S_ISDIR(st->st_mode))
        return 0;
    if (!S_ISREG(st->st_mode)) {
        printf("update: %s is neither a file nor a folder, refused\r\n", path);
        return 1;
    }
    if (st->st_nlink > 1) {
        printf("update: %s is linked from elsewhere, refused\r\n", path);
        return 1;
    }
    return 0;
}

int update_dir_scan(const char *dir)
{
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("update: %s is not a folder\r\n", dir);
        return -1;
    }
    return nftw(dir, scan_entry, 16, FTW_PHYS) == 0 ? 0 : -1;
}

// What unpacking the entries into a folder would make there: the files they
// name and the folders they name or imply, relative to it.
struct Unpacked {
    std::set<std::string> files, folders;
};

// Of what unpacking the entries into dir makes, what dir does not hold yet
// (taken before the unpacking: only that is the unpacking's to remove).
static Unpacked unpacked_new(const char *dir, const std::vector<ZipItem> &items)
{
    Unpacked u;
    for (const ZipItem &it : items) {
        std::string n = it.name;
        bool folder = !n.empty() && n.back() == '/';
        while (!n.empty() && n.back() == '/')
            n.pop_back();
        if (n.empty())
            continue;
        (folder ? u.folders : u.files).insert(n);
        for (size_t s = n.find('/'); s != std::string::npos; s = n.find('/', s + 1))
            u.folders.insert(n.substr(0, s));
    }
    std::string base = std::string(dir);
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    struct stat st;
    for (auto *names : {&u.files, &u.folders})
        for (auto i = names->begin(); i != names->end();)
            i = lstat((base + *i).c_str(), &st) == 0 ? names->erase(i) : std::next(i);
    return u;
}

// Removes what a failed unpacking made in dir: the files and folders it
// created (deepest first), without following a link and without touching a
// folder that still holds something else. What dir held before stays (a
// file of the same name as an entry may hold the archive's copy).
static void unpacked_remove(const char *dir, Unpacked made)
{
    std::string base = std::string(dir);
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    for (const std::string &f : made.files) {
        std::string path = base + f;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            made.folders.insert(f);
        else
            unlink(path.c_str());
    }
    std::vector<std::string> order(made.folders.begin(), made.folders.end());
    std::sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string &f : order)
        rmdir((base + f).c_str());
}

int update_unpack(const char *zip, const char *dir, int flat)
{
    std::vector<ZipItem> items;
    if (zip_check_for(zip, dir, flat, &items) != 0)
        return -1;
    Unpacked made = unpacked_new(dir, items);
    const char *argv[] = {"unzip", "-o", "-q", "-d", dir, zip, NULL};
    if (update_run_argv(argv) != 2) {
        printf("update: %s could not be unpacked, what it left is removed\r\n", zip);
        unpacked_remove(dir, made);
        return -1;
    }
    if (update_dir_scan(dir) != 0) {
        printf("update: %s unpacked into something other than files and folders, what it left is removed\r\n", zip);
        unpacked_remove(dir, made);
        return -1;
    }
    return 0;
}

/* ---------------- installation ---------------- */

// The one program file of the unpacked package, or "" (none, several, empty).
static std::string package_program(void)
{
    glob_t g;
    std::string found;
    if (glob(UPDATE_DIR "MKR_DO20*", 0, NULL, &g) != 0) {
        printf("update: package holds no program\r\n");
        return found;
    }
    struct stat st;
    if (g.gl_pathc != 1)
        printf("update: package holds %zu program files\r\n", g.gl_pathc);
    else if (!one_component(base_name(g.gl_pathv[0])) || lstat(g.gl_pathv[0], &st) != 0 ||
             !S_ISREG(st.st_mode) || st.st_size == 0)
        printf("update: package's program is not a usable file\r\n");
    else
        found = g.gl_pathv[0];
    globfree(&g);
    return found;
}

int update_program_archive_usable(const char *zip_path)
{
    // Checked whole, with the room it needs beside what the update folder
    // already holds.
    std::vector<ZipItem> entries;
    if (zip_check_for(zip_path, UPDATE_DIR, 1, &entries) != 0)
        return 0;
    std::set<std::string> programs;
    int empty = 0;
    for (const auto &e : entries) {
        if (e.name.compare(0, 8, "MKR_DO20") == 0) {
            programs.insert(e.name);
            empty |= e.usize == 0;
        }
    }
    // Program files already in the folder count too: the installation takes
    // every name that begins so.
    glob_t g;
    if (glob(UPDATE_DIR "MKR_DO20*", 0, NULL, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++)
            programs.insert(base_name(g.gl_pathv[i]));
        globfree(&g);
    }
    if (programs.size() != 1 || empty) {
        printf("update: program archive holds %zu program files%s, nothing to install\r\n", programs.size(),
               empty ? " (an empty one)" : "");
        return 0;
    }
    return 1;
}

uint32_t update_install_wait_ms = 300000;

// The executor is another thread: its progress is measured in real time.
static uint64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

int update_wait_install(void)
{
    uint64_t start = real_ms();
    while (flag_upgrade_finish.load() == 0) {
        if (real_ms() - start >= update_install_wait_ms) {
            printf("update: the installation did not finish within %u s\r\n", update_install_wait_ms / 1000);
            return 0;
        }
        plat_sleep_ms(100);
    }
    return 1;
}

// A configuration file with the receiver's 324-line layout: every line ends
// in LF and holds "name:value".
static int config_layout_ok(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return 0;
    int lines = 0, ok = 1, colon = 0, len = 0, c, last = '\n';
    while ((c = fgetc(f)) != EOF) {
        last = c;
        if (c == '\n') {
            if (!colon)
                ok = 0;
            lines++;
            colon = 0;
            len = 0;
            continue;
        }
        if (c == ':')
            colon = 1;
        if (c == '\0' || ++len > 1024)
            ok = 0;
    }
    fclose(f);
    return ok && last == '\n' && lines == CONFIG_FILE_LINES;
}

int update_other(void)
{
    int installed = 0, failed = 0;
    if (exists(UPDATE_DIR "libnavfuse.so")) {
        glob_t g;
        if (glob(UPDATE_DIR "*.so", 0, NULL, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; i++) {
                const char *name = base_name(g.gl_pathv[i]);
                std::string dst = std::string("/usr/lib/") + name;
                if (!one_component(name) || install_file(g.gl_pathv[i], dst.c_str(), 0755) != 0)
                    failed++;
                else
                    installed++;
            }
            globfree(&g);
        }
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "unzip")) {
        if (install_file(UPDATE_DIR "unzip", "/usr/bin/unzip", 0755) == 0)
            installed++;
        else
            failed++;
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "force_powerdown")) {
        mkdir("/app/debug", 0755);
        if (install_file(UPDATE_DIR "force_powerdown", "/app/debug/force_powerdown", 0755) == 0)
            installed++;
        else
            failed++;
        SystemCallExe("sync");
    }
    if (exists(UPDATE_DIR "NEW_ConfigFile.txt")) {
        // The file and the first backup are replaced; the _cp backup stays as
        // the last known good copy.
        if (!config_layout_ok(UPDATE_DIR "NEW_ConfigFile.txt")) {
            printf("update: replacement configuration file refused (not the receiver's layout)\r\n");
            failed++;
        } else if (install_file(UPDATE_DIR "NEW_ConfigFile.txt", "/app/ConfigFile.txt", 0644) == 0) {
            const char *argv[] = {"cp", "-f", "/app/ConfigFile.txt", "/app/ConfigFileBackup.txt", NULL};
            update_run_argv(argv);
            change_file_mode("/app/ConfigFileBackup.txt", 0644);
            installed++;
        } else {
            failed++;
        }
        SystemCallExe("sync");
    }
    return failed ? -1 : installed;
}

static int fix_web_mode(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)ftw;
    if (type == FTW_SL || type == FTW_SLN || (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode))) {
        printf("update: web pages hold %s, which is neither a file nor a folder\r\n", path);
        return 1;
    }
    return change_file_mode(path, 0755) == 0 ? 0 : 1;
}

// Unpacks the web pages beside the installed ones and swaps them in; the old
// pages stay when anything fails.
static int install_web_pages(void)
{
    SystemCallExe("rm -rf " WEB_NEW " " WEB_OLD);
    mkdir(WEB_ROOT, 0755);
    if (mkdir(WEB_NEW, 0700) != 0 || update_unpack(WEB_PACKAGE, WEB_NEW, 0) != 0) {
        SystemCallExe("rm -rf " WEB_NEW);
        printf("update: web pages not installed\r\n");
        return -1;
    }
    plat_sleep_ms(2000);
    struct stat st;
    int ok = lstat(WEB_NEW "/www", &st) == 0 && S_ISDIR(st.st_mode) &&
             nftw(WEB_NEW "/www", fix_web_mode, 16, FTW_PHYS) == 0;
    if (ok) {
        int had_old = lstat(WEB_DIR, &st) == 0;
        if (had_old && rename(WEB_DIR, WEB_OLD) != 0) {
            ok = 0;
        } else if (rename(WEB_NEW "/www", WEB_DIR) != 0) {
            if (had_old)
                rename(WEB_OLD, WEB_DIR);
            ok = 0;
        }
    }
    SystemCallExe("rm -rf " WEB_NEW " " WEB_OLD);
    unlink(WEB_PACKAGE);
    SystemCallExe("sync");
    if (!ok)
        printf("update: web pages not installed\r\n");
    return ok ? 0 : -1;
}

void update_do20(void)
{
    if (!is_update(UPDATEOP_DO20)) {
        printf("**********skip update do20 .....");
        return;
    }
    set_web_update_state(UPDATE_STATE_OS);
    if (update_unpack(PROGRAM_ARCHIVE, UPDATE_DIR, 1) != 0) {
        printf("update: program archive refused, nothing installed\r\n");
        return;
    }
    plat_sleep_ms(1000);
    std::string program = package_program();
    update_other();
    int moved = !program.empty() && install_file(program.c_str(), PROGRAM_PATH, 0755) == 0;
    SystemCallExe("sync");
    if (exists(WEB_PACKAGE))
        install_web_pages();
    plat_sleep_ms(1000);
    // The result counts the program only.
    if (moved)
        set_update_result(UPDATEOP_DO20, 1);
}

int update_install_received_package(const char *package)
{
    SystemCallExe("rm -rf " UPDATE_DIR);
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    SystemCallExe("mkdir " UPDATE_DIR);
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    int ok = rename(package, UPDATE_DIR "DO20.zip") == 0;
    if (!ok) {
        printf("update: no received package: %s\r\n", strerror(errno));
        unlink(package);
    }
    ok = ok && update_unpack(UPDATE_DIR "DO20.zip", UPDATE_DIR, 1) == 0;
    plat_sleep_ms(1000);
    std::string program = ok ? package_program() : std::string();
    ok = !program.empty();
    // Extras only with a program to go with them; the program last.
    if (ok)
        update_other();
    ok = ok && install_file(program.c_str(), PROGRAM_PATH, 0755) == 0;
    SystemCallExe("rm -rf " UPDATE_DIR);
    SystemCallExe("sync");
    SystemCallExe("sync");
    plat_sleep_ms(1000);
    SystemCallExe("sync");
    return ok ? 0 : -1;
}

void update_over(void)
{
    DevCtrlFlageSet(SHUTDOWNCTRL);
    set_web_update_state(UPDATE_STATE_OVER);
    M925ToDisplayInfo();
    SystemCallExe("rm /usrdata/update/ -rf");
    plat_sleep_ms(2000);
    BT_PL_init();
    plat_sleep_ms(2000);
    Operate_Restart();
}

/* ---------------- start-up backup ---------------- */

void FirmwareBackup(void)
{
    static const char *const files[] = {"/app/ConfigFile.txt", "/app/shadow.txt", "/app/vinto",
                                        "/usr/lib/libnavfuse.so", "/usr/lib/libquorp.so"};
    // The user's copies of the configuration are what a damaged or missing
    // file is repaired from: a file that does not read whole never replaces them.
    const bool config_whole = config_file_reads_whole(CONFIG_FILE_PATH) == 1;
    if (!config_whole)
        printf("start-up backup: %s does not read whole, its copies are kept\r\n", CONFIG_FILE_PATH);
    char cmd[160];
    SystemCallExe("mkdir /usrdata/appback/");
    for (const char *f : files) {
        if (f == files[0] && !config_whole)
            continue;
        snprintf(cmd, sizeof(cmd), "cp %s /usrdata/appback/ -rf", f);
        SystemCallExe(cmd);
    }
    if (exists("/app/Pole_XY.ini")) {
        SystemCallExe("cp /app/Pole_XY.ini /usrdata/appback/ -rf");
        SystemCallExe("cp /app/Pole_XY.ini /backup/ -rf");
    }
    for (const char *f : files) {
        if (f == files[0] && !config_whole)
            continue;
        snprintf(cmd, sizeof(cmd), "cp %s /backup/ -rf", f);
        SystemCallExe(cmd);
    }
    SystemCallExe("sync");
    sync();
    plat_sleep_ms(1000);
}
