// Shared records of the cloud client tests: identity, versions, pace, a GGA
// record set per test, and the client's state back to its start values.
#ifndef VINTO_TEST_CLOUDCLIENT_SUITE_H
#define VINTO_TEST_CLOUDCLIENT_SUITE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "core/sharememory.h"
#include "net/cloudframe.h"
#include "net/datacall.h"
#include "net/tcpclient.h"
#include "plat_clock.h"
#include "records_suite.h"

// Gives each cloud client test the same starting records and puts the replaceable calls and the
// clock back afterwards. SetUp resets the client before writing the records, and tests then
// override single values, for example through gga. A derived fixture must stop its client threads
// before calling this TearDown, which restores the calls and clock they use.
class CloudClientSuite : public RecordsSuite {
protected:
    void SetUp() override
    {
        // The skip returns only from this function, so a derived SetUp has to test IsSkipped()
        // before going on.
        if (getenv("VINTO_SANDBOX") == nullptr)
            GTEST_SKIP() << "runs only inside the sandbox";
        Cloud_Calls_Default();
        TCPClient_ResetState();
        NET_Status = 0;
        unlink(CLOUD_SETTINGS_FILE);
        char sn[SN_MAX_L] = {0};
        memcpy(sn, "SN4471200981", 12);
        SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
        char rtkv[SWV_MAX_L] = "OEM-7.1.2";
        SetReceiverConfigParaToShareMemory(ENTRY_RTKV, rtkv);
        char hwv[HWV_MAX_L] = "S415";
        SetReceiverConfigParaToShareMemory(ENTRY_HWV, hwv);
        SetWorkSpeed(2);
        NtripClientConfig nc;
        memset(&nc, 0, sizeof(nc));
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        uint8_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_NC_STATE, &zero);
        SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &zero);
        gga(7, 11, 1);
    }
    void TearDown() override
    {
        Cloud_Calls_Default();
        plat_clock_set_virtual(0);
    }
    static void gga(uint8_t fix, uint16_t sats, uint8_t age)
    {
        GGAInfo g;
        memset(&g, 0, sizeof(g));
        // GGA coordinates are degrees and minutes run together: 3150.7815 is 31 degrees 50.7815
        // minutes, about 31.84636 degrees.
        g.latitude = 3150.7815;
        g.latdir = 'N';
        g.longitude = 11711.9307;
        g.londir = 'E';
        g.altitude = 43.1234;
        g.fix_status = fix;
        g.fix_satellite = sats;
        g.age = age;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &g);
    }
    static uint8_t station_state()
    {
        uint8_t v = 0xEE;
        GetMonitorParaFromShareMemory(ENTRY_STATION_STATE, &v);
        return v;
    }
};

#endif
