// The model table and its lookup, the feature questions, the antenna geometry
// and the backup restore. Runs in the sandbox (shared memory, /app, /usr/lib,
// the shell).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "core/device.h"
#include "core/sharememory.h"

namespace {

// Checks how a hardware code selects a model, and how a backup of the program is put back. The
// code goes into shared memory, detection reads it from there and copies the matching table row
// into global state, and the question functions answer from that state. The shared memory has to
// be initialised before a code is stored, and the globals cleared before each new detection. The
// restore tests work on real absolute paths and compare contents, modes and leftovers afterwards.
void set_hw(const char *code)
{
    char hw[HWV_MAX_L] = {};
    // The buffer is zero-filled and one byte is held back, so the code is terminated even if it
    // has to be cut.
    strncpy(hw, code, sizeof(hw) - 1);
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_HWV, hw), 0);
}

class DeviceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitShareMemory(); }
    // Tests also call this directly inside their loops, because results of one model, the variant
    // flags above all, would otherwise carry over to the next.
    void SetUp() override
    {
        memset(&Dev_Info, 0, sizeof(Dev_Info));
        DevTypeNum = 0;
        IS_Q71 = IS_Q83 = 0;
    }
};

// The feature columns as one text, in the order the model questions ask them.
std::string features(const Dev_Character &d)
{
    // The int() conversions make each column print as a number even if its type is a character
    // type.
    std::ostringstream s;
    s << "lcd" << int(d.Lcd_status) << " ins" << int(d.Ins_status) << " radio"
      << int(d.Radio_status) << " static" << int(d.static_status) << " net" << int(d.net_status)
      << " wifi" << int(d.wifi_status) << " ext" << int(d.extermal_radio) << " laser"
      << int(d.laser_status) << " fast" << int(d.ins_fast_init) << " bat" << int(d.bat_num)
      << " radio_l" << int(d.radio_l) << " base" << int(d.Base);
    return s.str();
}

// The text is built by features() itself, so expected and actual keys cannot differ in format. The
// columns without a parameter (wifi, external radio and radio_l) stay 0, so a table row that sets
// one of them matches no expected key.
std::string combo(int lcd, int ins, int radio, int stat, int net, int laser, int fast, int bat,
                  int base)
{
    Dev_Character d = {};
    d.Lcd_status = lcd;
    d.Ins_status = ins;
    d.Radio_status = radio;
    d.static_status = stat;
    d.net_status = net;
    d.laser_status = laser;
    d.ins_fast_init = fast;
    d.bat_num = bat;
    d.Base = base;
    return features(d);
}

} // namespace

TEST_F(DeviceTest, TableHasTheFamiliesAndFeatureCombinationsOfTheProductLine)
{
    // family -> feature combination -> rows
    std::map<int, std::map<std::string, int>> want;
    const std::string ins_laser = combo(0, 1, 0, 0, 0, 1, 1, 1, 0);
    const std::string full = combo(0, 1, 1, 1, 0, 0, 1, 1, 1);
    const std::string ins = combo(0, 1, 0, 0, 0, 0, 1, 1, 0);
    const std::string radio_base = combo(0, 0, 1, 0, 0, 0, 0, 1, 1);
    // The counts add up to 2 + 10 + 1 + 47 = 60 rows. A new model needs its count raised here, or
    // a new key if its features are new.
    want[1][ins_laser] = 2;
    want[2][full] = 6;
    want[2][ins] = 2;
    want[2][radio_base] = 2;
    want[3][combo(0, 1, 1, 1, 1, 0, 1, 2, 1)] = 1;
    want[4][full] = 15;
    want[4][ins] = 15;
    want[4][radio_base] = 9;
    want[4][combo(1, 1, 1, 1, 0, 0, 1, 1, 1)] = 1;
    want[4][combo(0, 0, 0, 0, 0, 0, 0, 1, 0)] = 7;

    std::map<int, std::map<std::string, int>> got;
    std::set<std::string> codes;
    std::set<int> pids;
    for (const Dev_Character &d : Product_Chara) {
        // The maps create missing entries at zero, so an unexpected family or combination becomes
        // an extra key and fails the final comparison.
        got[d.hw_type][features(d)]++;
        ASSERT_NE(d.hw_num, nullptr);
        EXPECT_GT(strlen(d.hw_num), 0u);
        EXPECT_LE(strlen(d.hw_num), (size_t)DEV_HW_NUM_MAX) << d.hw_num;
        // insert reports false in second when the value is already there, which is how a duplicate
        // is found. Codes must be unique because the lookup goes by code alone.
        EXPECT_TRUE(codes.insert(d.hw_num).second) << "code twice: " << d.hw_num;
        EXPECT_NE(d.productpid, 0) << d.hw_num;
        EXPECT_TRUE(pids.insert(d.productpid).second) << "product id twice: " << d.productpid;
        ASSERT_NE(d.productname, nullptr);
        // The antenna type is the name with "(NGS)" in 20 characters.
        EXPECT_LE(strlen(d.productname) + 5, 20u) << d.productname;
        ASSERT_NE(d.pCompanyName, nullptr);
    }
    EXPECT_EQ(got, want);
}

