// The program's two symbols for library tests: the text sink keeps what it is
// given (also from several threads), and the trace level starts at 0.
#include "navfuse_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "DR_IF.h"

std::atomic<uint32_t> INSRTK_DebugOut{0};

namespace {
std::mutex printedMutex;
std::string printed;
}  // namespace

int InsRTK_printf(const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(printedMutex);
    printed += buf;
    return n;
}

std::string TakePrinted()
{
    std::lock_guard<std::mutex> lock(printedMutex);
    std::string s;
    s.swap(printed);
    return s;
}
