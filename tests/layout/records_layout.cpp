// Compiled for the 32-bit ARM target by the test run: the record headers'
// static_asserts then hold on the target's ABI as well.
#include "config.h"
#include "monitor.h"
#include "orvane.h"
#include "sample.h"
#include "sharememory.h"

int main(void)
{
    return 0;
}
