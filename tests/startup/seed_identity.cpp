// Gives the unit a hardware code and serial number before the program starts,
// then runs the program: the identity file, and the configuration segment for
// a program whose configuration reader leaves the record as it finds it.
//   seed_identity HWCODE PROGRAM [ARG...]
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "sharememory.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: seed_identity HWCODE PROGRAM [ARG...]\n");
        return 2;
    }
    FILE *f = fopen("/app/shadow.txt", "w");
    if (f == NULL) {
        perror("/app/shadow.txt");
        return 1;
    }
    fprintf(f, "SerialNumber:SIM0000001\r\nHWVersion:%s\r\n", argv[1]);
    fclose(f);
    InitShareMemory();
    char hw[HWV_MAX_L] = {};
    strncpy(hw, argv[1], sizeof(hw) - 1);
    SetReceiverConfigParaToShareMemory(ENTRY_HWV, hw);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 1;
}
