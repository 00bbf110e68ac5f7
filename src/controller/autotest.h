// Factory self-test and the correction-stream flags: when the controller asks
// the board for an RTCM or CMR log on the NTRIP-server or radio port, the
// message is marked as carried in that output's stream record.
#ifndef VINTO_AUTOTEST_H
#define VINTO_AUTOTEST_H

#include <atomic>

#include "core/sample.h"

// Marks the messages named in msg in the stream record Para: the stream type,
// then the RTCM 3.2, RTCM 3.0, RTCM 2.3 and CMR rows, each from the first name
// of its list found in msg. A null msg or Para changes nothing.
void config_rtcm_flag(const char *msg, DiffDSPara *Para);
// The same on the internal radio's stream (stored in memory, not saved).
void RADIO_config_rtcm_flag(const char *msg);
// The same on the NTRIP server's stream (stored in memory, not saved).
void NS_config_rtcm_flag(const char *msg);

// 1 while a self-test runs (set and cleared atomically).
extern std::atomic<int> autotest_is_running;
// Starts a self-test unless one runs ("auto test in progress!..." then). The
// card is erased by the first test after start-up only on a unit without
// identity; autotest_start_service (the maintenance port) may erase it on any unit.
void autotest_start(void);
void autotest_start_service(void);
// The lights and the beeper as the test drives them: the real functions by
// default, recording fakes in tests.
typedef struct tag_AutotestCalls {
    void (*led)(int LED, int up_ms, unsigned int on_off, int isloop);
    void (*mult_led)(int flag, int up_ms, unsigned int on_off, int isloop);
    int (*beep)(int up_ms, unsigned int on_off, int isloop);
} AutotestCalls;
extern AutotestCalls autotest_calls;
// The test threads: families 1, 2 and 4; family 3.
void *autotest_handle(void *arg);
void *autotest_OMRIKhandle(void *arg);

#endif
