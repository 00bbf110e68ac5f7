// Decoding of a package received over the maintenance port: decrypt, inflate,
// walk the chain of image records and write the images whose MD5 matches.
// Every size in the package is checked against what was actually received,
// decrypted and inflated; a package that fails any step leaves no file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "update/crypto.h"
#include "update/update.h"

#ifndef VINTO_PACKAGE_PASSWORD
// Decodefile drives the stages in turn. A clear outer header gives the sizes for decryption, and
// the decrypted bytes open with a second header of the same layout that gives the sizes for
// inflating. Each stage fills a heap buffer for the next, and the accepted images end up joined,
// in chain order, in one file that gets its final name last. Decryption works through the global
// in-memory files, so two decodes must not run at once.
#define VINTO_PACKAGE_PASSWORD "Vinto#Pkg2019-16"
#endif
// sizeof counts the terminating zero, hence the minus one; the 16-byte copy below relies on this
// length.
static_assert(sizeof(VINTO_PACKAGE_PASSWORD) - 1 == 16, "the package password is 16 bytes");

// Raw bytes without a terminating zero, so the length has to be passed along with the array.
uint8_t md5passwd[16];
// The flag exists so that its initialiser makes the copy during static initialisation; until then
// the array is all zeros.
[[maybe_unused]] static const bool md5passwd_set = [] {
    memcpy(md5passwd, VINTO_PACKAGE_PASSWORD, 16);
    return true;
}();

const char *update_firmware_path = "/usrdata/DO20FIRMWARE";

#define PACKAGE_MAX (5u * 1024 * 1024)

// Builds a little-endian word byte by byte, so p needs no alignment: 00 10 00 00 gives 4096. The
// casts precede the shifts because a top byte of 0x80 or more, shifted by 24, would not fit a
// signed int.
static uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Loops because write may take only part of the data; a result of 0 counts as failure, or the loop
// could spin for ever.
static int write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// Reads 28 bytes from p without a length check, so the caller must make sure that they are there.
void read_package_header(const uint8_t *p, encrypt_header *h)
{
    h->magic_number = rd32(p);
    h->pre_size = rd32(p + 4);
    h->post_size = rd32(p + 8);
    for (int i = 0; i < 4; i++)
        h->reserve[i] = rd32(p + 12 + 4 * i);
}

// Reads 72 bytes at fixed offsets, again unchecked; name and version are copied as raw 8-byte
// fields and need not end in a zero.
void read_bin_header(const uint8_t *p, bin_header *h)
{
    h->magic_number = rd32(p);
    memcpy(h->name, p + 4, 8);
    memcpy(h->version, p + 12, 8);
    h->ID = rd32(p + 20);
    h->bType = rd32(p + 24);
    h->size = rd32(p + 28);
    memcpy(h->md5_chksum, p + 32, 16);
    h->firmware_addr = rd32(p + 48);
    h->next_image = rd32(p + 52);
    for (int i = 0; i < 4; i++)
        h->reserve[i] = rd32(p + 56 + 4 * i);
}

// Decrypts the stream of the package into plain (capacity pre_size); the
// decrypted length, or -1.
static long decrypt_package(const uint8_t *arr, uint32_t post_size, uint8_t *plain, uint32_t pre_size)
{
    FILE_add f = {};
    f.baseAddr = (uint8_t *)arr + PACKAGE_HEADER_LEN;
    f.fileSize = post_size;
    // The input is only read; a limit of 0 makes any write to it fail.
    f.fileLimit = 0;
    chgfinfo(&f, "ENFILE");
    f.baseAddr = plain;
    f.fileSize = 0;
    // The output starts empty and may grow to pre_size, the size of the buffer behind it.
    f.fileLimit = pre_size;
    chgfinfo(&f, "DEFILE");
    FILE_add *in = fopen_add("ENFILE");
    FILE_add *out = fopen_add("DEFILE");
    int r = decrypt_stream(in, out, md5passwd, 16);
    long n = (long)out->fileSize;
    fclose_add(in);
    fclose_add(out);
    if (r != 0) {
        printf("update: package does not decrypt (wrong password or damaged)\r\n");
        return -1;
    }
    return n;
}

