// Runs in the sandbox (ctest -L bench): the real decoders keep the fast-fix file.
// Throughput of the board stream decoding on the real captures, next to the
// board link's 46,080 bytes/s (460800 baud, 10 bits a byte), in rounds: each
// round of a capture runs three sides one after the other, each timed by the
// processor time it takes:
// - production: the path the decoder thread runs, bytes taken from the port's
//   receive ring, framed, the frames dispatched to the real decoders (which
//   check CRCs and write the GNSS-information record under its semaphore) and
//   the pass-through handed to a controller sink; recording and the network,
//   not part of this program yet, get sinks;
// - framers: the framers alone, frames handed to sinks;
// - convbin: rtklib's convbin converting the same capture once.
// The report gives each figure's median over the rounds with its spread.
// With --insn-counts (tests/support/insn_counts.sh) it counts the
// instructions per byte of the three sides instead, which do not depend on
// the machine's load (convbin's less those of its start on an empty file).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../support/bench_rounds.h"
#include "../../support/insn_counts.h"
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

// Bytes each in-process side takes in a round.
static const size_t round_bytes = 2u << 20;
static const int rounds = 31;

/* ---------------- framers alone ---------------- */

static int count_frame(BinaryMsg *) { return 0; }
static void count_line(NMEAMsg *) {}
static int to_nowhere(uint8_t *, int len) { return len; }

