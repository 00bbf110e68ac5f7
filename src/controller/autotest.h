// Factory self-test and the correction-stream flags: when the controller asks
// the board for an RTCM or CMR log on the NTRIP-server or radio port, the
// message is marked as carried in that output's stream record.
#ifndef VINTO_AUTOTEST_H
#define VINTO_AUTOTEST_H

#include "core/sample.h"

// Marks the messages named in msg in the stream record Para: the stream type,
// then the RTCM 3.2, RTCM 3.0, RTCM 2.3 and CMR rows, each from the first name
// of its list found in msg. A null msg or Para changes nothing.
void config_rtcm_flag(const char *msg, DiffDSPara *Para);
// The same on the internal radio's stream (stored in memory, not saved).
void RADIO_config_rtcm_flag(const char *msg);
// The same on the NTRIP server's stream (stored in memory, not saved).
void NS_config_rtcm_flag(const char *msg);

#endif
