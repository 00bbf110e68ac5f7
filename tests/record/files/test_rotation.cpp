// Rotation of the record files, stepped pass by pass on the board's clock.
#include <gtest/gtest.h>

#include "files_fixture.h"

namespace {

struct Step {
    int d, hh, mm, ss;
    bool open;        // files open after the pass
    int start_hh = -1; // when given: the opening time of the files
    int start_mm = -1;
};

struct Scenario {
    const char *what;
    float interval;
    std::vector<Step> steps;
};

class RotationTest : public FilesSuite {};

TEST_F(RotationTest, ClosingInstantsFollowTheInterval)
{
    const Scenario scenarios[] = {
        {"15 minutes from 09:52",
         0.15f,
         {{10, 9, 52, 0, true, 9, 52}, {10, 10, 6, 59, true}, {10, 10, 7, 0, false}, {10, 10, 7, 1, true, 10, 7},
          {10, 10, 21, 59, true}, {10, 10, 22, 5, false}, {10, 10, 22, 6, true, 10, 22}}},
        {"15 minutes, late window",
         0.15f,
         {{10, 9, 52, 0, true}, {10, 10, 7, 5, false}}},
        {"15 minutes, missed window",
         0.15f,
         {{10, 9, 52, 0, true}, {10, 10, 7, 6, true}, {10, 10, 8, 0, false}}},
        {"53 minutes, from a float of 0.53",
         0.53f,
         {{10, 9, 0, 0, true}, {10, 9, 52, 0, true}, {10, 9, 53, 0, false}}},
        {"1 minute, from a float of 0.01",
         0.01f,
         {{10, 10, 0, 0, true}, {10, 10, 0, 59, true}, {10, 10, 1, 0, false}}},
        {"hourly from 10:23 ends at full hours",
         1.0f,
         {{10, 10, 23, 0, true}, {10, 10, 59, 59, true}, {10, 11, 0, 0, false}, {10, 11, 0, 1, true, 11, 0},
          {10, 11, 59, 0, true}, {10, 12, 0, 3, false}}},
        {"2 hours from 10:23",
         2.0f,
         {{10, 10, 23, 0, true}, {10, 11, 0, 0, true}, {10, 12, 0, 0, false}}},
        {"2 hours from 23:40 end at midnight",
         2.0f,
         {{10, 23, 40, 0, true}, {11, 0, 0, 0, false}, {11, 0, 0, 1, true, 0, 0}}},
        {"minutes end at midnight",
         0.5f,
         {{10, 23, 40, 0, true}, {11, 0, 0, 5, false}}},
        {"one file for the whole recording",
         0.0f,
         {{10, 23, 40, 0, true}, {11, 0, 0, 0, true}, {11, 1, 0, 0, true}, {12, 0, 0, 0, true}}},
        {"negative: one file",
         -1.0f,
         {{10, 23, 40, 0, true}, {11, 0, 0, 0, true}}},
        // The passes stop over midnight (a board that paused, a card that
        // stalled the recorder): the first pass of the new day closes.
        {"1 minute, no pass from 23:59:55 to 00:00:06",
         0.01f,
         {{10, 23, 59, 30, true}, {10, 23, 59, 55, true}, {11, 0, 0, 6, false}, {11, 0, 0, 7, true, 0, 0}}},
        {"15 minutes, no pass from 23:59:55 to 00:00:30",
         0.15f,
         {{10, 23, 50, 0, true}, {10, 23, 59, 55, true}, {11, 0, 0, 30, false}, {11, 0, 0, 31, true, 0, 0},
          {11, 0, 14, 59, true}, {11, 0, 15, 0, false}}},
        {"hourly, no pass over midnight",
         1.0f,
         {{10, 23, 10, 0, true}, {11, 0, 0, 20, false}, {11, 0, 0, 21, true, 0, 0}}},
        {"daily file of 00:00, no pass over the next midnight",
         24.0f,
         {{11, 0, 0, 1, true, 0, 0}, {11, 23, 59, 55, true}, {12, 0, 0, 30, false}, {12, 0, 0, 31, true, 0, 0}}},
        {"one file for the whole recording, no pass over midnight",
         0.0f,
         {{10, 23, 10, 0, true}, {11, 0, 0, 20, true}}},
        // The board's clock steps back: no file goes on with epochs earlier
        // than its own opening.
        {"hourly, clock back an hour",
         1.0f,
         {{10, 10, 20, 0, true}, {10, 9, 20, 0, false}, {10, 9, 20, 1, true, 9, 20}, {10, 10, 0, 0, false}}},
        {"daily, clock back an hour",
         24.0f,
         {{10, 10, 20, 0, true}, {10, 9, 20, 0, false}, {10, 9, 20, 1, true, 9, 20}}},
        {"15 minutes, clock back an hour",
         0.15f,
         {{10, 10, 20, 0, true}, {10, 9, 20, 0, false}, {10, 9, 20, 1, true, 9, 20}}},
        {"15 minutes, clock back within the hour",
         0.15f,
         {{10, 10, 20, 0, true}, {10, 10, 19, 0, false}, {10, 10, 19, 1, true, 10, 19}}},
        {"one file for the whole recording, clock back",
         0.0f,
         {{10, 10, 20, 0, true}, {10, 9, 20, 0, true}}},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.what);
        Conf(1)->FileType = FILE_VMB;
        Conf(1)->RecInterval = s.interval;
        SetReceiverRecUsrState(1, 1);
        for (const Step &st : s.steps) {
            Clock(2026, 4, st.d, st.hh, st.mm, st.ss);
            Pass();
            EXPECT_EQ(Open(), st.open) << st.d << " " << st.hh << ":" << st.mm << ":" << st.ss;
            if (st.start_hh >= 0) {
                EXPECT_EQ(RecUsr[0].StartHour, st.start_hh);
                EXPECT_EQ(RecUsr[0].StartMinute, st.start_mm);
            }
        }
        SetReceiverRecUsrState(1, 0);
        Pass();
        ASSERT_FALSE(Open());
        memset(dir_file, 0, sizeof(dir_file));
    }
}

