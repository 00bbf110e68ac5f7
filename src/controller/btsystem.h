// Controller commands that act on the receiver as a whole, on the GNSS board's
// power and logs, the mirrored board settings, the status events, the access
// point, the identity rewrite and the program update; and the recording
// commands. The interpreter hands them their entry number and the line.
#ifndef VINTO_BTSYSTEM_H
#define VINTO_BTSYSTEM_H

#include <stdint.h>

#include "core/orvane.h"

// System, board and maintenance commands, by entry number.
int BtSystemCommand(int entry, char *order, int len);
// Recording commands, by entry number.
int BtRecordCommand(int entry, char *order, int len);

// The pending settings of the next recording, staged by "set datarecord " and
// applied by "set datarecord start".
extern RecFileConfig bt_set_record_temp;

// Calls outside that the tests watch: the shell runner and the program update.
typedef struct tag_BtSysCalls_s {
    uint8_t (*shell)(const char *commandline);
    int (*os_upgrade)(void);
} BtSysCalls;
extern BtSysCalls btsys_calls;
void BtSys_Calls_Default(void);

// Minutes of the file rotation as stored in RecInterval: below 60 as m/100,
// 60 or more as hours. -1 for minutes that are not above 0.
float BtRecord_MinutesToInterval(int minutes);
// The recording rate field f as the 8-bit EPH interval: f below 1 gives 1/f
// records a second, otherwise one record every f seconds (-f). -1 when f is
// not above 0 or does not fit.
int BtRecord_RateToInterval(float f, int8_t *interval);
// 1 when name is one path component: printable, no '/', not "." or "..".
int BtRecord_NameOk(const char *name);

#endif
