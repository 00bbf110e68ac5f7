// One line for every entry of the controller command list (and lines that no
// entry takes): the entry that runs and its result. The line reaches the board
// for results 0 and above; the controller is acknowledged for every result but
// 99. Entries 56 and 105 are lines the test's own laser handlers take.
#ifndef VINTO_TEST_BTCMD_ROWS_H
#define VINTO_TEST_BTCMD_ROWS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// What a command does besides its result.
enum {
    R_REPLY = 1,      // it sends the controller its own replies before the acknowledgement
    R_BOARD_OWN = 2,  // it writes the line to the board itself, once
    R_BOARD_MORE = 4, // the board also gets the commands it sends (saves, log requests)
};

struct BtCmdRow {
    const char *line;
    int entry;  // 0: no entry took it
    int result;
    int does = 0;
};

// Board: result 0 or above. Acknowledgement: every result but 99.
inline const BtCmdRow kBtCmdRows[] = {
    {"set datalink com3 on\r\n", 1, -2},
    {"set datalink com3 off\r\n", 2, -2},
    {"set datalink com2 on\r\n", 3, -2},
    {"freset\r\n", 4, 2},
    {"debug\r\n", 5, -3},
    {"saveconfig\r\n", 6, 3, R_BOARD_MORE},
    {"log do20 version\r\n", 7, -4},
    {"log os version\r\n", 7, -4},
    {"tst connect lemo com1\r\n", 8, -6},
    {"tst connect lemo do20\r\n", 9, -7},
    {"tst connect lemo uhfcmd\r\n", 10, 5},
    {"tst connect lemo lcd\r\n", 11, 6},
    {"log autotest\r\n", 12, -2},
    {"gnss on\r\n", 13, -8, R_BOARD_MORE},
    {"gnss off\r\n", 14, -9, R_BOARD_MORE},
    {"set sys on\r\n", 15, -9},
    {"log rawephemb onchanged\r\n", 16, 10},
    {"unlog rawephemb\r\n", 17, 11},
    {"unlog galephemerisb\r\n", 18, -11},
    {"fix none\r\n", 19, 12},
    {"fix auto\r\n", 20, 12},
    {"fix position 30.5 114.25 21.5\r\n", 21, -14},
    {"tst setcors disconn\r\n", 22, -1},
    {"log com2 rtcm1074 ontime 1\r\n", 23, 0},
    {"unlog com2 rtcm1074\r\n", 23, 0},
    {"log com2 cmrobsb ontime 1\r\n", 24, 0},
    {"log com3 rtcm1005 ontime 10\r\n", 25, 0},
    {"log com3 cmrrefb ontime 1\r\n", 26, 0},
    {"TCP Client\r\n", 27, -15},
    {"TCP Server\r\n", 28, -16},
    {"cors srctable\r\n", 29, -17},
    {"$$01set repet mode\r\n", 30, 0},
    {"$$01cancel repet mode\r\n", 31, 0},
    {"$$01set airbt 1\r\n", 32, 0},
    {"$$0000\r\n", 33, -17},
    {"$$0011\r\n", 34, -18},
    {"$$RS\x01\x00\x12\r\n", 35, -96},
    {"$$RA\x1b\x01" "2\x0b\r\n", 36, -97, R_REPLY},
    {"$$SG\xb8\x00\xac\r\n", 37, -97},
    {"$$RJ\x01\x00\x19\r\n", 38, -98},
    {"$$VD\x01\x01\x41\x14\r\n", 39, 99},
    {"set cpufreq 1\r\n", 40, -21},
    {"log modelfeaturesb\r\n", 41, -100},
    {"brevacloud 127.0.0.1 9000\r\n", 42, -11},
    {"smartbase on\r\n", 43, -11},
    {"smartbase off\r\n", 44, -11},
    {"reset\r\n", 45, 2},
    {"log tiltcompensationparab ontime 1\r\n", 46, -19},
    {"unlog tiltcompensationparab\r\n", 47, -20},
    {"log inscalculationresultb ontime 1\r\n", 48, -19},
    {"unlog inscalculationresultb\r\n", 49, -20},
    {"log tiltsensorstatusb\r\n", 50, -21},
    {"log insrtkstatusb ontime 1\r\n", 51, -33},
    {"unlog insrtkstatusb\r\n", 52, -33},
    {"get insrtk infor\r\n", 53, 0, R_REPLY},
    {"com2 auto auto on\r\n", 54, -11},
    {"com3 auto auto on\r\n", 55, 11},
    {"laser handled\r\n", 56, -11},
    {"unlog laserrangingb\r\n", 57, -11},
    {"log laserrangingb ontime 1\r\n", 58, -11},
    {"tst laser cntinus auto\r\n", 59, 0}, // family 2
    {"set anthigh 1.8\r\n", 60, -23},
    {"set antheight 1800\r\n", 61, -23},
    {"insrtk reset\r\n", 62, -24, R_BOARD_MORE},
    {"insrtk init\r\n", 63, -24, R_BOARD_MORE},
    {"set insmode rod\r\n", 64, -11},
    {"set insmode laser\r\n", 64, -11},
    {"set insmode other\r\n", 64, 0},
    {"set rtkfreq 5.0\r\n", 65, -11, R_BOARD_MORE},
    {"rtkdynamics foot\r\n", 66, -11},
    {"set insrtk check quality time 3\r\n", 67, -11},
    {"set insrtk on\r\n", 68, -11, R_BOARD_MORE},
    {"set freealignment on\r\n", 69, -11},
    {"tst setcom2 apn user pwd\r\n", 70, -13},
    {"tst readapn\r\n", 71, -13, R_REPLY},
    {"log eventb onchanged\r\n", 72, -33},
    {"unlog eventb\r\n", 73, -33},
    {"insrtk debug on\r\n", 74, -11},
    {"tst ins fake on\r\n", 75, -31},
    {"tst ins sam 1\r\n", 76, -35},
    {"tst ins stat 1\r\n", 77, -32},
    {"unlogall\r\n", 78, -2, R_BOARD_OWN | R_BOARD_MORE},
    {"set rtkdeadreckon on\r\n", 79, -2, R_BOARD_MORE},
    {"log datarecord\r\n", 80, -201, R_REPLY},
    {"log recordfile 2024.01.01 2024.01.02\r\n", 81, -202, R_REPLY},
    {"set datarecord stop\r\n", 82, -205, R_REPLY | R_BOARD_MORE},
    {"log antenna\r\n", 83, -207, R_REPLY},
    {"set antenna 1.5 0\r\n", 84, -208, R_REPLY},
    {"set datarecord start\r\n", 85, -204, R_REPLY | R_BOARD_MORE},
    {"set datarecord interval 1\r\n", 86, -299, R_REPLY},
    {"delfile rec1 a.dat\r\n", 87, -209}, // too few fields: nothing done
    {"set lemo com1\r\n", 88, -209, R_BOARD_MORE},
    {"set cp2102n on\r\n", 89, -300},
    {"set cp2102n off\r\n", 90, -300},
    {"bt test\r\n", 91, -300},
    {"unlog compversion\r\n", 92, -105},
    {"log compversion\r\n", 93, -105},
    {"testupgrade os\r\n", 94, -10},
    {"unlog gpgga\r\n", 95, -301},
    {"set ionodelay high\r\n", 96, 1},
    {"set ionodelay auto\r\n", 97, 1},
    {"set sn ABC123456\r\n", 0, 0}, // rewriting not allowed: falls through
    {"set hwversion H1\r\n", 0, 0},
    {"do20 rewrite\r\n", 98, 2},
    {"os rewrite\r\n", 98, 2},
    {"do20 rewrite done\r\n", 101, 2, R_BOARD_MORE},
    {"os rewrite done\r\n", 101, 2, R_BOARD_MORE},
    {"set rtcmforward off\r\n", 102, -10},
    {"set ppp on\r\n", 103, 3},
    {"set pvtobsmode SBAS\r\n", 104, 3},
    {"laser angle handled\r\n", 105, -10},
    {"$$01SET LORA 1\r\n", 106, -10},
    {"$$01set lora 1\r\n", 106, -10},
    {"$$01SET FSK 2\r\n", 107, -10},
    {"rtkqualitylevel normal\r\n", 108, 10, R_BOARD_MORE},
    {"unlog gnetc\r\n", 109, -10},
    {"LOG GNETC ONTIME 1\r\n", 110, -10},
    {"unlog gnclc\r\n", 111, -10},
    {"log gnclc ontime 1\r\n", 112, -10},
    {"unlog gnclr\r\n", 113, -10},
    {"log gnclr ontime 1\r\n", 114, -10},
    {"unlog rangecmpb\r\n", 115, 10},
    {"log rangecmpb ontime 1\r\n", 116, 10},
    // No entry: the board's own commands.
    {"log com1 gpgga ontime 1\r\n", 0, 0},
    {"set datalink com3 on", 0, 0}, // whole-line test needs the CR LF
};

// A "$$" frame of letters holds zero bytes: its length is its own (data count
// plus 9); other lines are text.
inline size_t btcmd_row_len(const char *s)
{
    bool frame = strncmp(s, "$$", 2) == 0 && s[2] >= 'A' && s[2] <= 'Z' && s[3] >= 'A' && s[3] <= 'Z';
    return frame ? (size_t)(uint8_t)s[5] + 9 : strlen(s);
}


#endif
