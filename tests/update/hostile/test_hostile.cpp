// Hostile update packages, built from the archive format alone, through the
// three real paths: the Bluetooth transfer (frames of the simulated
// controller), the maintenance port's installation and the cloud order (a
// loopback FTP server). The real unzip tool unpacks them. Each must be refused
// with nothing outside the update folder changed (listing and hashes of /app,
// /usrdata and /backup before and after), no board reset and no restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bt_replies.h"
#include "btmodule_sim.h"
#include "controller/bluetooth.h"
#include "core/operate.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "package_fixture.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "update_fixture.h"
#include "update/crypto.h"
#include "update/gnssflash.h"
#include "update/update.h"
#include "util/common.h"
#include "net/netmanage.h"
#include "update/uart2flash.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kUser = "surveyor";
const char *const kPassword = "Hostile-Pw-0815";
const int kPort = 2121, kSlowPort = 2122;
const char *const kShadow = "/app/shadow.txt";

std::atomic<int> fresets{0}, restarts{0}, bt_finishes{0};
int fake_freset() { return ++fresets, 0; }
void fake_restart() { restarts++; }
void fake_finish() { bt_finishes++; }
void no_ntrip() {}
int radio_done() { return 1; }
int panel_done() { return 1; }

// A board that never answers: the real board flashing runs against it, and
// what is sent to it is counted.
std::atomic<unsigned> board_bytes{0};
int drop_write(const uint8_t *, unsigned n) { return (int)(board_bytes += n, n); }
int no_read(uint8_t *, unsigned) { return 0; }
void nothing() {}
void no_rate(int) {}

std::string md5_hex(const std::string &data)
{
    uint8_t d[16];
    md5_t((const uint8_t *)data.data(), data.size(), d);
    return to_hex(std::string((const char *)d, 16));
}

// Every entry below the three folders, not following links: its kind, mode,
// owner and the MD5 of its bytes (a link: its target). The update folder and
// the transfers' own working files are left out.
std::map<std::string, std::string> *listing;
int list_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
    std::string p = path;
    for (const char *skip : {"/usrdata/update", "/usrdata/DO20.zip", "/usrdata/DO20FIRMWARE", "/usrdata/Vintoupdata.zip"}) {
        if (p.compare(0, strlen(skip), skip) == 0)
            return 0;
    }
    char head[64];
    snprintf(head, sizeof(head), "%o %u:%u ", (unsigned)st->st_mode, (unsigned)st->st_uid, (unsigned)st->st_gid);
    std::string v = head;
    if (type == FTW_SL || type == FTW_SLN) {
        char t[512] = {0};
        ssize_t n = readlink(path, t, sizeof(t) - 1);
        v += "-> " + std::string(t, n > 0 ? (size_t)n : 0);
    } else if (S_ISREG(st->st_mode)) {
        v += md5_hex(read_file(path));
    }
    (*listing)[p] = v;
    return 0;
}
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> m;
    listing = &m;
    for (const char *d : {"/app", "/usrdata", "/backup"})
        nftw(d, list_entry, 16, FTW_PHYS);
    return m;
}

// What a refused package may have left where the transfers work: the update
// folder's entries, the transfers' files, the cloud order's folders and a
// record of a board flashing. Empty when nothing is left.
std::vector<std::string> leftovers()
{
    std::vector<std::string> left;
    for (const char *dir : {"/usrdata/update", "/usrdata"}) {
        DIR *d = opendir(dir);
        if (d == nullptr)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            bool ours = std::string(dir) == "/usrdata/update" || n == "DO20.zip" || n == "DO20FIRMWARE" ||
                        n == "Vintoupdata.zip" || n == "Vinto.zip" || n == "message.cfg" || n.rfind("cloud", 0) == 0 ||
                        n == "gnss_flashing.md5";
            if (ours)
                left.push_back(std::string(dir) + "/" + n);
        }
        closedir(d);
    }
    return left;
}

std::string listed(const std::vector<std::string> &v)
{
    std::string t;
    for (const auto &x : v)
        t += x + " ";
    return t;
}

class Hostile : public testing::Test {
protected:
    static pid_t servers[2];
    int bt_peer = -1;
    OperateExecutor executor;