// Processor seconds of the framers alone over the capture, passes times.
static double framers_side(const std::vector<uint8_t> &data, size_t passes)
{
    gnss_consumers = {to_nowhere, count_frame, count_frame, count_frame, count_frame, count_line};
    const double t0 = BenchRounds::ThreadSeconds();
    for (size_t k = 0; k < passes; k++) {
        GNSS_Decoder_Reset();
        gnssfilter_msg.w_index = 0;
        GNSS_Decode_Bytes(data.data(), (int)data.size());
        benchmark::ClobberMemory();
    }
    const double t = BenchRounds::ThreadSeconds() - t0;
    GNSS_Consumers_Default();
    return t;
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

static void production_setup(void)
{
    OrvaneConfig.para = &bench_config;
    OrvaneMonitor.para = &bench_monitor;
    OrvaneGNSS.para = &bench_gnss;
    OrvaneConfig.sem = private_sem();
    OrvaneMonitor.sem = private_sem();
    OrvaneGNSS.sem = private_sem();
    Init_UartInfo(&bench_port);
    GNSS_Decoder_Reset();
}

static void production_teardown(void)
{
    for (int sem : {OrvaneConfig.sem, OrvaneMonitor.sem, OrvaneGNSS.sem})
        semctl(sem, 0, IPC_RMID);
    OrvaneConfig.para = NULL;
    OrvaneMonitor.para = NULL;
    OrvaneGNSS.para = NULL;
    Decode_Outputs_Default();
    GNSS_Consumers_Default();
}

static void production_sinks(void)
{
    GNSS_Consumers_Default();
    gnss_consumers.to_controller = to_controller;
    decode_outputs = {sink_frame, sink_network, sink_bestpos, sink_void, sink_int, sink_module, sink_cmd, sink_shell};
}

// The board reader's share, not counted: whole copies of the capture into the
// receive ring.
static void fill_ring(const std::vector<uint8_t> &data, size_t copies)
{
    for (size_t c = 0; c < copies; c++) {
        for (size_t i = 0; i < data.size(); i++)
            bench_port.r_buf[(bench_port.w_index + i) & RBUF_INDEX_MASK] = data[i];
        bench_port.w_index = (uint32_t)((bench_port.w_index + data.size()) & RBUF_INDEX_MASK);
    }
}

// The decoder thread's share: the ring emptied.
static void drain_ring(void)
{
    while (get_r_buff_len(&bench_port) > 0)
        GNSS_MessageHandle_Pass(&bench_port);
    BTbuff_send();
}

// Processor seconds of the production path over fills of the receive ring,
// each fill copies whole copies of the capture; the decoder thread's share
// is counted.
static double production_side(const std::vector<uint8_t> &data, size_t copies, size_t fills)
{
    production_sinks();
    double t = 0.0;
    for (size_t f = 0; f < fills; f++) {
        fill_ring(data, copies);
        const double t0 = BenchRounds::ThreadSeconds();
        drain_ring();
        t += BenchRounds::ThreadSeconds() - t0;
    }
    return t;
}

/* ---------------- the reference decoder ---------------- */

// Processor seconds of one conversion by rtklib's convbin (the shell that
// starts it included); below zero when it is not installed.
static double convbin_side(const std::string &cmd)
{
    const double t0 = BenchRounds::ChildrenSeconds();
    int ignored = system(cmd.c_str()); // it may crash on exit after converting
    (void)ignored;
    return BenchRounds::ChildrenSeconds() - t0;
}

// Whole copies of the capture that fill half the receive ring.
static size_t ring_copies(const std::vector<uint8_t> &data)
{
    return std::max<size_t>(1, (RBUF_MAX_LEN / 2) / data.size());
}

// Each iteration is one round of the three sides on the capture.
static void stream(benchmark::State &state, const char *format, const char *rel)
{
    const std::vector<uint8_t> data = capture(rel);
    if (data.empty()) {
        state.SkipWithError("capture missing");
        return;
    }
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
    // Whole copies of the capture in half the ring, and as many fills as
    // make a round's bytes; the framers as many passes.
    const size_t copies = ring_copies(data);
    const size_t fill_bytes = copies * data.size();
    const size_t fills = std::max<size_t>(1, (round_bytes + fill_bytes - 1) / fill_bytes);
    const size_t passes = std::max<size_t>(1, round_bytes / data.size());
    const double line = board_link_Bps;
    production_setup();
    BenchRounds r;
    for (auto _ : state) {
        const double tp = production_side(data, copies, fills);
        const double tf = framers_side(data, passes);
        const double tc = convbin_side(cmd);
        const double bp = (double)(fill_bytes * fills) / tp, bf = (double)(data.size() * passes) / tf,
                     bc = (double)data.size() / tc;
        r.Add("production_MBps", bp / 1e6);
        r.Add("production_x_link", bp / line);
        r.Add("framers_x_link", bf / line);
        r.Add("convbin_MBps", bc / 1e6);
        r.Add("convbin_x_link", bc / line);
        r.Add("production_over_convbin", bp / bc);
    }
    production_teardown();
    r.Report(state, std::string("stream/") + rel);
    const std::string rm = std::string("rm -rf ") + dir;
    int ignored = system(rm.c_str());
    (void)ignored;
}

static const struct {
    const char *name, *format, *rel;
} captures[] = {{"board_binary", "nov", "rtklib/oemv_200911218.gps"},
                {"rtcm3", "rtcm3", "rtklib/GMSD7_20121014.rtcm3"},
                {"rtcm2", "rtcm2", "rtklib/testglo.rtcm2"},
                {"mixed_text_rtcm3", "rtcm3", "pyrtcm/pygpsdata-MIXED-RTCM3.log"}};

// Per byte of each capture, under callgrind: the production path over one
// fill of half the ring and the framers alone over as many bytes, each after
// one such pass outside the count.
static int count_instructions(void)
{
    production_setup();
    for (const auto &c : captures) {
        const std::vector<uint8_t> data = capture(c.rel);
        if (data.empty()) {
            fprintf(stderr, "capture missing: %s\n", c.rel);
            return 1;
        }
        const size_t copies = ring_copies(data), bytes = copies * data.size();
        production_sinks();
        fill_ring(data, copies);
        drain_ring();
        fill_ring(data, copies);
        insn_counts::Count((std::string(c.name) + ": production path").c_str(), (double)bytes, "byte",
                           [] { drain_ring(); });
        gnss_consumers = {to_nowhere, count_frame, count_frame, count_frame, count_frame, count_line};
        auto framers = [&] {
            for (size_t k = 0; k < copies; k++) {
                GNSS_Decoder_Reset();
                gnssfilter_msg.w_index = 0;
                GNSS_Decode_Bytes(data.data(), (int)data.size());
            }
        };
        framers();
        insn_counts::Count((std::string(c.name) + ": framers alone").c_str(), (double)bytes, "byte", framers);
        const std::string dir = insn_counts::ScratchDir(), convbin = std::string("convbin -r ") + c.format + " -d " + dir;
        FILE *empty = fopen((dir + "/empty").c_str(), "w");
        if (empty)
            fclose(empty);
        insn_counts::CountCommand((std::string(c.name) + ": convbin").c_str(), (double)data.size(), "byte",
                                  convbin + " -o " + dir + "/empty.obs " + dir + "/empty",
                                  convbin + " -o " + dir + "/out.obs " + VINTO_TESTDATA_DIR + "/" + c.rel);
    }
    production_teardown();
    return 0;
}

int main(int argc, char **argv)
{
    for (const auto &c : captures)
        benchmark::RegisterBenchmark((std::string("stream/") + c.name).c_str(), stream, c.format, c.rel)
            ->Iterations(rounds)
            ->UseRealTime();
    return insn_counts::Main(argc, argv, count_instructions);
}