TEST_F(DeviceTest, LookupIsAnExactMatch)
{
    // A code from the middle of the table is altered by one character at its end, which would
    // expose a lookup that compares only a prefix or only part of the row's code.
    const Dev_Character &row = Product_Chara[20];
    const std::string code = row.hw_num;
    // The lookup answers with the family number, and 0 stands for no match, so no family may be
    // numbered 0.
    EXPECT_EQ(check_hw_valid(code.c_str()), (int)row.hw_type);
    EXPECT_EQ(check_hw_valid((code + "X").c_str()), 0) << "a trailing character matched";
    EXPECT_EQ(check_hw_valid(code.substr(0, code.size() - 1).c_str()), 0) << "a prefix matched";
    EXPECT_EQ(check_hw_valid(""), 0);
    EXPECT_EQ(check_hw_valid(nullptr), 0);
    for (const Dev_Character &d : Product_Chara)
        EXPECT_EQ(check_hw_valid(d.hw_num), (int)d.hw_type) << d.hw_num;
}

TEST_F(DeviceTest, DetectCopiesTheMatchingModel)
{
    for (const Dev_Character &d : Product_Chara) {
        SetUp();
        set_hw(d.hw_num);
        dev_detect();
        EXPECT_EQ(DevTypeNum, (uint32_t)d.hw_type) << d.hw_num;
        EXPECT_EQ(DevProductPid(), d.productpid);
        EXPECT_STREQ(DevProductName(), d.productname);
        EXPECT_STREQ(DevHw_num(), d.hw_num);
        EXPECT_STREQ(DevCompanyName(), d.pCompanyName);
        EXPECT_EQ(DevCheckLcd(), d.Lcd_status);
        EXPECT_EQ(DevCheckNet(), d.net_status);
        EXPECT_EQ(DevCheckRadio(), d.Radio_status);
        EXPECT_EQ(DevCheckIns(), d.Ins_status);
        EXPECT_EQ(DevCheckStatic(), d.static_status);
        EXPECT_EQ(DevCheckWIFI(), 0);
        EXPECT_EQ(DevCheckExtermal_radio(), 0);
        EXPECT_EQ(DevCheckLaser(), d.laser_status);
        EXPECT_EQ(DevCheckFast_init(), d.ins_fast_init);
        EXPECT_EQ(DevCheckBat_num(), d.bat_num);
        EXPECT_EQ(DevCheckRadio_l(), 0);
        EXPECT_EQ(DevCheckBase(), d.Base);
    }
}

TEST_F(DeviceTest, UnmatchedCodeAnswersNothing)
{
    for (const char *code : {"", "S400X", "ZZ99"}) {
        SetUp();
        // Detection without a match has to wipe the earlier model; if it only left the state
        // alone, the product id would still read 77.
        Dev_Info.productpid = 77; // left from an earlier lookup
        set_hw(code);
        dev_detect();
        EXPECT_EQ(DevTypeNum, 0u) << code;
        EXPECT_EQ(DevProductPid(), 0);
        EXPECT_STREQ(DevProductName(), "");
        EXPECT_STREQ(DevHw_num(), "");
        EXPECT_STREQ(DevCompanyName(), "");
        // Joined by OR, the answers give 0 only if each single one is 0.
        EXPECT_EQ(DevCheckIns() | DevCheckRadio() | DevCheckNet() | DevCheckLcd() |
                      DevCheckStatic() | DevCheckLaser() | DevCheckBase() | DevCheckBat_num(),
                  0);
    }
}

