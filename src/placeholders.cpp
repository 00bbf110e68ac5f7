#include "placeholders.h"

#include <stdio.h>

#define NOT_BUILT() printf("[placeholder] %s: not built in this version\r\n", __FUNCTION__)

int beep_up(int up_ms, unsigned int on_off, int isloop)
{
    (void)up_ms;
    (void)on_off;
    (void)isloop;
    NOT_BUILT();
    return -1;
}

int get_powerdown_state(void)
{
    NOT_BUILT();
    return -1;
}

void static_file_head_init(void)
{
    NOT_BUILT();
}

char dir_file[50];

int GNSS_Saveconfig(void)
{
    NOT_BUILT();
    return -1;
}
