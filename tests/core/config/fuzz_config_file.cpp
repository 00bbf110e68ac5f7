// Fuzz target: any bytes as a configuration file (the reader's pass, without
// the identity file, and the start-up check of every line) and as a text line
// for the splitter.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ReceiverConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (size > 0) {
        FILE *fp = fmemopen((void *)data, size, "r");
        if (fp != NULL) {
            ParseOrvaneConfigStream(fp, &cfg, 0);
            fclose(fp);
        }
    }
    config_text_reads_whole((const char *)data, size);

    char line[ASCII_MSG_LENGTH + 100];
    memset(line, 0, sizeof(line));
    memcpy(line, data, size < sizeof(line) - 1 ? size : sizeof(line) - 1);
    uint16_t index[COMMA_MAX];
    uint16_t n = Create_ASCII_Msg_Comma_Index(line, index);
    for (uint16_t i = 0; i <= n && i <= COMMA_MAX; i++) {
        const char *f = ASCII_Msg_Parameter_Extract(line, index, (uint8_t)i);
        if (f < line || f >= line + sizeof(line))
            __builtin_trap();
        (void)strlen(f);
    }
    return 0;
}
