// The receiver's replies on the Bluetooth line, as the controller reads them.
#ifndef VINTO_TEST_UPDATE_BT_REPLIES_H
#define VINTO_TEST_UPDATE_BT_REPLIES_H

#include <poll.h>
#include <stdint.h>
#include <unistd.h>

#include <vector>

#include "btmodule_sim.h"

// All the receiver wrote to the module's end `peer` until the line stays
// quiet for 20 ms, cut into the controller's items.
inline std::vector<btsim::Item> controller_replies(int peer)
{
    btsim::ControllerStream s;
    for (;;) {
        struct pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            break;
        uint8_t buf[4096];
        ssize_t n = read(peer, buf, sizeof(buf));
        if (n <= 0)
            break;
        s.feed(buf, (size_t)n);
    }
    s.flush();
    return s.take();
}

#endif