    static void SetUpTestSuite()
    {
        std::string why;
        if (!sandbox_enter(&why))
            return;
        system("ip link set lo up 2>/dev/null");
        mkdir("/srvftp", 0755);
        std::string script = std::string(VINTO_SOURCE_DIR) + "/tests/update/cloud/ftp_server.py";
        // The second server sends 2,000 bytes a second.
        const int ports[2] = {kPort, kSlowPort};
        for (int i = 0; i < 2; i++)
            servers[i] = spawn_ftp_server(script, ports[i], kUser, kPassword,
                                          "/tmp/ftp-ready-" + std::to_string(ports[i]), i == 1 ? "2000" : nullptr);
    }
    static void TearDownTestSuite()
    {
        for (pid_t s : servers)
            stop_server(s);
    }

    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(file_exists("/tmp/ftp-ready-2121") && file_exists("/tmp/ftp-ready-2122"));
        ASSERT_NO_FATAL_FAILURE(open_bt_line(&bt_peer));
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        fresets = restarts = bt_finishes = 0;
        board_bytes = 0;
        // The real sequence with the real board flashing (against a silent
        // board) and the real installation; the board reset and the restart
        // are counted.
        update_bt_calls = {no_ntrip, radio_done, update_gnss_flash, panel_done, fake_finish, update_bt_install};
        gnss_flash_io = {drop_write, no_read, nothing, no_rate, nothing, nothing, nothing};
        operate_calls.SendFresetCommandToOEMBoard = fake_freset;
        operate_calls.Operate_Restart = fake_restart;
        cloud_retry_wait_ms = 5000;
        update_at_rest();
        system("rm -rf /usrdata/* /app/* /backup/* /srvftp/*");
        mkdir("/app", 0755);
        mkdir("/backup", 0755);
        mkdir("/usrdata", 0755);
        mkdir("/usrdata/appback", 0755);
        write_file("/app/vinto", "old program");
        chmod("/app/vinto", 0755);
        write_file(kShadow, "S439 0000001 secret identity");
        chmod(kShadow, 0600);
        write_file("/app/ConfigFile.txt", "config:1\n");
        write_file("/backup/vinto", "old program");
        write_file("/usrdata/appback/ConfigFile.txt", "config:1\n");
        executor.start();
    }
    void TearDown() override
    {
        executor.stop();
        Operate_Calls_Default();
        bt_update_calls_default();
        plat_clock_set_virtual(0);
        close_bt_line(bt_peer);
    }

    // The receiver's replies to the controller so far.
    std::string bt_replies()
    {
        std::string t;
        for (const auto &i : controller_replies(bt_peer))
            t += i.text().substr(0, 4) + (i.text().substr(0, 4) == "$$SX" ? std::to_string(i.bytes[9]) : "") + " ";
        return t;
    }

    // Runs one package through the Bluetooth transfer; the transfer's result.
    int over_bluetooth(const std::string &zip, std::string *out, std::string *replies)
    {
        testing::internal::CaptureStdout();
        int r = 0;
        for (const auto &f : btsim::update_transfer(Bytes(zip.begin(), zip.end()))) {
            for (size_t off = 0; off < f.size(); off += 2048) {
                int rr = update_bt_chunk(f.data() + off, (int)std::min<size_t>(2048, f.size() - off));
                if (rr != 0)
                    r = rr;
            }
        }
        *out = testing::internal::GetCapturedStdout();
        *replies = bt_replies();
        return r;
    }
    // The decoded package as the maintenance port leaves it; the installation's result.
    static int over_maintenance_port(const std::string &zip, std::string *out)
    {
        write_file(update_firmware_path, zip);
        testing::internal::CaptureStdout();
        int r = update_install_received_package(update_firmware_path);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
    static int over_cloud(const std::string &zip, uint32_t size, int port, std::string *out)
    {
        write_file("/srvftp/pkg.zip", zip);
        Ftp_data m = {};
        snprintf(m.ftp_ip, sizeof(m.ftp_ip), "127.0.0.1");
        m.ftp_port = (uint32_t)port;
        snprintf(m.ftp_name, sizeof(m.ftp_name), "%s", kUser);
        snprintf(m.ftp_password, sizeof(m.ftp_password), "%s", kPassword);
        snprintf(m.file_path, sizeof(m.file_path), "pkg.zip");
        m.file_size = size;
        testing::internal::CaptureStdout();
        int r = updata_func(&m);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
};
pid_t Hostile::servers[2] = {-1, -1};

std::string zip_of(const std::vector<ZipEntry> &entries, const std::string &hidden_directory = "")
{
    EXPECT_TRUE(run_fixture({zip_job("/tmp/hostile.zip", entries, hidden_directory)}));
    return read_file("/tmp/hostile.zip");
}

// A manifest naming the board image with the MD5 that shadow.txt has.
std::string manifest_for_shadow()
{
    return "{\"Gnss_ZelnaM.bin\":\"Gnss_ZelnaM.bin\",\"Gnss_ZelnaM.md5\":" +
           js(md5_hex(read_file(kShadow))) + "}";
}

} // namespace

