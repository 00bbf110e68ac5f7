// The decryptor of update packages: AES Crypt version 2 streams (from the IV
// on) read from and written to two in-memory files.
#include <stdio.h>
#include <string.h>

#include "update/crypto.h"
#include "update/update.h"

// Two fixed slots stand in for files: chgfinfo points a slot at a caller's buffer, fopen_add opens
// it by name, and the read and write calls move its cursors. decrypt_stream pulls the input
// through one slot and pushes plain data into the other, checking a MAC over the header block
// before using its contents and one over the data at the very end. The slots are global and own no
// memory, so the buffers must outlive their use.
FILE_add instanceFILE[2] = {
    {NULL, 0, 0, NULL, NULL, 0, "ENFILE"},
    {NULL, 0, 0, NULL, NULL, 0, "DEFILE"},
};

// Sets the buffer and sizes and rewinds both cursors, but leaves isOpen alone; a name that matches
// no slot changes nothing.
void chgfinfo(const FILE_add *fp, const char *fileName)
{
    size_t n = strlen(fileName);
    for (auto &f : instanceFILE) {
        if (strncmp(f.fileName, fileName, n) != 0)
            continue;
        f.baseAddr = fp->baseAddr;
        f.fileSize = fp->fileSize;
        f.fileLimit = fp->fileLimit;
        f.pRead = f.pWrite = f.baseAddr;
    }
}

// Does not rewind: the cursors stand where chgfinfo or fclose_add left them.
FILE_add *fopen_add(const char *fileName)
{
    size_t n = strlen(fileName);
    for (auto &f : instanceFILE) {
        if (strncmp(f.fileName, fileName, n) == 0) {
            f.isOpen = 1;
            return &f;
        }
    }
    return NULL;
}

static size_t left_add(const FILE_add *fp)
{
    return (size_t)(fp->baseAddr + fp->fileSize - fp->pRead);
}

// Returns bytes, not items as fread does, and fewer than asked near the end; a null or closed file
// gives (size_t)-1.
size_t fread_add(void *buf, size_t itemSize, size_t itemCount, FILE_add *fp)
{
    if (fp == NULL || !fp->isOpen)
        return (size_t)-1;
    size_t n = itemSize * itemCount;
    size_t left = left_add(fp);
    if (n > left)
        n = left;
    memcpy(buf, fp->pRead, n);
    fp->pRead += n;
    return n;
}

size_t fwrite_add(const void *buf, size_t itemSize, size_t itemCount, FILE_add *fp)
{
    if (fp == NULL || !fp->isOpen)
        return (size_t)-1;
    size_t n = itemSize * itemCount;
    size_t room = (size_t)(fp->baseAddr + fp->fileLimit - fp->pWrite);
    // All or nothing: data that does not fit is refused whole and the file stays as it was.
    if (n > room) {
        printf("update: in-memory file %s full\r\n", fp->fileName);
        return 0;
    }
    memcpy(fp->pWrite, buf, n);
    fp->pWrite += n;
    fp->fileSize += (uint32_t)n;
    return n;
}

int feof_add(const FILE_add *fp)
{
    return fp->pRead >= fp->baseAddr + fp->fileSize;
}

// Rewinds but keeps fileSize, so the contents can still be read after a new open.
int fclose_add(FILE_add *fp)
{
    fp->pRead = fp->pWrite = fp->baseAddr;
    fp->isOpen = 0;
    return 0;
}

// A short read and the (size_t)-1 of a closed file both differ from n, so one comparison catches
// both.
static int read_exact(FILE_add *fp, uint8_t *buf, size_t n)
{
    return fread_add(buf, 1, n, fp) == n ? 0 : -1;
}

// Constant-time comparison of two MACs.
static int mac_differs(const uint8_t *a, const uint8_t *b)
{
    uint8_t d = 0;
    for (int i = 0; i < 32; i++)
        d |= (uint8_t)(a[i] ^ b[i]);
    return d != 0;
}

