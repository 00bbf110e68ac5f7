// The periodic sentences to the controller: "$GNETC", "$GNCLC" and "$GNCLR".
#ifndef VINTO_SENTENCES_H
#define VINTO_SENTENCES_H

#include <stdint.h>

// Output switches of the three sentences (1 on), set by the controller's
// sentence commands and cleared by "unlogall".
extern uint8_t GnetcMsgOpenFlag;
extern uint8_t GnclcMsgOpenFlag;
extern uint8_t LasrMsgOpenFlag;

#endif
