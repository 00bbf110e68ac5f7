// Public interface of libnavfuse, shared by the library and the receiver program.
#ifndef DR_IF_H
#define DR_IF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Defined by the program that loads the library: a printf-style text sink and
// the trace level that gates the library's output.
int InsRTK_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern uint32_t INSRTK_DebugOut;

#ifdef __cplusplus
}
#endif

#endif
