/*
 * Gives each recording test a fresh tmpfs card, a virtual clock and fakes in place of the
 * recorder's outside calls. SetUp drops a card left mounted, installs the fakes through
 * record_calls, empties the shared logs and writes a known receiver configuration; TearDown closes
 * user 1's files before the card goes. The fakes are plain functions, so they reach the suite
 * through its static members, and the fake shell calls back into MountCard and UnmountCard. Clock
 * puts date and fix into shared memory and leaves the virtual clock alone.
 */
#include "files_fixture.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "board/decode.h"
#include "controller/btreply.h"
#include "plat_clock.h"
#include "scratch_root.h"

std::vector<std::string> FilesSuite::shell_log;
std::string FilesSuite::board_log;
bool FilesSuite::shell_mounts = true;
std::vector<Bytes> FilesSuite::sent;

// Answers 2 for success and 0 only for a card mount that fails. The mount command is matched as a
// prefix, so options may follow; the umount must match exactly.
static uint8_t fake_shell(const char *cmd)
{
    FilesSuite::shell_log.push_back(cmd);
    if (FilesSuite::shell_mounts && std::string(cmd).rfind("mount /dev/mmcblk0 /mnt/mmc/mmcblk0", 0) == 0)
        return FilesSuite::MountCard() ? 2 : 0;
    if (FilesSuite::shell_mounts && std::string(cmd) == "umount /dev/mmcblk0") {
        FilesSuite::UnmountCard();
        return 2;
    }
    return 2;
}

static int fake_write(const char *cmd, unsigned int len)
{
    FilesSuite::board_log.append(cmd, len);
    return (int)len;
}

static int fake_send(uint8_t *msg, int len)
{
    FilesSuite::sent.emplace_back(msg, msg + len);
    return len;
}

static int fake_log_request(uint8_t)
{
    return 0;
}

void FilesSuite::SetUp()
{
    RecordSuite::SetUp();
    UnmountCard();
    ScratchRoot_Clear();
    plat_clock_set_virtual(1);
    record_calls = {fake_log_request, fake_write, fake_shell, fake_send};
    sent.clear();
    shell_log.clear();
    board_log.clear();
    shell_mounts = true;
    once_date = 1;
    SetMountFlag(1);
    memset(dir_file, 0, sizeof(dir_file));
    status_events_reset();
    ASSERT_TRUE(MountCard());
    pReceiverConfig c = OrvaneConfig.para;
    memset(c->SerialNum, 0, sizeof(c->SerialNum));
    memcpy(c->SerialNum, "SIM0000001", 10);
    memset(c->StationID, 0, sizeof(c->StationID));
    memset(c->HWVersion, 0, sizeof(c->HWVersion));
    memcpy(c->HWVersion, "S415", 4);
    Conf(1)->RecMode = MANUAL_REC;
    snprintf(Conf(1)->RecFolderName, sizeof(Conf(1)->RecFolderName), "1-REC");
    Conf(1)->RecInterval = 0;
    c->Antenna.High = 1.5f;
    SetRangeInterval(-128);
}

void FilesSuite::TearDown()
{
    // Loops over the addresses of the pointers, so that each closed one can also be nulled and is
    // not closed twice.
    for (FILE **fp : {&RecUsr[0].vmb.fp, &RecUsr[0].gps.fp, &RecUsr[0].glo.fp, &RecUsr[0].bd2.fp,
                      &RecUsr[0].gal.fp, &RecUsr[0].obs.fp, &RecUsr[0].met.fp})
        if (*fp != nullptr) {
            fclose(*fp);
            *fp = nullptr;
        }
    RecUsr[0].StaticRecStatus.CreatFile_OK = 0;
    RecUsr[0].StaticRecStatus.CurRecState = 0;
    UnmountCard();
}

bool FilesSuite::MountCard(bool readonly, const char *size)
{
    mkdir("/mnt", 0755);
    mkdir("/mnt/mmc", 0755);
    mkdir(MMC_MOUNT_PATH, 0755);
    std::string opts = std::string("size=") + size;
    // With tmpfs the device name is only a label, so no real card is touched; the size option caps
    // the space, which lets a test fill it.
    return mount("/dev/mmcblk0", MMC_MOUNT_PATH, "tmpfs", readonly ? MS_RDONLY : 0, opts.c_str()) == 0;
}

void FilesSuite::UnmountCard()
{
    // Mounts can be stacked on one path, so this unmounts until the call fails, as it does once
    // none is left.
    while (umount2(MMC_MOUNT_PATH, MNT_DETACH) == 0) {
    }
}

void FilesSuite::Clock(int y, int mo, int d, int hh, int mm, int ss)
{
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    // The time is packed as hhmmss: 10:20:07 gives 102007, small enough for a float to hold
    // exactly.
    z.utc = (float)(hh * 10000 + mm * 100 + ss);
    z.year = (uint16_t)y;
    z.month = (uint8_t)mo;
    z.day = (uint8_t)d;
    z.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
    GGAInfo g;
    memset(&g, 0, sizeof(g));
    g.utc = z.utc;
    g.fix_status = 1;
    g.fix_satellite = 12;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &g);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}
