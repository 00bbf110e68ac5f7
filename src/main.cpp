// Entry of the receiver program: start-up in its fixed order, then the
// supervision loop for ever. The program ends only by a reboot, a shutdown or
// the loss of power.
#include <stdio.h>

#include "core/startup.h"

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    Receiver_Startup();
    for (;;)
        Main_Loop_Step();
}
