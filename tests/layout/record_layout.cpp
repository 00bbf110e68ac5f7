// Compiled for the 32-bit ARM target by the test run: the recorder's report
// record to the controller keeps its size and offsets there too.
#include "record/record.h"

int main(void)
{
    return 0;
}
