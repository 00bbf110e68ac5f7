// Base of the interface and WiFi tests: they change interfaces, routes and
// files under /etc, so they run only inside the sandbox (its own network
// namespace and /etc overlay), in a scratch root with the shared records.
#ifndef VINTO_TEST_NETIF_SUITE_H
#define VINTO_TEST_NETIF_SUITE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records_suite.h"

class NetifSuite : public RecordsSuite {
protected:
    static void SetUpTestSuite()
    {
        const char *sb = getenv("VINTO_SANDBOX");
        ASSERT_TRUE(sb != nullptr && strcmp(sb, "1") == 0)
            << "these tests change interfaces, routes and /etc: run them through the sandbox launcher";
        RecordsSuite::SetUpTestSuite();
    }
    void SetUp() override
    {
        const char *sb = getenv("VINTO_SANDBOX");
        if (sb == nullptr || strcmp(sb, "1") != 0)
            GTEST_FAIL() << "not inside the sandbox";
    }

    // Output of a shell line (tools of the sandbox only).
    static std::string sh(const std::string &cmd)
    {
        std::string out;
        FILE *fp = popen((cmd + " 2>&1").c_str(), "r");
        if (fp == nullptr)
            return out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
            out.append(buf, n);
        pclose(fp);
        return out;
    }
    static std::string file_text(const std::string &path)
    {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string run_dir()
    {
        const char *r = getenv("VINTO_SANDBOX_RUN");
        return r ? r : "/.sim/run";
    }
    static std::vector<std::string> cmdlog_lines()
    {
        std::vector<std::string> v;
        std::ifstream f(run_dir() + "/cmdlog");
        std::string l;
        while (std::getline(f, l))
            v.push_back(l);
        return v;
    }
    // The shell quoting the stand-ins' log uses for one argument.
    static std::string quoted(const std::string &s)
    {
        setenv("NETIF_Q", s.c_str(), 1);
        return sh("bash -c 'printf %q \"$NETIF_Q\"'");
    }
};

#endif
