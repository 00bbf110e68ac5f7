/*
 * Swaps the descriptor the program writes its board commands to for a pipe, so a test can read
 * back the exact bytes. A PipePort redirects GNSSUartInfo.fd for as long as it lives and restores
 * the earlier value when destroyed, so nested ones must end in reverse order.
 */
#include "link_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/sample.h"
#include "core/sharememory.h"
#include "core/uart.h"

bool link_shared_memory(std::string *why)
{
    static bool done = false;
    static std::string reason;
    if (!done) {
        done = true;
        const char *sb = getenv("VINTO_SANDBOX");
        if (sb != NULL && strcmp(sb, "1") == 0)
            InitShareMemory();
        else
            reason = "not running in the sandbox";
    }
    if (why)
        *why = reason;
    return reason.empty();
}

void link_default_config(ReceiverConfig *cfg)
{
    memset(cfg, 0, sizeof(*cfg));
    strcpy(cfg->SerialNum, "SIM000123");
    cfg->WorkMode = ROVER_MODE;
    GetSystemDSPara(cfg);
    SerialPortConfig &sp2 = cfg->COM[1];
    sp2.Baudrate = 115200;
    sp2.COMDSPara.Switch.Enable = 1;
    sp2.COMDSPara.Switch.Type = NMEA_DS_TYPE;
    sp2.COMDSPara.NMEA[0] = {218, 1, 0, 1};
    sp2.COMDSPara.NMEA[1] = {225, 1, 0, 1};
    cfg->COM[0].Baudrate = 9600;
    cfg->COM[0].COMDSPara.Switch.Type = NMEA_DS_TYPE;
}

PipePort::PipePort()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
        rd_ = p[0];
        wr_ = p[1];
        // take() reads until the pipe is empty; without O_NONBLOCK its last read would wait
        // forever, because this object itself holds the write end open.
        fcntl(rd_, F_SETFL, O_NONBLOCK);
        fcntl(wr_, F_SETPIPE_SZ, 1 << 20);
    }
    saved_ = GNSSUartInfo.fd;
    static bool init = false;
    if (!init) {
        Init_UartInfo(&GNSSUartInfo);
        init = true;
    }
    // Set after Init_UartInfo, so whatever that call leaves in fd is replaced.
    GNSSUartInfo.fd = wr_;
}

PipePort::~PipePort()
{
    GNSSUartInfo.fd = saved_;
    close(rd_);
    close(wr_);
}

std::string PipePort::take()
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(rd_, buf, sizeof(buf))) > 0)
        s.append(buf, (size_t)n);
    return s;
}
