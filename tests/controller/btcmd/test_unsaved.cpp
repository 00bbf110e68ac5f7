// What the controller is told when a setting cannot be stored (the flash is
// full).
#include "btcmd_fixture.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "controller/btreply.h"
#include "core/config.h"

#include "../../support/full_app.h"

namespace {

std::string file_text(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

} // namespace

// The setting is in force either way; with the flash full the file keeps what
// it held, the controller gets a status event before the acknowledgement, and
// the console says why.
TEST_F(BtCmdTest, SettingNotStoredIsToldToTheController)
{
    struct Case {
        const char *line;
        std::function<bool()> in_force;
        const char *stored; // what the file holds once saved
    };
    const Case cases[] = {
        {"set antheight 2.222\r\n", [this] { return cfg()->InsRTK.InsRTKCenterRod == 2222; }, "InsRTKRod:2222\r\n"},
        {"rtkqualitylevel quick\r\n", [this] { return cfg()->RtkFixMode == 4; }, "RtkFixMode:4\r\n"},
        {"set rtkdeadreckon 50\r\n", [this] { return cfg()->RTKdeadreckon == 0; }, "RTKdeadreckon:0\r\n"},
        {"gnss on\r\n", [this] { return cfg()->Uart2.GNSS_Enable == 1; }, "GNSS_Enable:1\r\n"},
    };
    const std::pair<int, int> not_saved{EVENT_ID_CONFIG_NOT_SAVED, -1};
    for (bool full : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(full ? "flash full: " : "") + c.line);
            memset(cfg(), 0, sizeof(*cfg()));
            cfg()->RTKdeadreckon = 1;
            rec.ctrl.clear();
            rec.events.clear();
            FullApp app;
            if (full) {
                ASSERT_TRUE(app.holding(CONFIG_FILE_PATH, "the file saved before\r\n"));
            }
            testing::internal::CaptureStdout();
            line(c.line);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(c.in_force());
            ASSERT_FALSE(rec.ctrl.empty());
            EXPECT_EQ(rec.ctrl.back(), kOk);
            const bool told = std::count(rec.events.begin(), rec.events.end(), not_saved) == 1;
            if (full) {
                EXPECT_TRUE(told);
                EXPECT_EQ(file_text(CONFIG_FILE_PATH), "the file saved before\r\n");
                std::string cmd = c.line;
                cmd.resize(cmd.size() - 2);
                EXPECT_NE(out.find(cmd + ": setting not stored (No space left on device)"), std::string::npos) << out;
            } else {
                EXPECT_FALSE(told);
                EXPECT_NE(file_text(CONFIG_FILE_PATH).find(c.stored), std::string::npos);
            }
        }
    }
}
