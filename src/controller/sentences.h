// The periodic sentences to the controller: "$GNETC" (tilt state), "$GNCLC"
// (tilt-compensated pole results) and "$GNCLR" (laser distance), each at the
// interval the controller chose, on the UTC time grid when the clock is set
// and enough satellites are used, else untimed with an empty time field.
#ifndef VINTO_SENTENCES_H
#define VINTO_SENTENCES_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include "core/monitor.h"

// Output switches (1 on) and intervals in seconds (0.1 to 10), set by the
// command interpreters' threads and read by the sentence threads on each pass;
// "unlogall" clears the switches.
extern std::atomic<uint8_t> GnetcMsgOpenFlag;
extern std::atomic<uint8_t> GnclcMsgOpenFlag;
extern std::atomic<uint8_t> LasrMsgOpenFlag;
extern std::atomic<float> gnetc_interval;
extern std::atomic<double> gnclc_interval;
extern std::atomic<double> lasr_interval;

// The UTC time of day from the system clock (GPS time) less 18 s, as
// "hhmmss.hh" into time_buf (at least 10 bytes).
void GetSystemTime(char *time_buf);
// The "$GNETC" body (no checksum) in gnetc_buf (256 bytes); timeIn -1: no time.
void EncodeGNETC(float timeIn, char *gnetc_buf);
// Append "*XX\r\n" to a buffer that begins with its sentence's name.
void EncodeGNETCChecksum(char *gnetc_buf);
void EncodeGNCLCChecksum(char *gnclc_buf);
void EncodeLASRChecksum(char *lasr_buf);

// One cycle of each sentence thread (the thread bodies loop over them).
void GNETC_Pass(void);
void GNCLC_Pass(void);
void LASR_Pass(void);
void *GNETC_Control_Thread(void *arg);
void *GNCLC_Control_Thread(void *arg);
void *LASR_Control_Thread(void *arg);
// Puts the threads' own pacing state back to its start values (tests).
void Sentences_Reset(void);

// Calls outside that tests replace: the system clock, the send to the
// controller, the tilt side's sentence bodies and state.
typedef struct tag_SentenceCalls_s {
    int (*now)(struct timeval *tv);
    int (*send_bt)(uint8_t *msg, int len);
    void (*encode_gnclc)(double timeIn, char *buf);
    void (*encode_lasr)(double timeIn, char *buf);
    void (*get_free_alignment)(uint8_t *on);
    // The tilt outputs of the "$GNETC" working state; 0 when they exist.
    int (*tilt_outputs)(GNETCInfo *out);
} SentenceCalls;
extern SentenceCalls sentence_calls;
// The "$GNETC" tilt state from its GNSS-information record; 0 when the record
// holds one, -1 when it was never filled.
int GetTiltOutputsForETC(GNETCInfo *out);
void Sentences_Calls_Default(void);

#endif
