// Compiled for the 32-bit ARM target by the test run: the record headers'
// static_asserts then hold on the target's ABI as well.
#include "core/config.h"
#include "core/monitor.h"
#include "core/orvane.h"
#include "core/sample.h"
#include "core/sharememory.h"

int main(void)
{
    return 0;
}
