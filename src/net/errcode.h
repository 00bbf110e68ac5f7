// The process-wide network status code and its values: shown on the panel,
// read by the work modes and the radio start-up, reported to the cloud.
#ifndef VINTO_ERRCODE_H
#define VINTO_ERRCODE_H

#include <atomic>

// 0: no status (at the cloud client's start and after each reconnection).
extern std::atomic<int> Err_Code;

#define STAT_CAP_START_SUCC 101      // base capture started: fix reached, account returned
#define STAT_AUTH_SUCC 201           // the board reached an RTK fix
#define STAT_UNKNOWN 999             // not connected and the data call is down
#define ERR_INVALID_PARA (-2)        // too few satellites in position reports
#define ERR_NET_UNAVAILABLE (-101)   // not connected although the data call is up
#define ERR_CAP_SYSTEM_ERROR (-211)  // NTRIP client: lookup, socket or connect failure
#define ERR_CAP_NOT_INCLUDE (-220)   // NTRIP server cannot reach its caster
#define ERR_AUTH_FAIL (-301)         // caster refused the client, or no fix for too long
#define ERR_CALL_API_FAIL (-401)     // a cloud step did not advance, or account refused (1)
#define RADIO_STATION (-996)         // no SIM card: radio-only base
#define ERR_EXHAUST_ACC (-10002)     // account refused (2): accounts exhausted

#endif
