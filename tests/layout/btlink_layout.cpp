// Compiled for the 32-bit ARM target by the test run: the controller link's
// wire records keep their sizes there too.
#include "controller/btreply.h"

int main(void)
{
    return 0;
}
