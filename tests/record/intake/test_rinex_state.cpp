// RINEX record state: week bookkeeping, the week rule of an epoch, clearing and
// rounding.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "record/rinex/rinex.h"

namespace {

// The short week 1000 gains one rollover of 1024 and is stored as 2024, while 2030 is kept as
// given. The first week moves down but not up: 2030 leaves it at 2024, 2020 lowers it.
TEST(Orbit, WeeksAndRollover)
{
    COrbit o;
    // On zeroed memory a first week that COrbit_Init forgot would still read 0; the junk fill
    // exposes it.
    memset(&o, 0xA5, sizeof(o));
    COrbit_Init(&o);
    EXPECT_EQ(o.m_gps_leap_seconds, 16);
    EXPECT_EQ(iGetFirstWeek(&o), 0);
    SetWeek(1000, &o);
    EXPECT_EQ(iGetWeek(&o), 2024);
    EXPECT_EQ(iGetFirstWeek(&o), 2024);
    SetWeek(2030, &o);
    EXPECT_EQ(iGetWeek(&o), 2030);
    EXPECT_EQ(iGetFirstWeek(&o), 2024);
    SetWeek(2020, &o);
    EXPECT_EQ(iGetFirstWeek(&o), 2020);

    // AdjustWeek moves both weeks together: against 1999 the week 899 stays, against 2010 it
    // becomes 899 + 1024 = 1923.
    COrbit a;
    COrbit_Init(&a);
    a.m_iWeek = 899;
    a.m_iFirstWeek = 899;
    AdjustWeek(1999, &a);
    EXPECT_EQ(a.m_iWeek, 899);
    AdjustWeek(2010, &a);
    EXPECT_EQ(a.m_iWeek, 1923);
    EXPECT_EQ(a.m_iFirstWeek, 1923);
    SetSeconds(12.5, &a);
    EXPECT_EQ(a.m_seconds, 12.5);
}

// last_t and last_week are the state left by the epoch before, store_week and t belong to the new
// one. The expected week is not checked in rows with written 0.
struct WeekCase {
    const char *what;
    WORD first_week;
    double last_t;
    WORD last_week;
    WORD store_week;
    double t;
    int written;
    WORD week;
};

// Time 604799 followed by 0.5, both stamped 2300, means the week has turned, so the result is
// 2301. Time 604800.01 stamped 2301 has not wrapped yet and stays in 2300.
TEST(EpochWeek, Rule)
{
    const WeekCase cases[] = {
        {"plain", 2300, 100, 2300, 2300, 101, 1, 2300},
        {"first epoch", 2300, -1.0, 0xFFFF, 2300, 5, 1, 2300},
        {"late in the week, one ahead of the first week: the frame's week", 2300, -1.0, 0xFFFF, 2301, 518401, 1,
         2301},
        {"early in the week, store one ahead", 2300, -1.0, 0xFFFF, 2301, 1000, 1, 2301},
        {"time wrapped, week not yet", 2300, 604799, 2300, 2300, 0.5, 1, 2301},
        {"week ran ahead at the end", 2200, 604799.0, 2300, 2301, 604800.01, 1, 2300},
        {"week 0 dropped", 0, -1.0, 0xFFFF, 0, 10, 0, 0},
        {"week 1024 dropped", 2000, -1.0, 0xFFFF, 1024, 10, 0, 1024},
    };
    for (const WeekCase &c : cases) {
        auto obs = std::make_unique<CObsFile>();
        CObsFile_Init(obs.get());
        obs->m_dLastTime = c.last_t;
        obs->m_wLastWeek = c.last_week;
        auto e = std::make_unique<CRinexEpoch>();
        CRinexEpoch_Init(e.get());
        e->m_t = c.t;
        e->m_wWeek = c.store_week;
        EXPECT_EQ(Epoch_SettleWeek(obs.get(), c.first_week, e.get()), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(wGetWeek(e.get()), c.week) << c.what;
            EXPECT_EQ(obs->m_wLastWeek, c.week) << c.what;
            EXPECT_EQ(obs->m_dLastTime, c.t) << c.what;
        } else {
            // A dropped epoch must not touch the last time and week, or the next one would be
            // judged against an epoch never written.
            EXPECT_EQ(obs->m_wLastWeek, c.last_week) << c.what;
            EXPECT_EQ(obs->m_dLastTime, c.last_t) << c.what;
        }
    }
}

TEST(ObsStore, InitKeepsThePreviousEpochAndClearForgetsIt)
{
    auto obs = std::make_unique<CObsFile>();
    memset(obs.get(), 0x5A, sizeof(CObsFile));
    CObsFile_Init(obs.get());
    EXPECT_EQ(obs->m_dLastTime, -1.0);
    EXPECT_EQ(obs->m_wLastWeek, 0xFFFF);
    EXPECT_EQ(obs->m_iWeek, 0);
    EXPECT_EQ(obs->m_OldEpoch.m_wSat, 0);

    obs->m_dLastTime = 77;
    obs->m_wLastWeek = 2300;
    obs->m_iWeek = 2300;
    obs->m_OldEpoch.m_wSat = 9;
    obs->m_OldEpoch.m_pbID[0] = 5;
    obs->m_pcID[0] = 3;
    obs->m_pdL0[3] = 1.5;
    obs->m_pdSignal[3] = 2.5;
    obs->m_wObsVersion = 5500;
    // The observations go, but the last time, week and previous epoch outlive the call.
    InitObsData(obs.get());
    EXPECT_EQ(obs->m_pcID[0], 0);
    EXPECT_EQ(obs->m_pdL0[3], 0);
    EXPECT_EQ(obs->m_pdSignal[3], 0);
    EXPECT_EQ(obs->m_wObsVersion, 0);
    EXPECT_EQ(obs->m_dLastTime, 77);
    EXPECT_EQ(obs->m_wLastWeek, 2300);
    EXPECT_EQ(obs->m_OldEpoch.m_pbID[0], 5);

    ServerEpoch &s = obs->m_OldEpoch;
    s.m_t = 3;
    // The ids are zeroed while count and time stay, so m_wSat does not tell whether the epoch was
    // cleared.
    ClearServerEpoch(&s);
    EXPECT_EQ(s.m_pbID[0], 0);
    EXPECT_EQ(s.m_wSat, 9);
    EXPECT_EQ(s.m_t, 3);
}

// Adding a half and taking the floor would turn -2.5 into -2; the rule wants -3.
TEST(Rounding, HalfAwayFromZero)
{
    const double cases[][2] = {{-2.5, -3.0}, {2.5, 3.0}, {0.0, 0.0}, {2.4999, 2.0}, {-0.4, 0.0}, {1e9 + 0.5, 1e9 + 1}};
    for (auto &c : cases) {
        EXPECT_EQ(Epoch_dInt(c[0]), c[1]) << c[0];
        EXPECT_EQ(ObsFile_dInt(c[0]), c[1]) << c[0];
        EXPECT_EQ(Epoch_iInt(c[0]), (int)c[1]) << c[0];
    }
}

TEST(BestPos, StoredForTheHeaders)
{
    set_bestpos(31.5, 121.25, 12.75);
    EXPECT_EQ(wgs84_xyz[0], 31.5);
    EXPECT_EQ(wgs84_xyz[1], 121.25);
    EXPECT_EQ(wgs84_xyz[2], 12.75);
}

} // namespace
