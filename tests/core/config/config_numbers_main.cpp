// Numbers of the configuration file read the same on the 64-bit host and on
// the 32-bit ARM target, where a long holds only 32 bits. Built for both and
// run on each (the ARM build under qemu-arm): the file's values of 2^31 and
// above, written as unsigned numbers by the web side or as the negative
// numbers the receiver itself writes, must load as the same 32-bit value.
// Usage: config_numbers GOLDEN_CONFIG_FILE
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/config.h"

static std::string read_all(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The golden text with the HttpPort line replaced.
static std::string with_http_port(const std::string &golden, const char *value)
{
    size_t a = golden.find("HttpPort:");
    size_t b = golden.find("\r\n", a);
    return golden.substr(0, a) + "HttpPort:" + value + golden.substr(b);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s GOLDEN_CONFIG_FILE\n", argv[0]);
        return 2;
    }
    const std::string golden = read_all(argv[1]);
    if (golden.find("HttpPort:") == std::string::npos) {
        fprintf(stderr, "%s: no HttpPort line\n", argv[1]);
        return 2;
    }
    static const struct {
        const char *text;
        uint32_t want;
    } cases[] = {
        {"2147483647", 2147483647u}, {"2147483648", 2147483648u}, {"4000000000", 4000000000u},
        {"4294967295", 4294967295u}, {"-294967296", 4000000000u}, {"-1", 4294967295u},
        {"80", 80u},
    };
    int failed = 0;
    // The reader's own diagnostics are not wanted here.
    fflush(stdout);
    const int out = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 1);
    for (const auto &c : cases) {
        std::string text = with_http_port(golden, c.text);
        FILE *fp = fmemopen((void *)text.data(), text.size(), "r");
        static ReceiverConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        ParseOrvaneConfigStream(fp, &cfg, 0);
        fclose(fp);
        if (cfg.HttpPort != c.want) {
            fprintf(stderr, "HttpPort:%s loads as %u, want %u\n", c.text, cfg.HttpPort, c.want);
            failed = 1;
        }
    }
    fflush(stdout);
    dup2(out, 1);
    printf("%s: configuration numbers (long is %zu bytes)\n", failed ? "FAILED" : "ok", sizeof(long));
    return failed;
}
