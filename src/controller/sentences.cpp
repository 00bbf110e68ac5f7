// The periodic sentences to the controller.
#include "controller/sentences.h"

uint8_t GnetcMsgOpenFlag;
uint8_t GnclcMsgOpenFlag;
uint8_t LasrMsgOpenFlag;
