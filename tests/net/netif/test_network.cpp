// Wired interface settings on the sandbox's own bridge0, checked against what
// the kernel and the iproute2 tools report; DHCP through the sandbox's
// stand-in client; airplane mode through the simulated modem.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/network.h"
#include "netif_suite.h"
#include "plat_sim.h"
#include "ql_modem.h"

class Network : public NetifSuite {
protected:
    void SetUp() override
    {
        NetifSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the commands below would still run outside the sandbox.
        if (HasFatalFailure())
            return;
        // Semicolons let the later commands run even when an earlier one fails.
        sh("ip addr flush dev bridge0; ip route flush table main; ip link set bridge0 up");
        // A marker left by an earlier test would make every later DHCP run fail.
        unlink((run_dir() + "/dhcp-fail").c_str());
    }
};

TEST_F(Network, AddressNetmaskAndMacRoundTripOnOneInterface)
{
    // One array element per octet, so values above 255 can be passed in and have to be refused.
    uint32_t ip[4] = {192, 0, 2, 5}, mask[4] = {255, 255, 255, 0};
    uint32_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(Network_SetIP(ip), 0);
    ASSERT_EQ(Network_SetNetMask(mask), 0);
    ASSERT_EQ(Network_SetMACAddr(mac), 0);
    EXPECT_NE(sh("ip -o -4 addr show dev " NET_IFNAME).find("inet 192.0.2.5/24"), std::string::npos);
    EXPECT_NE(sh("ip -o link show dev " NET_IFNAME).find("link/ether 00:11:22:33:44:55"), std::string::npos);

    // Sized for the six MAC octets. Addresses and masks fill the first four, so only those are
    // compared.
    uint32_t got[6] = {0};
    ASSERT_EQ(Network_GetIP(got), 0);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(ip, ip + 4));
    ASSERT_EQ(Network_GetNetMask(got), 0);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(mask, mask + 4));
    ASSERT_EQ(Network_GetMAC(got), 0);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 6), std::vector<uint32_t>(mac, mac + 6));

    // The same values reach the configuration.
    Network_GetNetConfig();
    uint32_t stored[6] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_IP, stored);
    EXPECT_EQ(std::vector<uint32_t>(stored, stored + 4), std::vector<uint32_t>(ip, ip + 4));
    GetReceiverConfigParaFromShareMemory(ENTRY_NETMASK, stored);
    EXPECT_EQ(std::vector<uint32_t>(stored, stored + 4), std::vector<uint32_t>(mask, mask + 4));
    GetReceiverConfigParaFromShareMemory(ENTRY_MAC, stored);
    EXPECT_EQ(std::vector<uint32_t>(stored, stored + 6), std::vector<uint32_t>(mac, mac + 6));

    // Octets above 255 are refused before anything changes.
    uint32_t bad[4] = {192, 0, 2, 256};
    // 256 is the first value too large for an octet. The check after the three calls shows that
    // the old address and mask are still set.
    EXPECT_EQ(Network_SetIP(bad), -1);
    EXPECT_EQ(Network_SetNetMask(bad), -1);
    EXPECT_EQ(Network_SetGateway(bad), -1);
    EXPECT_NE(sh("ip -o -4 addr show dev " NET_IFNAME).find("inet 192.0.2.5/24"), std::string::npos);
}

TEST_F(Network, NameServers)
{
    uint32_t dns1[4] = {8, 8, 4, 4}, dns2[4] = {1, 1, 1, 1};
    ASSERT_EQ(Network_SetNetDNS(dns1, 1), 0);
    // Compares the whole file, so a leftover or doubled line would fail too.
    EXPECT_EQ(file_text(NET_RESOLV_CONF), "nameserver 8.8.4.4\n");
    ASSERT_EQ(Network_SetNetDNS(dns2, 2), 0);
    EXPECT_EQ(file_text(NET_RESOLV_CONF), "nameserver 8.8.4.4\nnameserver 1.1.1.1\n");
    // A second DNS2 replaces the second line, the first stays.
    uint32_t dns3[4] = {9, 9, 9, 9};
    ASSERT_EQ(Network_SetNetDNS(dns3, 2), 0);
    EXPECT_EQ(file_text(NET_RESOLV_CONF), "nameserver 8.8.4.4\nnameserver 9.9.9.9\n");
    // Only positions 1 and 2 exist. Position 3 is refused and the file stays as it was.
    EXPECT_EQ(Network_SetNetDNS(dns1, 3), -1);
    EXPECT_EQ(file_text(NET_RESOLV_CONF), "nameserver 8.8.4.4\nnameserver 9.9.9.9\n");
}

