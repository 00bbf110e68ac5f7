// Cost of the cloud link's received stream (frames found, refused ones
// searched again) per byte received, on 64 KiB of each kind of input: random
// bytes, frames back to back, and the inputs that make the search work
// hardest: a frame start every 16 bytes claiming the longest body, one every
// 5 bytes (the densest whose headers hold), and sync bytes over and over.
// Each is followed by 10,239 zero bytes, so that every start in it is
// decided. Timed per side (bytes a second); with --insn-counts
// (tests/support/insn_counts.sh) it counts the instructions per byte
// instead, which do not depend on the machine's load, with each side's
// multiple of random bytes'.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

#include "../../support/insn_counts.h"
#include "kwb_reference.h"
#include "net/cloudframe.h"

namespace {

const size_t kBytes = 64 * 1024;

struct Side {
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<Side> sides()
{
    std::mt19937 rng(92);
    std::vector<uint8_t> noise(kBytes), frames;
    for (uint8_t &b : noise)
        b = (uint8_t)rng();
    while (frames.size() < kBytes) {
        std::vector<uint8_t> f = ref_frame(21, std::string(rng() % 300, 'x'));
        frames.insert(frames.end(), f.begin(), f.end());
    }
    frames.resize(kBytes);
    std::vector<Side> s = {{"random bytes", noise},
                           {"frames back to back", frames},
                           {"a start every 16 bytes, longest claim", forged_starts(kBytes, 16)},
                           {"a start every 5 bytes", repeated({0xCC, 0x66, 0x12, 0x1C, 0x26}, kBytes)},
                           {"sync bytes over and over", repeated({0xCC, 0x66, 0x12}, kBytes)}};
    for (Side &e : s)
        e.bytes.resize(e.bytes.size() + KWB_FRAME_MAX_LEN, 0);
    return s;
}

// The refusal lines go to /dev/null while body runs.
template <class F> void quietly(F &&body)
{
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    body();
    fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

void stream(benchmark::State &state, const std::vector<uint8_t> *bytes)
{
    auto s = std::make_unique<KWB_Stream>();
    quietly([&] {
        for (auto _ : state) {
            KWB_StreamReset(s.get());
            benchmark::DoNotOptimize(KWB_StreamFeed(s.get(), bytes->data(), (int)bytes->size(), NULL, NULL));
        }
    });
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes->size());
}

int count_instructions()
{
    auto s = std::make_unique<KWB_Stream>();
    for (const Side &e : sides()) {
        auto feed = [&] {
            KWB_StreamReset(s.get());
            KWB_StreamFeed(s.get(), e.bytes.data(), (int)e.bytes.size(), NULL, NULL);
        };
        quietly(feed);
        insn_counts::Count(e.name, (double)e.bytes.size(), "byte", [&] { quietly(feed); });
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    static const std::vector<Side> all = sides();
    for (const Side &e : all)
        benchmark::RegisterBenchmark((std::string("cloud_stream/") + e.name).c_str(), stream, &e.bytes);
    return insn_counts::Main(argc, argv, count_instructions);
}
