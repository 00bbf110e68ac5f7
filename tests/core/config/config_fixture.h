// Shared set-up of the configuration-file tests: a scratch root (private /app),
// the shared segments, the golden file and the record it holds.
#ifndef VINTO_TEST_CONFIG_FIXTURE_H
#define VINTO_TEST_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "../../support/scratch_root.h"
#include "../../support/records_suite.h"
#include "core/sharememory.h"

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string golden_text()
{
    return read_file(VINTO_SOURCE_DIR "/tests/core/config/golden_config.txt");
}

// The file's lines without their CR LF.
inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find("\r\n", pos);
        if (nl == std::string::npos) {
            v.push_back(text.substr(pos));
            break;
        }
        v.push_back(text.substr(pos, nl - pos));
        pos = nl + 2;
    }
    return v;
}

inline std::string join_lines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l + "\r\n";
    return s;
}

inline void set_text(char *dst, size_t size, const char *v)
{
    memset(dst, 0, size);
    memcpy(dst, v, strnlen(v, size - 1));
}

// The record the golden file holds, as a load leaves it (the system group
// holds GGA and ZDA once a second).
inline void golden_record(ReceiverConfig &c)
{
    memset(&c, 0, sizeof(c));
#include "golden_record.inc"
    c.SystemDSPara.System[0].MsgID = 218;
    c.SystemDSPara.System[0].Interval = -1;
    c.SystemDSPara.System[0].Available = 1;
    c.SystemDSPara.System[1].MsgID = 227;
    c.SystemDSPara.System[1].Interval = -1;
    c.SystemDSPara.System[1].Available = 1;
}

// Offset of the first byte where two records differ, or -1.
inline long first_difference(const ReceiverConfig &a, const ReceiverConfig &b)
{
    const uint8_t *pa = (const uint8_t *)&a, *pb = (const uint8_t *)&b;
    for (size_t i = 0; i < sizeof(ReceiverConfig); i++)
        if (pa[i] != pb[i])
            return (long)i;
    return -1;
}

#define EXPECT_SAME_RECORD(want, got)                                                         \
    do {                                                                                      \
        long at_ = first_difference(want, got);                                               \
        EXPECT_EQ(at_, -1) << "records differ first at byte offset " << at_;                  \
    } while (0)

class ConfigFileTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        ASSERT_NE(OrvaneConfig.para, nullptr);
        ScratchRoot_Clear();
        memset(OrvaneConfig.para, 0, sizeof(ReceiverConfig));
    }
    // The identity file a unit with the golden configuration has.
    static void write_matching_identity()
    {
        write_file(SHADOW_FILE_PATH, "SerialNumber:T1-abcdefghijk\r\nHWVersion:T2-abcde\r\n");
    }
};

#endif
