// The simulated cloud service as a program: listens on loopback and prints
// every message; lines on standard input "send ID JSON" send a command.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>

#include "cloudpeer.h"

static void usage(void)
{
    fprintf(stderr,
            "usage: cloudpeer [--port N] [--sn SN9] [--login-constant C] [--version-token T]\n"
            "                 [--caster HOST:PORT] [--mount M] [--user U] [--password P]\n"
            "                 [--account-result N] [--silent]\n"
            "standard input: \"send ID JSON\" sends a frame (e.g. send 21 {\"f27\":7,\"f26\":{\"f47\":2}})\n");
}

// Exit status: 2 for wrong arguments, 1 when the port cannot be opened or anything was refused, 0
// when the session ended without a refusal. The end of standard input ends the program.
int main(int argc, char **argv)
{
    CloudPeerConfig cfg;
    int port = 59510;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (a == "--silent") {
            cfg.answer = false;
            continue;
        }
        // Past this point an option needs a value, so one at the end of the line without it gives
        // the usage text.
        if (v == NULL) {
            usage();
            return 2;
        }
        i++;
        if (a == "--port") port = atoi(v);
        else if (a == "--sn") cfg.sn9 = v;
        else if (a == "--login-constant") cfg.login_constant = v;
        else if (a == "--version-token") cfg.version_token = v;
        else if (a == "--mount") cfg.mountpoint = v;
        else if (a == "--user") cfg.user = v;
        else if (a == "--password") cfg.password = v;
        else if (a == "--account-result") cfg.account_result = atoi(v);
        else if (a == "--caster") {
            std::string s = v;
            // The last colon splits host and port. Without a colon c is npos: substr then takes
            // the entire text as host and the port keeps its default.
            size_t c = s.rfind(':');
            cfg.caster_host = s.substr(0, c);
            if (c != std::string::npos)
                cfg.caster_port = atoi(s.c_str() + c + 1);
        } else {
            usage();
            return 2;
        }
    }
    CloudPeer peer;
    // Has to be set before start, whose thread calls it. The flush makes each event appear at once
    // when the output is a pipe.
    peer.log = [](const std::string &s) {
        printf("%s\n", s.c_str());
        fflush(stdout);
    };
    int p = peer.start(cfg, (uint16_t)port);
    if (p < 0) {
        fprintf(stderr, "cloudpeer: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    printf("cloudpeer listening on 127.0.0.1:%d\n", p);
    fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        char json[4096];
        unsigned id;
        // The JSON part runs to the end of the line, spaces included, and its limit of 4095 leaves
        // room for the closing zero. Just a line with both parts gives 2.
        if (sscanf(line.c_str(), "send %u %4095[^\n]", &id, json) == 2) {
            if (!peer.send_frame((uint16_t)id, json))
                printf("no receiver connected\n");
        } else if (!line.empty()) {
            printf("unknown line: %s\n", line.c_str());
        }
        fflush(stdout);
    }
    // Stopping joins the serving thread first, so no refusal can be added after the count below.
    peer.stop();
    int refused = (int)peer.refused().size();
    printf("cloudpeer: %d refused\n", refused);
    return refused ? 1 : 0;
}