// Daily files: the one opened in the afternoon ends at midnight; the one opened
// at midnight ends at the next midnight, with data or without.
TEST_F(RotationTest, DailyFilesAndTheMidnightFile)
{
    Conf(1)->FileType = FILE_VMB;
    Conf(1)->RecInterval = 24.0f;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 14, 10, 0);
    Pass();
    ASSERT_TRUE(Open());
    Clock(2026, 4, 10, 23, 59, 59);
    Pass();
    EXPECT_TRUE(Open());
    Clock(2026, 4, 11, 0, 0, 0);
    Pass();
    EXPECT_FALSE(Open());
    Clock(2026, 4, 11, 0, 0, 1);
    Pass();
    ASSERT_TRUE(Open());
    EXPECT_EQ(RecUsr[0].StartHour, 0);
    Clock(2026, 4, 11, 0, 0, 2);
    Pass();
    EXPECT_TRUE(Open()); // not closed again in its own window
    // A full half written in daily mode marks the file.
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    BinaryMsg m = Frame(41, 0, 4064, 1);
    while (Half(RecUsr[0].vmb.w_flag.load()).w_index < REC_FLUSH_THRESHOLD)
        ASSERT_EQ(Record_RawData(&m, Conf(1), &RecUsr[0], 1), 1);
    Clock(2026, 4, 11, 12, 0, 0);
    Pass();
    EXPECT_TRUE(Open());
    EXPECT_EQ(RecUsr[0].oFileExistFlag.load(), 1);
    Clock(2026, 4, 12, 0, 0, 2);
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_EQ(RecUsr[0].oFileExistFlag.load(), 0);
    // A day's file to which nothing was written ends with its day all the same.
    Clock(2026, 4, 12, 0, 0, 3);
    Pass();
    ASSERT_TRUE(Open());
    Clock(2026, 4, 13, 0, 0, 0);
    Pass();
    EXPECT_FALSE(Open());
}

// A recording that runs past midnight stays in the directory of its first day;
// the new file's name carries the new day.
TEST_F(RotationTest, RecordingPastMidnightKeepsItsDirectory)
{
    Conf(1)->FileType = FILE_VMB;
    Conf(1)->RecInterval = 1.0f;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 23, 30, 0);
    Pass();
    Clock(2026, 4, 11, 0, 0, 0);
    Pass();
    Clock(2026, 4, 11, 0, 0, 1);
    Pass();
    ASSERT_TRUE(Open());
    EXPECT_EQ(ListDir(MMC_MOUNT_PATH "/1-REC"), std::vector<std::string>{"2026100"});
    EXPECT_EQ(ListDir(MMC_MOUNT_PATH "/1-REC/2026100"),
              (std::vector<std::string>{"SIM00000011002330.vmb", "SIM00000011010000.vmb"}));
}

TEST(IntervalCode, Rounded)
{
    const float f[] = {0.53f, 0.01f, 0.15f, 0.29f, 1.0f, 24.0f, 0.0f, -1.0f, 23.999f};
    const int t[] = {53, 1, 15, 29, 100, 2400, 0, -100, 2400};
    for (size_t i = 0; i < sizeof(f) / sizeof(f[0]); i++)
        EXPECT_EQ(Record_IntervalCode(f[i]), t[i]) << f[i];
}

} // namespace
