// Compiled for the 32-bit ARM target by the test run: the board log bodies and
// the fast-fix file record keep their sizes and offsets on the target's ABI.
#include "board/decode.h"
#include "board/fastfix.h"

int main(void)
{
    return 0;
}