TEST_F(Hostile, ArchivesAreRefusedOnEveryPathAndTouchNothingOutsideTheUpdateFolder)
{
    // Every archive carries a manifest naming the board image with the
    // identity file's MD5, a program and a check code, so that only the
    // hostile entry stands between it and an installation.
    struct Case {
        const char *name;
        std::vector<ZipEntry> hostile;
        std::string hidden_directory; // the entry a second directory makes a link
        const char *why;              // the refusal, said before anything is unpacked
    };
    std::vector<Case> cases;
    for (int host : {3, 0, 2, 5, 16, 30})
        cases.push_back({"a link, host byte", {ZipEntry::Link("Gnss_ZelnaM.bin", kShadow, host)}, "", "a link"});
    cases.push_back({"a character device", {ZipEntry::Special("Gnss_ZelnaM.bin", "chr")}, "", "a special file"});
    cases.push_back({"a pipe", {ZipEntry::Special("Gnss_ZelnaM.bin", "fifo")}, "", "a special file"});
    cases.push_back({"a name going up", {{"../../app/vinto", "escaped"}}, "", "a name outside its folder"});
    cases.push_back({"a link then a file of the same name",
                     {ZipEntry::Link("Gnss_ZelnaM.bin", kShadow), {"Gnss_ZelnaM.bin", "written through"}}, "",
                     "a link"});
    // The unzip tool reads the directory right before the end record, this
    // second one, which makes the board image a link.
    cases.push_back({"a second, hidden directory", {{"Gnss_ZelnaM.bin", kShadow}}, "Gnss_ZelnaM.bin",
                     "its directory is not where its end record says"});
    ZipEntry bad_crc("Gnss_ZelnaM.bin", read_file(kShadow));
    bad_crc.bad_crc = true;
    cases.push_back({"an entry with a wrong CRC", {bad_crc}, "", "does not unpack to the size and CRC"});
    // The unzip tool writes what the data inflates to, whatever the headers say.
    ZipEntry lying = ZipEntry::Zeros("Gnss_ZelnaM.bin", 8 << 20);
    lying.claimed_size = 1000;
    cases.push_back({"an entry inflating to more than it says", {lying}, "",
                     "inflates to more than its directory says"});
    for (size_t k = 0; k < cases.size(); k++) {
        const auto &c = cases[k];
        SCOPED_TRACE(std::string(c.name) + " (case " + std::to_string(k) + ")");
        std::vector<ZipEntry> entries = {{"cfg.ini", manifest_for_shadow()},
                                         {"MKR_DO20_V9", "program v9"},
                                         {"message.cfg", "{\"checkCode\":\"x\"}"}};
        entries.insert(entries.end(), c.hostile.begin(), c.hostile.end());
        const std::string zip = zip_of(entries, c.hidden_directory);
        const auto before = snapshot();

        std::string out, replies;
        EXPECT_EQ(over_bluetooth(zip, &out, &replies), -1) << out;
        EXPECT_NE(replies.find("$$SX0"), std::string::npos) << replies;
        EXPECT_EQ(replies.find("$$SE"), std::string::npos) << replies;
        EXPECT_EQ(replies.find("$$SC"), std::string::npos) << replies;
        EXPECT_EQ(DO20_upflag_bt, 0);
        EXPECT_EQ(snapshot(), before) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(listed(leftovers()), "") << out;

        EXPECT_EQ(over_maintenance_port(zip, &out), -1) << out;
        EXPECT_EQ(snapshot(), before) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(listed(leftovers()), "") << out;

        EXPECT_EQ(over_cloud(zip, (uint32_t)zip.size(), kPort, &out), -1) << out;
        EXPECT_EQ(snapshot(), before) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(listed(leftovers()), "") << out;

        EXPECT_EQ(fresets, 0);
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(bt_finishes, 0);
        EXPECT_EQ(read_file("/app/vinto"), "old program");
    }
}

