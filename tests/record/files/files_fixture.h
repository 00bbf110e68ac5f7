// A mounted card in a private root, a settable board clock (ZDA and GGA), the
// shell and board commands recorded instead of run.
#ifndef VINTO_TEST_FILES_FIXTURE_H
#define VINTO_TEST_FILES_FIXTURE_H

#include <string>
#include <vector>

#include "record_fixture.h"

class FilesSuite : public RecordSuite {
public:
    void SetUp() override;
    void TearDown() override;

    static bool MountCard(bool readonly = false, const char *size = "16m");
    static void UnmountCard();
    // Sets the board's date and time (UTC) in the ZDA and GGA records.
    static void Clock(int y, int mo, int d, int hh, int mm, int ss);
    // One pass of user 1's file manager.
    static void Pass() { Storage_StaticFile(&RecUsr[0], 1); }
    static bool Open() { return RecUsr[0].StaticRecStatus.CreatFile_OK != 0; }
    static std::vector<std::string> shell_log;
    static std::string board_log;
    static bool shell_mounts; // the stand-in mount and umount really act on the card
    static std::vector<Bytes> sent; // frames to the controller
};

std::string ReadFile(const std::string &path);
std::vector<std::string> ListDir(const std::string &path);

#endif
