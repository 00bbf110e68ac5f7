// Compiled for the 32-bit ARM target by the test run: the fusion library's
// public records keep their sizes on the target's ABI as well.
#include "DR_IF.h"

int main(void)
{
    return 0;
}
