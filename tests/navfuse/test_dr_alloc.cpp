// The engine's prediction step allocates nothing: this executable counts
// every operator new and (outside the sanitizer builds, which bring their own
// allocator) every malloc while samples are fed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>

#include "DRNav.h"
#include "dr_test_util.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DR_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DR_COUNT_MALLOC 0
#endif
#endif
#ifndef DR_COUNT_MALLOC
#define DR_COUNT_MALLOC 1
#endif

static bool g_counting = false;
static long g_allocs = 0;

#if DR_COUNT_MALLOC
extern "C" void *__libc_malloc(size_t);
extern "C" void *malloc(size_t n)
{
    if (g_counting)
        g_allocs++;
    return __libc_malloc(n);
}
#endif

static void *countedNew(size_t n)
{
    if (g_counting)
        g_allocs++;
    void *p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new(size_t n) { return countedNew(n); }
void *operator new[](size_t n) { return countedNew(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

namespace {

TEST(DrAlloc, PredictionStepsAllocateNothing)
{
    traj::Generator gen(traj::V3(0.6, 1.0, 30), traj::turnMotion(traj::V3(0.1, 0.05, 0.3), traj::V3(0, 0, 1), 0.4),
                        drtest::normalGravity);
    drtest::freshEngine();
    drtest::SampleFeed feed(gen, 100.0);
    drtest::startFromTruth(feed);
    // Samples made ahead, so that only the engine runs while counting.
    IMU_MEASUREMENT_DR samples[500];
    for (IMU_MEASUREMENT_DR &s : samples)
        s = feed.nextSample();
    DR_NAVI_STATE_OUT out;
    g_counting = true;
    for (IMU_MEASUREMENT_DR &s : samples)
        DRPredict_Proc(&s, &out);
    g_counting = false;
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(DRState, 3u);
    // The counter does count.
    g_counting = true;
    delete new int(1);
    g_counting = false;
    EXPECT_GE(g_allocs, 1);
}

}  // namespace
