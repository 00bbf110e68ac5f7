// Builds the precompiled GoogleTest header that the test executables reuse; it
// holds no tests of its own.
#include <gtest/gtest.h>
