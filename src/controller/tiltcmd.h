// The tilt commands that the controller and the maintenance port take alike:
// each function does what the command does on both ports; what belongs to
// one port (its reply, its own store and save, what else it prints, sends or
// writes) stays with that port. The fusion library, the tilt manager and the
// board are reached through bttilt_calls.
#ifndef VINTO_TILTCMD_H
#define VINTO_TILTCMD_H

#include <stddef.h>

#include "core/orvane.h"

// 1 when the word at p (ending at a blank, CR, LF or the end) is w; 0 for a
// null p.
int TiltCmd_WordIs(const char *p, const char *w);

// "set antheight": the rod length in metres at p, in whole millimetres
// (truncated), handed to the fusion library. The length to store, 1 to
// 100000 mm, or 0 when nothing changes: nothing follows the command, or what
// follows is no length or one out of range (said on the console).
int TiltCmd_RodLength(const char *p);

// "set insmode ": the survey model that the word at w names, ROD or LASER,
// or -1 for any other word.
int TiltCmd_SurveyModel(const char *w);
// Switches the tilt solution to the model the word at w names unless it is
// in it already: to laser mode with the laser switched on, or back to rod
// mode with the stored rod length. 0, or -1 when the word names no model
// (nothing changes).
int TiltCmd_SetSurveyModel(const char *w);

// "set rtkfreq ": the rate in Hz at p sets rtk_freq by its band (limits
// excluded: up to 1.9999, 4.9999, 9.9999, 19.9999, above). The board's rate
// for it (1, 2, 5, 10 or 20); 0 for a number in no band (0 or below, or on a
// limit: the rate is kept); -1 when nothing follows or no number can be read
// (said on the console), and then nothing more is done.
int TiltCmd_RtkRate(const char *p);
// Writes the board its rate, "set rtkfreq" with hz (nothing for 0).
void TiltCmd_WriteRtkRate(int hz);
// The command's last step: once the tilt solution is initialised, or at
// 5 Hz, the board gets its rate (TiltCmd_WriteRtkRate) and the fusion
// library rtk_freq and rtk_dyn.
void TiltCmd_ApplyRtkRate(int hz);

// "rtkdynamics ": "air" or "foot" at w sets rtk_dyn (another word keeps it);
// the fusion library gets it with the rate in force once the tilt solution
// is initialised, with 5 Hz before.
void TiltCmd_RtkDynamics(const char *w);

// "set insrtk " with "on" or "off": the tilt output switch in the tilt
// record, kept by store (the port's store and save), the board's tilt output
// (switched on at 5 Hz) and the tilt status event. Switched off, the tilt
// manager's frame intake stops first.
void TiltCmd_Switch(int on, void (*store)(const InsRTKInfo *info));

// "set insrtk " with "spath": the heading and attitude thresholds (degrees),
// each above 0 and below 5.1, handed to the fusion library (on family 1 to
// its laser side too) and printed. 1 when they were, 0 when out of range
// (said).
int TiltCmd_AttitudeThresholds(double heading, double attitude);

// "set insrtk " with "fastinit": "on" or "off" at w switches the fast
// initialisation (off also clears the pole offsets in force); another word
// changes nothing.
void TiltCmd_FastInit(const char *w);

// "tst ins fake ": "on" or "off" at w switches the tilt manager's fake IMU
// data; another word changes nothing.
void TiltCmd_Fake(const char *w);

// "get insrtk infor": the report's lines that both ports give (fast
// initialisation, thresholds, pole offsets, rod length) into buf (cap bytes,
// terminated); its length.
int TiltCmd_InforText(char *buf, size_t cap);

#endif
