// Throughput of the board stream framers on the real captures, next to the
// board link's 46,080 bytes/s (460800 baud, 10 bits a byte).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/gnssframe.h"

static int count_frame(BinaryMsg *) { return 0; }
static void count_line(NMEAMsg *) {}
static int to_nowhere(uint8_t *, int len) { return len; }

static void framers(benchmark::State &state, const char *rel)
{
    std::ifstream f(std::string(VINTO_TESTDATA_DIR) + "/" + rel, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    gnss_consumers = {to_nowhere, count_frame, count_frame, count_frame, count_frame, count_line};
    for (auto _ : state) {
        GNSS_Decoder_Reset();
        gnssfilter_msg.w_index = 0;
        for (uint8_t c : data)
            GNSS_Decode_Byte(c);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    state.counters["board_link_Bps"] = 46080;
    state.counters["x_board_link"] = benchmark::Counter(
        (double)state.iterations() * (double)data.size() / 46080.0, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(framers, board_binary, "rtklib/oemv_200911218.gps");
BENCHMARK_CAPTURE(framers, rtcm3, "rtklib/GMSD7_20121014.rtcm3");
BENCHMARK_CAPTURE(framers, rtcm2, "rtklib/testglo.rtcm2");
BENCHMARK_CAPTURE(framers, mixed_text_rtcm3, "pyrtcm/pygpsdata-RTCM3.log");

BENCHMARK_MAIN();
