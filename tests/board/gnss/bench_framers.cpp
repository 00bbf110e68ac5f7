// Runs in the sandbox (ctest -L bench): the real decoders keep the fast-fix file.
// Throughput of the board stream decoding on the real captures, next to the
// board link's 46,080 bytes/s (460800 baud, 10 bits a byte):
// - production: the path the decoder thread runs, bytes taken from the port's
//   receive ring, framed, the frames dispatched to the real decoders (which
//   check CRCs and write the GNSS-information record under its semaphore) and
//   the pass-through handed to a controller sink; recording and the network,
//   not part of this program yet, get sinks;
// - framers: the framers alone, frames handed to sinks;
// - convbin: rtklib's convbin converting the same capture, timed in the same run.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/decode.h"
#include "board/gnssframe.h"
#include "core/monitor.h"
#include "core/orvane.h"
#include "core/sharememory.h"
#include "core/uart.h"

static const double board_link_Bps = 46080.0;

static std::vector<uint8_t> capture(const char *rel)
{
    std::ifstream f(std::string(VINTO_TESTDATA_DIR) + "/" + rel, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

static void figures(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    state.counters["x_board_link"] =
        benchmark::Counter((double)state.iterations() * (double)bytes / board_link_Bps, benchmark::Counter::kIsRate);
}

/* ---------------- framers alone ---------------- */

static int count_frame(BinaryMsg *) { return 0; }
static void count_line(NMEAMsg *) {}
static int to_nowhere(uint8_t *, int len) { return len; }

static void framers(benchmark::State &state, const char *rel)
{
    const std::vector<uint8_t> data = capture(rel);
    gnss_consumers = {to_nowhere, count_frame, count_frame, count_frame, count_frame, count_line};
    for (auto _ : state) {
        GNSS_Decoder_Reset();
        gnssfilter_msg.w_index = 0;
        GNSS_Decode_Bytes(data.data(), (int)data.size());
        benchmark::ClobberMemory();
    }
    figures(state, data.size());
    GNSS_Consumers_Default();
}

/* ---------------- production path ---------------- */

static uint8_t controller_copy[65536];
static int to_controller(uint8_t *msg, int len)
{
    // What the Bluetooth sender's queue costs at least: one copy.
    for (int off = 0; off < len; off += (int)sizeof(controller_copy)) {
        int n = len - off < (int)sizeof(controller_copy) ? len - off : (int)sizeof(controller_copy);
        memcpy(controller_copy, msg + off, (size_t)n);
    }
    benchmark::DoNotOptimize(controller_copy);
    return len;
}
static int sink_frame(BinaryMsg *) { return 0; }
static int sink_network(BinaryMsg *, NMEAMsg *) { return 0; }
static void sink_bestpos(double, double, double) {}
static void sink_void(void) {}
static int sink_int(void) { return 0; }
static bool sink_module(const char *) { return false; }
static int sink_cmd(const char *, unsigned int) { return 0; }
static uint8_t sink_shell(const char *) { return 2; }

static ReceiverConfig bench_config;
static ReceiverMonitor bench_monitor;
static GNSSInfo bench_gnss;
static UartInfo bench_port;

// Process-private records and semaphores in place of the shared segments.
static int private_sem(void)
{
    int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (id >= 0)
        init_semaphore(id, 1);
    return id;
}

static void production(benchmark::State &state, const char *rel)
{
    const std::vector<uint8_t> data = capture(rel);
    GNSS_Consumers_Default();
    gnss_consumers.to_controller = to_controller;
    decode_outputs = {sink_frame, sink_network, sink_bestpos, sink_void, sink_int, sink_module, sink_cmd, sink_shell};
    OrvaneConfig.para = &bench_config;
    OrvaneMonitor.para = &bench_monitor;
    OrvaneGNSS.para = &bench_gnss;
    OrvaneConfig.sem = private_sem();
    OrvaneMonitor.sem = private_sem();
    OrvaneGNSS.sem = private_sem();
    Init_UartInfo(&bench_port);
    GNSS_Decoder_Reset();
    for (auto _ : state) {
        state.PauseTiming();
        // The board reader's share: the capture appended to the ring.
        for (size_t i = 0; i < data.size(); i++)
            bench_port.r_buf[(bench_port.w_index + i) & RBUF_INDEX_MASK] = data[i];
        bench_port.w_index = (uint32_t)((bench_port.w_index + data.size()) & RBUF_INDEX_MASK);
        state.ResumeTiming();
        while (get_r_buff_len(&bench_port) > 0)
            GNSS_MessageHandle_Pass(&bench_port);
        BTbuff_send();
    }
    figures(state, data.size());
    for (int sem : {OrvaneConfig.sem, OrvaneMonitor.sem, OrvaneGNSS.sem})
        semctl(sem, 0, IPC_RMID);
    OrvaneConfig.para = NULL;
    OrvaneMonitor.para = NULL;
    OrvaneGNSS.para = NULL;
    Decode_Outputs_Default();
    GNSS_Consumers_Default();
}

/* ---------------- the reference decoder ---------------- */

static void convbin(benchmark::State &state, const char *format, const char *rel)
{
    const std::vector<uint8_t> data = capture(rel);
    if (system("command -v convbin >/dev/null 2>&1") != 0) {
        state.SkipWithError("convbin (rtklib) not installed");
        return;
    }
    char dir[] = "/tmp/vinto-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string cmd = std::string("cd ") + dir + " && convbin -r " + format + " -o " + dir + "/out.obs " +
                            VINTO_TESTDATA_DIR + "/" + rel + " >/dev/null 2>&1";
    for (auto _ : state) {
        int ignored = system(cmd.c_str()); // it may crash on exit after converting
        (void)ignored;
    }
    figures(state, data.size());
    const std::string rm = std::string("rm -rf ") + dir;
    int ignored = system(rm.c_str());
    (void)ignored;
}

#define CAPTURES(fn)                                                                                      \
    BENCHMARK_CAPTURE(fn, board_binary, "rtklib/oemv_200911218.gps");                                     \
    BENCHMARK_CAPTURE(fn, rtcm3, "rtklib/GMSD7_20121014.rtcm3");                                          \
    BENCHMARK_CAPTURE(fn, rtcm2, "rtklib/testglo.rtcm2");                                                 \
    BENCHMARK_CAPTURE(fn, mixed_text_rtcm3, "pyrtcm/pygpsdata-MIXED-RTCM3.log");

CAPTURES(production)
CAPTURES(framers)
BENCHMARK_CAPTURE(convbin, board_binary, "nov", "rtklib/oemv_200911218.gps")->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(convbin, rtcm3, "rtcm3", "rtklib/GMSD7_20121014.rtcm3")->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(convbin, rtcm2, "rtcm2", "rtklib/testglo.rtcm2")->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(convbin, mixed_text_rtcm3, "rtcm3", "pyrtcm/pygpsdata-MIXED-RTCM3.log")->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