// Inflates the decrypted stream; the inflated data (malloc'd) and its length.
static uint8_t *inflate_package(const uint8_t *plain, long plain_len, uLongf *out_len)
{
    if (plain_len < PACKAGE_HEADER_LEN) {
        printf("update: decrypted stream too short\r\n");
        return NULL;
    }
    comp_header ch;
    read_package_header(plain, &ch);
    uint32_t pre_size = ch.pre_size, post_size = ch.post_size;
    // The length check above keeps this subtraction from going below zero.
    if ((uint64_t)post_size > (uint64_t)plain_len - PACKAGE_HEADER_LEN || pre_size > PACKAGE_MAX) {
        printf("update: compressed sizes out of range (%u, %u)\r\n", pre_size, post_size);
        return NULL;
    }
    // Leaves 4096 bytes beyond the declared size, so the inflated data may be somewhat longer than
    // pre_size; anything larger makes uncompress fail.
    uLongf cap = (uLongf)pre_size + 4096;
    uint8_t *data = (uint8_t *)malloc(cap);
    if (data == NULL)
        return NULL;
    // On entry cap is the room in data, on return the length really produced, and that is what the
    // image checks use.
    int zr = uncompress(data, &cap, plain + PACKAGE_HEADER_LEN, post_size);
    if (zr != Z_OK) {
        printf("update: package does not inflate (zlib %d)\r\n", zr);
        free(data);
        return NULL;
    }
    *out_len = cap;
    return data;
}

// Writes the images of the chain whose MD5 matches; the number written, or -1
// when the chain leaves the data, does not advance, or a write fails.
static int write_images(const uint8_t *data, uint64_t len, int fd)
{
    uint64_t off = 0;
    int written = 0;
    for (;;) {
        // The offsets are 64-bit, so adding 32-bit sizes from the package cannot wrap past these
        // checks.
        if (off + BIN_HEADER_LEN > len) {
            printf("update: image record beyond the package's end\r\n");
            return -1;
        }
        const uint8_t *h = data + off;
        bin_header hd;
        read_bin_header(h, &hd);
        uint32_t size = hd.size, next = hd.next_image;
        if (off + BIN_HEADER_LEN + size > len) {
            printf("update: image of %u bytes beyond the package's end\r\n", size);
            return -1;
        }
        uint8_t md5[16];
        md5_t(h + BIN_HEADER_LEN, size, md5);
        // A mismatch drops this image alone and the walk goes on, whereas a broken chain or a
        // failed write ends it with -1.
        if (memcmp(md5, hd.md5_chksum, 16) == 0) {
            if (write_all(fd, h + BIN_HEADER_LEN, size) != 0) {
                printf("update: cannot write the image: %s\r\n", strerror(errno));
                return -1;
            }
            written++;
        } else {
            printf("update: image at %llu fails its MD5, left out\r\n", (unsigned long long)off);
        }
        if (next == 0)
            return written;
        // next counts from the start of this record, so it must clear the header and the image. An
        // image of 1000 bytes needs a next of at least BIN_HEADER_LEN + 1000; this also makes off
        // grow each time, so the loop ends.
        if ((uint64_t)next < (uint64_t)BIN_HEADER_LEN + size) {
            printf("update: image chain does not advance\r\n");
            return -1;
        }
        off += next;
    }
}

int Decodefile(const uint8_t *arr, uint32_t len)
{
    // A file left from an earlier package must never be taken for this one.
    unlink(update_firmware_path);
    if (arr == NULL || len < PACKAGE_HEADER_LEN) {
        printf("update: package too short\r\n");
        return -1;
    }
    encrypt_header eh;
    read_package_header(arr, &eh);
    uint32_t pre_size = eh.pre_size, post_size = eh.post_size;
    // Widened to 64 bits, since a post_size near the 32-bit limit would otherwise wrap and pass.
    if ((uint64_t)PACKAGE_HEADER_LEN + post_size > len || pre_size > PACKAGE_MAX) {
        printf("update: package sizes out of range (%u, %u of %u received)\r\n", pre_size, post_size,
               len);
        return -1;
    }

    char tmp[256];
    // Kept beside the final file, so that the rename stays within one file system and replaces the
    // name in one step.
    snprintf(tmp, sizeof(tmp), "%s.part", update_firmware_path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        printf("open file error! \r");
        return -1;
    }

    int ok = 0;
    // malloc(0) may return NULL, which would look like lack of memory.
    uint8_t *plain = (uint8_t *)malloc(pre_size ? pre_size : 1);
    if (plain != NULL) {
        long plain_len = decrypt_package(arr, post_size, plain, pre_size);
        uLongf data_len = 0;
        uint8_t *data = plain_len >= 0 ? inflate_package(plain, plain_len, &data_len) : NULL;
        free(plain);
        if (data != NULL) {
            int n = write_images(data, data_len, fd);
            if (n == 0)
                printf("update: no image of the package passed its check\r\n");
            // One accepted image is enough; 0 and -1 both discard the file, even if images were
            // already written to it.
            ok = n > 0;
            free(data);
        }
    }
    // The contents must reach storage before the rename, or a power cut could leave the final name
    // on an incomplete file.
    if (ok && fsync(fd) != 0)
        ok = 0;
    if (close(fd) != 0)
        ok = 0;
    if (ok && rename(tmp, update_firmware_path) != 0) {
        printf("update: cannot store the package: %s\r\n", strerror(errno));
        ok = 0;
    }
    if (!ok) {
        unlink(tmp);
        return -1;
    }
    return 0;
}