// Returns 0 only when both MACs match. Output is written before the final MAC is checked, so on -1
// the caller must discard whatever outfp holds.
int decrypt_stream(FILE_add *infp, FILE_add *outfp, const uint8_t *passwd, int passlen)
{
    uint8_t iv[16], digest[32], block[48], mac[32], plain[48];
    if (infp == NULL || outfp == NULL || passlen < 0 || read_exact(infp, iv, 16) != 0)
        return -1;

    // Key of the header block: 8,192 rounds of SHA-256 over the value and the password.
    memset(digest, 0, sizeof(digest));
    // The IV fills the first half of the value and zeros the second; each round then replaces all
    // 32 bytes.
    memcpy(digest, iv, 16);
    for (int i = 0; i < 8192; i++) {
        sha256_context sc;
        sha256_starts(&sc);
        sha256_update(&sc, digest, 32);
        sha256_update(&sc, passwd, (size_t)passlen);
        sha256_finish(&sc, digest);
    }
    aes_context aes;
    aes_set_key(&aes, digest, 256);
    hmac_sha256_context hm;
    hmac_sha256_starts(&hm, digest, 32);

    // The header block holds the data's IV and key.
    if (read_exact(infp, block, 48) != 0 || read_exact(infp, mac, 32) != 0)
        return -1;
    hmac_sha256_update(&hm, block, 48);
    uint8_t check[32];
    hmac_sha256_finish(&hm, check);
    if (mac_differs(check, mac))
        return -1; // wrong password or damaged header
    uint8_t chain[16];
    memcpy(chain, iv, 16);
    for (int k = 0; k < 3; k++) {
        aes_decrypt(&aes, block + 16 * k, plain + 16 * k);
        for (int i = 0; i < 16; i++)
            plain[16 * k + i] ^= chain[i];
        // CBC: each block is XORed with the encrypted block before it, so the ciphertext is kept,
        // not the result.
        memcpy(chain, block + 16 * k, 16);
    }
    // The first 16 decrypted bytes are the data's IV, the other 32 its key; both must be taken
    // before plain is cleared.
    memcpy(chain, plain, 16);
    aes_set_key(&aes, plain + 16, 256);
    hmac_sha256_starts(&hm, plain + 16, 32);
    memset(plain, 0, sizeof(plain));

    // The data blocks, then the length byte and the final MAC (33 bytes).
    size_t left = left_add(infp);
    // With 65 bytes left, 65 - 33 = 32 gives two blocks; a remainder that is no multiple of 16 is
    // rejected.
    if (left < 33 || (left - 33) % 16 != 0)
        return -1;
    size_t blocks = (left - 33) / 16;
    // Peeks at the length byte without moving the cursor, because the last block must be cut while
    // it is written.
    uint8_t last = infp->pRead[left - 33] & 0x0F;
    if (blocks == 0 && last != 0)
        return -1;
    for (size_t b = 0; b < blocks; b++) {
        uint8_t in[16], out[16];
        if (read_exact(infp, in, 16) != 0)
            return -1;
        hmac_sha256_update(&hm, in, 16);
        aes_decrypt(&aes, in, out);
        for (int i = 0; i < 16; i++)
            out[i] ^= chain[i];
        memcpy(chain, in, 16);
        // A length of 0 means a full last block: two blocks with length 5 give 16 + 5 = 21 bytes,
        // with length 0 they give 32.
        size_t n = (b + 1 == blocks && last != 0) ? last : 16;
        if (fwrite_add(out, 1, n, outfp) != n)
            return -1;
    }
    uint8_t tail[33];
    if (read_exact(infp, tail, 33) != 0)
        return -1;
    hmac_sha256_finish(&hm, check);
    // tail[0] is the length byte, which this MAC does not cover; the MAC itself starts at tail[1].
    return mac_differs(check, tail + 1) ? -1 : 0;
}
