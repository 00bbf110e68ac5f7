// The GNSS board link.
#include "gnss.h"

int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len)
{
    return Write_Msg_To_Uart(&GNSSUartInfo, cmd, len);
}
