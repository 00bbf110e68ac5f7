// What a program loading libnavfuse must define; linked into library tests.
#include <stdarg.h>
#include <stdio.h>

#include "DR_IF.h"

std::atomic<uint32_t> INSRTK_DebugOut{0};

int InsRTK_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    return n;
}
