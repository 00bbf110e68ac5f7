// The double buffers under load: the board thread appends while the recorder
// thread writes full halves to the card. Every byte accepted reaches the file
// once and in order, and the board thread keeps appending while a card write is
// stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "record_fixture.h"

namespace {

class BuffersTest : public RecordSuite {};

// Reads a pipe to its end; after the first bytes it stops until released, so
// the card write that sent them stays stuck meanwhile.
struct SlowCard {
    int fds[2];
    std::vector<uint8_t> got;
    std::mutex m;
    std::condition_variable cv;
    bool stalled = false, released = false;
    std::thread th;

    void Start()
    {
        ASSERT_EQ(pipe(fds), 0);
        th = std::thread([this] {
            uint8_t buf[65536];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
                got.insert(got.end(), buf, buf + n);
                std::unique_lock<std::mutex> l(m);
                if (!stalled) {
                    stalled = true;
                    cv.notify_all();
                    cv.wait_for(l, std::chrono::seconds(60), [this] { return released; });
                }
            }
        });
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
    bool WaitStalled()
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [this] { return stalled; });
    }
};

TEST_F(BuffersTest, EveryAcceptedByteOnceInOrderAndNoWaitForTheCard)
{
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    SlowCard card;
    card.Start();
    FILE *fp = fdopen(card.fds[1], "wb");
    ASSERT_NE(fp, nullptr);
    RecUsr[0].vmb.fp = fp;

    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::vector<uint8_t> expect;
    const int frames = 3000;
    std::thread producer([&] {
        for (int i = 0; i < frames; i++) {
            BinaryMsg m = Frame(i % 3 ? 41 : 140, (uint32_t)i * 50, 600 + (i * 37) % 800, (uint8_t)i);
            if (Record_RawData(&m, Conf(1), &RecUsr[0], 1) == 1) {
                expect.insert(expect.end(), m.msg, m.msg + m.header.t_len);
                accepted++;
            }
            // Frames come at the board's pace, not as fast as a processor
            // can make them: the recorder thread gets its turns on a loaded
            // machine too.
            if (i % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        done = true;
    });
    std::thread writer([&] {
        while (!done) {
            Storage_WriteVMBBinexDataToFile(&RecUsr[0], 1, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Storage_WriteFile2StorageDevice(&RecUsr[0], 1);
        fclose(fp);
    });

    // While the first card write is stuck, the board thread keeps appending to
    // the other half.
    ASSERT_TRUE(card.WaitStalled());
    int at_stall = accepted;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (accepted < at_stall + 200 && !done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Either it went on appending, or it finished all its frames while the card
    // was still stuck: both show it never waited for the card.
    EXPECT_TRUE(accepted.load() >= at_stall + 200 || done.load()) << "the board thread waited for the card";
    card.Release();

    producer.join();
    writer.join();
    card.th.join();
    close(card.fds[0]);
    RecUsr[0].vmb.fp = nullptr;
    ASSERT_EQ(card.got.size(), expect.size());
    EXPECT_TRUE(card.got == expect);
    EXPECT_GT(accepted.load(), frames / 3);
}

// RINEX text staged by the board thread while the recorder thread writes: the
// lines reach the file in order, none twice.
TEST_F(BuffersTest, StagedTextNeverOutOfOrder)
{
    Conf(1)->FileType = FILE_RINEX;
    pRinexRecInfo obs = &RecUsr[0].obs;
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    obs->fp = fp;
    std::atomic<bool> done{false};
    const int lines = 40000;
    std::thread producer([&] {
        char text[96];
        for (int i = 0; i < lines; i++) {
            int n = snprintf(text, sizeof(text), "%08d ------------------------------------------------\n", i);
            StorageStagingCopy(&obs->TmpBuf, text, (uint32_t)n);
            Storage_WriteRinexTmpBuf2FileBuf(obs);
            // Text comes epoch by epoch, not all at once: the recorder thread
            // gets its turns on a loaded machine too.
            if (i % 500 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
    });
    std::thread writer([&] {
        while (!done) {
            Storage_WriteRinexDataToFile(&RecUsr[0], 1, 0);
            std::this_thread::yield();
        }
        Storage_WriteFile2StorageDevice(&RecUsr[0], 1);
    });
    producer.join();
    writer.join();
    obs->fp = nullptr;
    rewind(fp);
    char line[128];
    int prev = -1, count = 0;
    while (fgets(line, sizeof(line), fp) != nullptr) {
        int v = atoi(line);
        ASSERT_GT(v, prev) << "line " << count;
        prev = v;
        count++;
    }
    fclose(fp);
    EXPECT_EQ(prev, lines - 1);
    EXPECT_GT(count, lines / 2);
}

} // namespace
