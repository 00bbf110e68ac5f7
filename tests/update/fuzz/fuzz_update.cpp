// Fuzzes the maintenance-port update: frames into the transfer's state machine
// (packets, CRC packets, handshakes), whole packages into the decoder, and
// zip archives into the check that precedes every unpacking (directory, local
// headers, room, inflated data). The decoded file and the archive go to a
// private temporary folder; replies go nowhere (the port is closed); sleeps
// run on the virtual clock.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/uart.h"
#include "plat_clock.h"
#include "update/update.h"

static std::string out_dir, out_path, zip_path;

static void remove_out_dir(void)
{
    unlink(out_path.c_str());
    unlink((out_path + ".part").c_str());
    unlink(zip_path.c_str());
    rmdir(out_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/fuzz_update.XXXXXX";
    if (mkdtemp(dir) == NULL)
        abort();
    out_dir = dir;
    out_path = out_dir + "/DO20FIRMWARE";
    zip_path = out_dir + "/package.zip";
    atexit(remove_out_dir);
    update_firmware_path = out_path.c_str();
    Init_UartInfo(&Com1Info);
    Com1Info.fd = -1;
    plat_clock_set_virtual(1);
    memcpy(md5passwd, "fuzz-password-16", 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        Decodefile(data + 1, (uint32_t)(size - 1));
        return 0;
    }
    if (data[0] & 2) {
        FILE *f = fopen(zip_path.c_str(), "wb");
        if (f == NULL)
            abort();
        fwrite(data + 1, 1, size - 1, f);
        fclose(f);
        update_zip_verify(zip_path.c_str(), out_dir.c_str(), data[0] & 4 ? 0 : 1);
        unlink(zip_path.c_str());
        return 0;
    }
    // A run of frames, each a length byte and its bytes; the transfer is
    // opened and the buffer free at the start of each run.
    DO20_upflag = 1;
    DO20_Updata = DO20_UPDATA_ENTER;
    crc_do20_ok = 0;
    update_buffer_release(UPDATE_BUF_COM1);
    size_t off = 1;
    while (off < size) {
        size_t n = data[off++];
        if (n > size - off)
            n = size - off;
        std::string frame((const char *)data + off, n);
        // Most frames are shaped like the tool's, so the state machine is reached.
        if (frame.size() >= 4 && (frame[0] & 0x80)) {
            static const char *const kinds[] = {"$$SS", "$$AT", "$$SX", "$$SX"};
            memcpy(&frame[0], kinds[frame[1] & 3], 4);
        }
        os_update(&frame[0], (int)frame.size());
        off += n;
    }
    unlink(out_path.c_str());
    return 0;
}