// A package whose unpacking fails after the tool has written a board image
// under the very name the flashing takes (GNSS.bin): refused on every path,
// nothing of it left, and the next start sends the board nothing. The unzip
// tool fails on a name no file may have; a wrong CRC is found before.
TEST_F(Hostile, PackageFailingAfterItsBoardImageWasWrittenLeavesNothingThatActsLater)
{
    const std::string image(65536, 'G');
    std::string manifest =
        "{\"Gnss_ZelnaM.bin\":\"GNSS.bin\",\"Gnss_ZelnaM.md5\":" + js(md5_hex(image)) + "}";
    ZipEntry bad_crc("zz.bin", "damaged");
    bad_crc.bad_crc = true;
    struct Case {
        const char *name;
        ZipEntry failing;
    } cases[] = {{"a name no file may have", {std::string(300, 'n'), "x"}}, {"a wrong CRC", bad_crc}};
    // After each refusal the unit is restarted: no board flashing is taken up.
    auto restart_flashes_nothing = [](const char *path) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(update_resume_gnss_flash(), 0);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(board_bytes, 0u) << said;
        board_bytes = 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = zip_of({{"cfg.ini", manifest}, {"GNSS.bin", image}, c.failing});
        const auto before = snapshot();
        std::string out, replies;
        EXPECT_EQ(over_bluetooth(zip, &out, &replies), -1) << out;
        EXPECT_NE(replies.find("$$SX0"), std::string::npos) << replies;
        EXPECT_EQ(listed(leftovers()), "") << out;
        restart_flashes_nothing("Bluetooth");
        EXPECT_EQ(over_maintenance_port(zip, &out), -1) << out;
        EXPECT_EQ(listed(leftovers()), "") << out;
        restart_flashes_nothing("maintenance port");
        EXPECT_EQ(over_cloud(zip, (uint32_t)zip.size(), kPort, &out), -1) << out;
        EXPECT_EQ(listed(leftovers()), "") << out;
        restart_flashes_nothing("cloud");
        EXPECT_EQ(snapshot(), before) << out;
        EXPECT_EQ(fresets, 0);
        EXPECT_EQ(bt_finishes, 0);
    }
}

