// The modem's IPv4 data call on profile 1 and the modem status published in
// the monitor record (entry 15: identity, signal, SIM; entry 16: call state).
#ifndef VINTO_DATACALL_H
#define VINTO_DATACALL_H

#include <stdint.h>

#include "ql_modem.h"

// The modem's data-call script, restarted on every twelfth failed start.
#define DATACALL_SCRIPT "/etc/example_data_call_v2"
#define DATACALL_PROFILE 1

// 1 when the last start found the IPv4 call connected, else 0.
extern uint8_t NET_Status;
extern ql_data_call_info_s g_call_info;

// One connection step: refreshes the modem status, then starts the call when
// it is enabled and not connected, or stops it when it is disabled. 0, or -1
// when a start failed.
int DataCall_Handle(void);
// Refreshes monitor entry 15; the last SDK result.
int DataCall_GetModelInfo(void);
// Starts the call; 0 only when it came up connected, else -1.
int DataCall_Startup(void);
// Stops the call; 0 or -1.
int DataCall_Stop(void);
void data_call_state_callback(ql_data_call_state_s *state);

// Test seams: forget the failure count and the script's process.
void DataCall_Reset(void);

#endif