TEST_F(Network, DefaultGateway)
{
    uint32_t ip[4] = {192, 0, 2, 5}, mask[4] = {255, 255, 255, 0};
    ASSERT_EQ(Network_SetIP(ip), 0);
    ASSERT_EQ(Network_SetNetMask(mask), 0);

    // No default route: -1 and nothing stored.
    uint32_t gate[4] = {7, 7, 7, 7};
    EXPECT_EQ(Network_GetGateway(gate), -1);
    // The 7 from the initial fill shows that a failed read leaves the caller's array alone.
    EXPECT_EQ(gate[0], 7u);

    uint32_t gw1[4] = {192, 0, 2, 1}, gw2[4] = {192, 0, 2, 254};
    ASSERT_EQ(Network_SetGateway(gw1), 0);
    ASSERT_EQ(Network_GetGateway(gate), 0);
    EXPECT_EQ(std::vector<uint32_t>(gate, gate + 4), std::vector<uint32_t>(gw1, gw1 + 4));
    EXPECT_NE(sh("ip route show default").find("default via 192.0.2.1 dev " NET_IFNAME), std::string::npos);

    // A new gateway replaces the default route.
    ASSERT_EQ(Network_SetGateway(gw2), 0);
    std::string routes = sh("ip route show default");
    EXPECT_NE(routes.find("default via 192.0.2.254"), std::string::npos) << routes;
    EXPECT_EQ(routes.find("192.0.2.1 "), std::string::npos) << routes;

    // A gateway the interface cannot reach fails and the previous route stays.
    uint32_t far[4] = {203, 0, 113, 1};
    EXPECT_EQ(Network_SetGateway(far), -1);
    routes = sh("ip route show default");
    EXPECT_NE(routes.find("default via 192.0.2.254"), std::string::npos) << routes;
    ASSERT_EQ(Network_GetGateway(gate), 0);
    EXPECT_EQ(std::vector<uint32_t>(gate, gate + 4), std::vector<uint32_t>(gw2, gw2 + 4));

    // 0.0.0.0: no gateway, no default route.
    uint32_t none[4] = {0, 0, 0, 0};
    // All zeros is a valid request that removes the route and returns 0, unlike the unreachable
    // gateway, which returns -1.
    EXPECT_EQ(Network_SetGateway(none), 0);
    EXPECT_EQ(sh("ip route show default"), "");
    EXPECT_EQ(Network_GetGateway(gate), -1);
}

TEST_F(Network, DhcpRunPassesTheDeviceNameAsOneArgument)
{
    // The name holds a space, a semicolon, a command substitution and both kinds of quote, each of
    // which a shell would act on.
    char name[DEVICE_NAME_L] = "rover 7; $(touch /tmp/x)'\"";
    SetReceiverConfigParaToShareMemory(ENTRY_DN, name);
    // The log may already hold lines from earlier runs, so the test counts from its present
    // length.
    size_t before = cmdlog_lines().size();
    ASSERT_EQ(Network_UDHCPC(), 0);
    std::vector<std::string> log = cmdlog_lines();
    ASSERT_EQ(log.size(), before + 1);
    // The log quotes each argument as bash printf %q does. Quoting the expected text the same way
    // shows that the whole name arrived as one argument.
    EXPECT_EQ(log.back(), "udhcpc -n -i " NET_IFNAME " -x " + quoted(std::string("hostname:") + name));
    EXPECT_NE(access("/tmp/x", F_OK), 0) << "the name went through a shell";

    // The lease is read back into the configuration.
    uint32_t v[4] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_IP, v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>({192, 0, 2, 10}));
    GetReceiverConfigParaFromShareMemory(ENTRY_NETMASK, v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>({255, 255, 255, 0}));
    GetReceiverConfigParaFromShareMemory(ENTRY_GATEWAY, v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>({192, 0, 2, 1}));

    // Without a name the option is left out.
    char none[DEVICE_NAME_L] = "";
    SetReceiverConfigParaToShareMemory(ENTRY_DN, none);
    ASSERT_EQ(Network_UDHCPC(), 0);
    EXPECT_EQ(cmdlog_lines().back(), "udhcpc -n -i " NET_IFNAME);
}

TEST_F(Network, FailedDhcpRunKeepsTheStoredSettings)
{
    uint32_t ip[4] = {10, 1, 2, 3};
    SetReceiverConfigParaToShareMemory(ENTRY_IP, ip);
    { std::ofstream((run_dir() + "/dhcp-fail").c_str()) << "\n"; }
    EXPECT_EQ(Network_UDHCPC(), -1);
    uint32_t v[4] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_IP, v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>(ip, ip + 4));
}

TEST(AirplaneMode, OnAndOffThroughTheModem)
{
    // Clears the simulated modem's state and call counts, on which the count of one below depends.
    plat_sim::reset();
    EXPECT_EQ(OpenAirMode(), 0);
    EXPECT_EQ(plat_sim::modem_airplane_mode(), E_QL_MCM_DM_AIRPLANE_MODE_ON);
    EXPECT_EQ(CloseAirMode(), 0);
    EXPECT_EQ(plat_sim::modem_airplane_mode(), E_QL_MCM_DM_AIRPLANE_MODE_OFF);
    EXPECT_EQ(plat_sim::modem_calls("QL_MCM_DM_Client_Init"), 1) << "the client is created once";
    // Forces the modem call to fail and checks that the failure reaches the caller as -1.
    plat_sim::modem_set_result("QL_MCM_DM_SetAirplaneMode", -1);
    EXPECT_EQ(OpenAirMode(), -1);
}