// A zip bomb: a small archive whose directory says, truthfully, that it
// unpacks to more than the update folder's file system has free. Refused on
// every path before anything is unpacked, the free space as it was, and the
// next good package installs.
TEST_F(Hostile, ZipBombsAreRefusedBeforeUnpackingAndTheNextGoodPackageInstalls)
{
    // /usrdata on a file system of its own, as on the unit.
    ASSERT_EQ(mount("tmpfs", "/usrdata", "tmpfs", 0, "size=24m"), 0) << strerror(errno);
    struct Unmount {
        ~Unmount() { umount("/usrdata"); }
    } unmount;
    mkdir("/usrdata/appback", 0755);
    auto free_now = [] {
        struct statvfs v;
        statvfs("/usrdata", &v);
        return (unsigned long long)v.f_bavail * v.f_frsize;
    };
    const std::string bomb = zip_of({{"cfg.ini", manifest_for_shadow()},
                                     {"message.cfg", "{\"checkCode\":\"x\"}"},
                                     ZipEntry::Zeros("MKR_DO20_V9", 64 << 20)});
    ASSERT_LT(bomb.size(), 200000u);
    ASSERT_TRUE(run_fixture({zip_job("/tmp/os.bin", {{"MKR_DO20_V9", "program v9"}})}));
    const std::string os = read_file("/tmp/os.bin");
    const std::string good_bt = zip_of(
        {{"cfg.ini", "{\"OS_Tavu-DO20.bin\":\"os.bin\",\"OS_Tavu-DO20.md5\":" + js(md5_hex(os)) + "}"}, {"os.bin", os}});
    const std::string good_com1 = zip_of({{"MKR_DO20_V9", "program v9"}});
    const std::string good_cloud =
        zip_of({{"message.cfg", "{\"checkCode\":\"" + md5_hex(os + md5_check_text) + "\"}"}, {"Vinto_V9.bin", os}});

    const unsigned long long room = free_now();
    std::string out, replies;
    EXPECT_EQ(over_bluetooth(bomb, &out, &replies), -1) << out;
    EXPECT_NE(out.find("is refused: it unpacks to 671"), std::string::npos) << out;
    EXPECT_EQ(listed(leftovers()), "") << out;
    EXPECT_EQ(free_now(), room) << out;
    EXPECT_EQ(fresets, 0);
    EXPECT_EQ(over_bluetooth(good_bt, &out, &replies), 0) << out;
    EXPECT_EQ(read_file("/app/vinto"), "program v9") << out;
    EXPECT_EQ(bt_finishes, 1);

    write_file("/app/vinto", "old program");
    EXPECT_EQ(over_maintenance_port(bomb, &out), -1) << out;
    EXPECT_NE(out.find("is refused: it unpacks to 671"), std::string::npos) << out;
    EXPECT_EQ(listed(leftovers()), "") << out;
    EXPECT_EQ(free_now(), room) << out;
    EXPECT_EQ(over_maintenance_port(good_com1, &out), 0) << out;
    EXPECT_EQ(read_file("/app/vinto"), "program v9") << out;

    write_file("/app/vinto", "old program");
    EXPECT_EQ(over_cloud(bomb, (uint32_t)bomb.size(), kPort, &out), -1) << out;
    EXPECT_NE(out.find("is refused: it unpacks to 671"), std::string::npos) << out;
    EXPECT_EQ(listed(leftovers()), "") << out;
    EXPECT_EQ(free_now(), room) << out;
    EXPECT_EQ(over_cloud(good_cloud, (uint32_t)good_cloud.size(), kPort, &out), 1) << out;
    EXPECT_EQ(read_file("/app/vinto"), "program v9") << out;
}

