// A program side for the library's tests that keeps every text line the
// library prints, so tests can compare it.
#ifndef NAVFUSE_CAPTURE_H
#define NAVFUSE_CAPTURE_H

#include <string>

// Everything printed since the last call, and forget it.
std::string TakePrinted();

#endif
