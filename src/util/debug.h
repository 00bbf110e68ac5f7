// Diagnostics of the receiver program.
//
// Every source file fixes its own level before using the macros:
//     static const debug_level debug = DEBUG_LEVEL_INFO;
// DEBUG_ERR prints at level 1 and above, DEBUG_INFO at level 2 and above,
// DEBUG_DEBUG at level 3. The message is printed as written in the source
// (stringified, quotes and escapes shown literally), after the function name
// and the source line.
#ifndef VINTO_DEBUG_H
#define VINTO_DEBUG_H

#include <stdio.h>

typedef enum {
    DEBUG_LEVEL_DISABLE = 0,
    DEBUG_LEVEL_ERR = 1,
    DEBUG_LEVEL_INFO = 2,
    DEBUG_LEVEL_DEBUG = 3,
} debug_level;

#define DEBUG_COLOR_RED "\033[31m"
#define DEBUG_COLOR_GREEN "\033[32m"
#define DEBUG_COLOR_END "\033[0m"

#define DEBUG_ERR(...)                                                                        \
    do {                                                                                      \
        if (debug >= DEBUG_LEVEL_ERR)                                                         \
            printf(DEBUG_COLOR_RED "[%s:%d]" DEBUG_COLOR_END " " DEBUG_COLOR_RED "%s"         \
                   DEBUG_COLOR_END "\r\n", __FUNCTION__, __LINE__, #__VA_ARGS__);             \
    } while (0)

#define DEBUG_INFO(...)                                                                       \
    do {                                                                                      \
        if (debug >= DEBUG_LEVEL_INFO)                                                        \
            printf(DEBUG_COLOR_GREEN "[%s:%d]" DEBUG_COLOR_END " " DEBUG_COLOR_GREEN "%s"     \
                   DEBUG_COLOR_END "\r\n", __FUNCTION__, __LINE__, #__VA_ARGS__);             \
    } while (0)

#define DEBUG_DEBUG(...)                                                                      \
    do {                                                                                      \
        if (debug >= DEBUG_LEVEL_DEBUG)                                                       \
            printf("[%s:%d] %s\r\n", __FUNCTION__, __LINE__, #__VA_ARGS__);                   \
    } while (0)

#endif