TEST_F(Hostile, PackagesThatWouldInstallNothingCostNeitherTheBoardSettingsNorARestart)
{
    // Well-formed archives whose images all fail: a wrong MD5, a name going
    // up in the manifest, an empty program.
    ASSERT_TRUE(run_fixture({zip_job("/tmp/empty_os.bin", {{"MKR_DO20_V9", ""}})}));
    const std::string empty_os = read_file("/tmp/empty_os.bin");
    struct Case {
        const char *name;
        std::vector<ZipEntry> entries;
    };
    const Case cases[] = {
        {"a wrong MD5", {{"cfg.ini", "{\"Gnss_ZelnaM.bin\":\"g.bin\",\"Gnss_ZelnaM.md5\":" + js(std::string(32, '0')) + "}"},
                         {"g.bin", "board image"}}},
        {"a name going up in the manifest",
         {{"cfg.ini", "{\"Gnss_ZelnaM.bin\":\"../../app/shadow.txt\",\"Gnss_ZelnaM.md5\":" +
                          js(md5_hex(read_file(kShadow))) + "}"}}},
        {"an empty program",
         {{"cfg.ini", "{\"OS_Tavu-DO20.bin\":\"os.bin\",\"OS_Tavu-DO20.md5\":" + js(md5_hex(empty_os)) + "}"},
          {"os.bin", empty_os}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = zip_of(c.entries);
        const auto before = snapshot();
        std::string out, replies;
        EXPECT_EQ(over_bluetooth(zip, &out, &replies), -1) << out;
        EXPECT_NE(replies.find("$$SX0"), std::string::npos) << replies;
        EXPECT_EQ(replies.find("$$SC"), std::string::npos) << replies;
        EXPECT_EQ(snapshot(), before) << out;
        EXPECT_EQ(fresets, 0) << out;
        EXPECT_EQ(bt_finishes, 0) << out;
    }

    // The cloud order with an empty program and the right check code.
    std::string code = md5_hex(empty_os + md5_check_text);
    const std::string zip = zip_of({{"message.cfg", "{\"checkCode\":\"" + code + "\"}"}, {"Vinto_V9.bin", empty_os}});
    const auto before = snapshot();
    std::string out;
    EXPECT_EQ(over_cloud(zip, (uint32_t)zip.size(), kPort, &out), 0) << out;
    EXPECT_EQ(snapshot(), before) << out;
    EXPECT_EQ(fresets, 0) << out;
    EXPECT_EQ(restarts, 0) << out;
}

TEST_F(Hostile, CloudDownloadsStopAtTheOrderedSizeAndTheDeadline)
{
    std::string big(300000, 'x');
    int rnd = open("/dev/urandom", O_RDONLY);
    ASSERT_EQ(read(rnd, &big[0], big.size()), (ssize_t)big.size()); // does not compress
    close(rnd);
    const std::string zip = zip_of({{"message.cfg", "{\"checkCode\":\"x\"}"}, {"Vinto_V9.bin", big}});
    const auto before = snapshot();
    std::string out;
    cloud_retry_wait_ms = 0;

    EXPECT_EQ(over_cloud(zip, 1000, kPort, &out), 0);
    EXPECT_NE(out.find("larger than the order says"), std::string::npos) << out;
    EXPECT_EQ(snapshot(), before) << out;

    // 300 kB at 2 kB/s would take minutes: the deadline ends the order.
    const uint32_t deadline = cloud_download_deadline_ms;
    cloud_download_deadline_ms = 1500;
    EXPECT_EQ(over_cloud(zip, (uint32_t)zip.size(), kSlowPort, &out), 0);
    cloud_download_deadline_ms = deadline;
    EXPECT_NE(out.find("did not finish in time"), std::string::npos) << out;
    EXPECT_EQ(snapshot(), before) << out;
    EXPECT_EQ(fresets, 0);
    EXPECT_EQ(restarts, 0);
}

TEST_F(Hostile, UnpackedFolderHoldsOnlyPlainFilesAndModesAreNeverGivenThroughALink)
{
    // A tool that made a hard link or a link: the scan refuses the folder.
    system("rm -rf /tmp/scan && mkdir -p /tmp/scan/sub");
    write_file("/tmp/scan/sub/a.bin", "a");
    EXPECT_EQ(update_dir_scan("/tmp/scan"), 0);
    write_file("/tmp/outside.txt", "outside");
    ASSERT_EQ(link("/tmp/outside.txt", "/tmp/scan/hard.bin"), 0);
    EXPECT_EQ(update_dir_scan("/tmp/scan"), -1);
    unlink("/tmp/scan/hard.bin");
    ASSERT_EQ(symlink(kShadow, "/tmp/scan/sub/soft.bin"), 0);
    EXPECT_EQ(update_dir_scan("/tmp/scan"), -1);

    const auto before = snapshot();
    EXPECT_EQ(change_file_mode("/tmp/scan/sub/soft.bin", 0644), -1);
    EXPECT_LT(update_open_image("/tmp/scan/sub/soft.bin"), 0);
    EXPECT_EQ(snapshot(), before);
    int fd = update_open_image("/tmp/scan/sub/a.bin");
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(Hostile, InstallationWaitIsBounded)
{
    // No executor takes operation 45: the Bluetooth sequence reports the
    // program step failed instead of waiting for ever.
    executor.stop();
    const uint32_t wait = update_install_wait_ms;
    update_install_wait_ms = 300;
    uint32_t word = 1u << UPDATEOP_DO20;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    testing::internal::CaptureStdout();
    int ok = update_bt_modules();
    std::string out = testing::internal::GetCapturedStdout();
    update_install_wait_ms = wait;
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("did not finish"), std::string::npos) << out;
    EXPECT_EQ(bt_replies(), "$$SE $$SE ");
    SetMonitorOperateState(OP_COMPLETE);
}
