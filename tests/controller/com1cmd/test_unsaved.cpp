// The maintenance port's side of a setting that cannot be stored (the flash is
// full).
#include "com1cmd_fixture.h"

#include <functional>

#include "core/config.h"

#include "../../support/full_app.h"

// The setting is in force either way; with the flash full the port is told
// before the acknowledgement, also after a command that is otherwise silent.
TEST_F(Com1CmdTest, SettingNotStoredIsSaidOnThePort)
{
    struct Case {
        const char *line;
        std::function<bool()> in_force;
        bool acknowledged;
    };
    const Case cases[] = {
        {"set antheight 2.333\r\n", [this] { return cfg()->InsRTK.InsRTKCenterRod == 2333; }, true},
        {"rtkqualitylevel quick\r\n", [this] { return cfg()->RtkFixMode == 4; }, false},
    };
    const std::string told = "\r\n" COM1_NOT_SAVED_TEXT " (No space left on device)\r\n";
    for (bool full : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(full ? "flash full: " : "") + c.line);
            memset(cfg(), 0, sizeof(*cfg()));
            FullApp app;
            if (full) {
                ASSERT_TRUE(app.holding(CONFIG_FILE_PATH, "the file saved before\r\n"));
            }
            testing::internal::CaptureStdout();
            const std::string port = line(c.line);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(c.in_force());
            const std::string ack = c.acknowledged ? kAck : "";
            EXPECT_EQ(port, (full ? told : "") + ack);
            if (full) {
                EXPECT_EQ(read_file(CONFIG_FILE_PATH), "the file saved before\r\n");
            }
        }
    }
}