TEST_F(DeviceTest, VariantFlagsAndBdsModels)
{
    int q71 = 0, q83 = 0, bds = 0;
    for (const Dev_Character &d : Product_Chara) {
        // The flags have to be cleared for each model here; once set by one row they would be
        // counted for the rows after it.
        SetUp();
        set_hw(d.hw_num);
        dev_detect();
        if (IS_Q71) {
            q71++;
            EXPECT_EQ(d.hw_type, MARLO_DEV) << d.hw_num;
        }
        if (IS_Q83) {
            q83++;
            EXPECT_EQ(d.hw_type, SEPPA_DEV) << d.hw_num;
        }
        if (IsBdsDevice()) {
            bds++;
            EXPECT_EQ(d.hw_type, SEPPA_DEV) << d.hw_num;
        }
    }
    EXPECT_EQ(q71, 7);
    EXPECT_EQ(q83, 13);
    EXPECT_EQ(bds, 2);

    // The flags are never cleared while the program runs.
    SetUp();
    // The second code belongs to a different family, yet the flag from the first stays set.
    // Whoever detects twice in one run has to reckon with that.
    set_hw("M200");
    dev_detect();
    ASSERT_EQ(IS_Q71, 1);
    set_hw("S430");
    dev_detect();
    EXPECT_EQ(IS_Q71, 1);
}

TEST_F(DeviceTest, PanelAndRadioDetectedStates)
{
    set_hw("S439"); // the panel model
    dev_detect();
    ASSERT_EQ(DevCheckLcd(), LCD_EXIST);
    // The value 1 leaves the panel state as it was and 2 marks it as detected, whereas the radio
    // is marked with 0.
    SetDevLcd(1);
    EXPECT_EQ(DevCheckLcd(), LCD_EXIST);
    SetDevLcd(2);
    EXPECT_EQ(DevCheckLcd(), LCD_DETECTED);
    SetDevRadio(0);
    EXPECT_EQ(DevCheckRadio(), Radio_DETECTED);
}

TEST_F(DeviceTest, AntennaGeometry)
{
    Dev_Ant_Para a;
    get_dev_ant_para(SEPPA_DEV, &a);
    EXPECT_FLOAT_EQ(a.l, 0.0298f);
    EXPECT_FLOAT_EQ(a.v, 0.0779f);
    EXPECT_FLOAT_EQ(a.rad, 0.065f);
    // The structure still holds the values of the family before, so the zeros prove that an
    // unknown family overwrites the result.
    get_dev_ant_para((Dev_HW_type)7, &a);
    EXPECT_EQ(a.l, 0.0f);
    EXPECT_EQ(a.v, 0.0f);
    EXPECT_EQ(a.rad, 0.0f);

    // Slant 1.5 m on family 2, by Pythagoras in double precision.
    float h = -1;
    ASSERT_EQ(get_dev_ant_vertical_height(MARLO_DEV, 1.5f, &h), 0);
    // The slant is the long side and the antenna radius the short one: sqrt(2.25 - 0.00555) is
    // about 1.49815, and taking off the offset of 0.0294 leaves about 1.46875 m.
    EXPECT_NEAR(h, sqrt(1.5 * 1.5 - 0.0745 * 0.0745) - (0.0429 - 0.0135), 1e-5);
    // A slant equal to the radius is the smallest one accepted: the root is 0 and the result is
    // the bare offset, -0.0481 m. A negative height is therefore a valid answer and not an error
    // sign.
    ASSERT_EQ(get_dev_ant_vertical_height(SEPPA_DEV, 0.065f, &h), 0);
    EXPECT_NEAR(h, -(0.0779 - 0.0298), 1e-5);

    // A slant height shorter than the radius has no vertical height.
    for (float bad : {0.05f, 0.0f, -1.0f, NAN}) {
        // The value 123 is a marker showing that a refused input leaves the output untouched. NaN
        // is in the list because each ordering comparison with it is false, so a plain "shorter
        // than the radius" test would let it through.
        h = 123;
        EXPECT_EQ(get_dev_ant_vertical_height(SEPPA_DEV, bad, &h), -1) << bad;
        EXPECT_EQ(h, 123) << bad;
    }
    EXPECT_EQ(get_dev_ant_vertical_height(SEPPA_DEV, 1.0f, nullptr), -1);
}

/* ---------------- backup restore ---------------- */

namespace {

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A missing file reads as empty text, the same as an empty one, so absence is checked with
// exists() instead.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int mode_of(const std::string &path)
{
    struct stat st;
    // The mask drops the file-type bits and keeps permissions with the set-id and sticky bits; -1
    // for a missing file equals no real mode.
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class RestoreTest : public ::testing::Test {
  protected:
    const std::string dir = "/usrdata/appback/";
    void SetUp() override
    {
        // The wipe empties /app and removes installed libraries by absolute path, so the suite
        // must run inside the sandbox. The old files written afterwards show later whether a
        // restore touched them.
        ASSERT_EQ(system("rm -rf /usrdata/appback /app/* /usr/lib/libnavfuse.so* "
                         "/usr/lib/libquorp.so*; mkdir -p /usrdata/appback"),
                  0);
        write_file("/app/ConfigFile.txt", "old config");
        write_file("/app/vinto", "old program");
    }
    // Leaving out the program makes the backup incomplete. The size can be raised so that the
    // program no longer fits its target.
    void backup(bool with_program, size_t program_size = 100)
    {
        write_file(dir + "ConfigFile.txt", "Config:backup\r\n");
        write_file(dir + "shadow.txt", "SerialNumber:1\r\nHWVersion:S400\r\n");
        write_file(dir + "libnavfuse.so", "fusion library");
        if (with_program)
            write_file(dir + "vinto", std::string(program_size, 'P'));
    }
};

} // namespace

TEST_F(RestoreTest, CompleteBackupIsInstalledWithSafeModes)
{
    backup(true);
    ASSERT_EQ(backup_is_complete(dir.c_str()), 1);
    ASSERT_EQ(restore_app_backup(dir.c_str()), 0);
    EXPECT_EQ(read_file("/app/ConfigFile.txt"), "Config:backup\r\n");
    EXPECT_EQ(read_file("/app/shadow.txt"), "SerialNumber:1\r\nHWVersion:S400\r\n");
    EXPECT_EQ(read_file("/app/vinto"), std::string(100, 'P'));
    EXPECT_EQ(read_file("/usr/lib/libnavfuse.so"), "fusion library");
    // The program has to be executable, while shadow.txt becomes read-only for everyone. The
    // expected modes are fixed ones, as the backup files were written without setting any.
    EXPECT_EQ(mode_of("/app/vinto"), 0755);
    EXPECT_EQ(mode_of("/usr/lib/libnavfuse.so"), 0644);
    EXPECT_EQ(mode_of("/app/ConfigFile.txt"), 0644);
    EXPECT_EQ(mode_of("/app/shadow.txt"), 0444);
    // Optional files missing from the backup are simply not installed.
    EXPECT_FALSE(exists("/app/Pole_XY.ini"));
    EXPECT_FALSE(exists("/usr/lib/libquorp.so"));
    // Copies are made under the .restore suffix; none may remain after success.
    EXPECT_FALSE(exists("/app/vinto.restore"));
}

TEST_F(RestoreTest, IncompleteBackupIsNotRestored)
{
    backup(false);
    EXPECT_EQ(backup_is_complete(dir.c_str()), 0);
    EXPECT_EQ(restore_app_backup(dir.c_str()), -1);
    // Everything but the program was present, so unchanged files show that completeness is settled
    // before the first file is replaced.
    EXPECT_EQ(read_file("/app/ConfigFile.txt"), "old config");
    EXPECT_FALSE(exists("/usr/lib/libnavfuse.so"));
    EXPECT_EQ(backup_is_complete("/nonexistent/"), 0);
    EXPECT_EQ(backup_is_complete(nullptr), 0);
}

TEST_F(RestoreTest, FailedCopyLeavesTheInstalledFilesAlone)
{
    // /app on a small file system: the program does not fit.
    ASSERT_EQ(mount("restore-test", "/app", "tmpfs", 0, "size=64k"), 0);
    // The mount hides what SetUp wrote to /app, so the old files are written again on the small
    // file system.
    write_file("/app/ConfigFile.txt", "old config");
    write_file("/app/vinto", "old program");
    // The program of 256 KiB cannot fit into 64 KiB, although the small text files can. They must
    // stay uninstalled all the same, and so must the library, which goes to another directory with
    // room for it: the restore replaces either the whole set or nothing.
    backup(true, 256 * 1024);
    EXPECT_EQ(restore_app_backup(dir.c_str()), -1);
    EXPECT_EQ(read_file("/app/ConfigFile.txt"), "old config");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_FALSE(exists("/app/shadow.txt"));
    EXPECT_FALSE(exists("/usr/lib/libnavfuse.so"));
    EXPECT_FALSE(exists("/app/vinto.restore"));
    EXPECT_FALSE(exists("/app/ConfigFile.txt.restore"));
    EXPECT_FALSE(exists("/usr/lib/libnavfuse.so.restore"));
    // Unmounting brings the covered /app back for the tests that follow.
    ASSERT_EQ(umount("/app"), 0);
}
