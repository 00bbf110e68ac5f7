// Shared helpers of the update tests: files, hex, and the Python fixture that
// builds zip archives, encrypted streams and packages from the format alone.
#ifndef VINTO_TEST_UPDATE_PACKAGE_FIXTURE_H
#define VINTO_TEST_UPDATE_PACKAGE_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The tests' own package password (never the build's).
static const uint8_t kTestPassword[16] = {'t', 'e', 's', 't', '-', 'p', 'a', 's',
                                          's', 'w', 'o', 'r', 'd', '-', '1', '6'};

inline std::string to_hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

inline std::string test_password_hex()
{
    return to_hex(std::string((const char *)kTestPassword, 16));
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

inline bool file_exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

// JSON text of a string.
inline std::string js(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o.push_back('\\');
            o.push_back((char)c);
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof(b), "\\u%04x", c);
            o += b;
        } else {
            o.push_back((char)c);
        }
    }
    return o + "\"";
}

// Runs the fixture on a list of jobs (JSON objects); true when it succeeded.
inline bool run_fixture(const std::vector<std::string> &jobs)
{
    std::string spec = "[";
    for (size_t i = 0; i < jobs.size(); i++)
        spec += (i ? "," : "") + jobs[i];
    spec += "]";
    write_file("/tmp/fixture-spec.json", spec);
    std::string cmd = std::string("/usr/bin/python3 ") + VINTO_SOURCE_DIR +
                      "/tests/update/make_package.py /tmp/fixture-spec.json";
    return system(cmd.c_str()) == 0;
}

// A zip entry: a file with text, or a link.
struct ZipEntry {
    std::string name;
    std::string data;
    std::string link; // a link to this target when not empty
    std::string mode;
    int host = 3;     // the "made by" host byte
    std::string type; // "fifo", "chr", "blk" or "sock": a special file
    size_t zeros = 0;   // with no data: this many zero bytes
    bool bad_crc = false;       // both headers carry a wrong CRC
    long long claimed_size = -1; // both headers say it unpacks to this many bytes

    ZipEntry(std::string n, std::string d, std::string m = "644")
        : name(std::move(n)), data(std::move(d)), mode(std::move(m))
    {
    }
    static ZipEntry Link(std::string n, std::string target, int host = 3)
    {
        ZipEntry e(std::move(n), "", "777");
        e.link = std::move(target);
        e.host = host;
        return e;
    }
    static ZipEntry Special(std::string n, std::string type)
    {
        ZipEntry e(std::move(n), "");
        e.type = std::move(type);
        return e;
    }
    static ZipEntry Zeros(std::string n, size_t count)
    {
        ZipEntry e(std::move(n), "");
        e.zeros = count;
        return e;
    }
};

// hidden_directory: a second directory follows the first, making this entry
// a link for tools that read the directory right before the end record.
inline std::string zip_job(const std::string &out, const std::vector<ZipEntry> &entries,
                           const std::string &hidden_directory = "")
{
    std::string j = "{\"kind\":\"zip\",\"out\":" + js(out) + ",";
    if (!hidden_directory.empty())
        j += "\"hidden_directory\":" + js(hidden_directory) + ",";
    j += "\"entries\":[";
    for (size_t i = 0; i < entries.size(); i++) {
        const auto &e = entries[i];
        j += (i ? "," : "") + std::string("{\"name\":") + js(e.name) + ",\"mode\":" + js(e.mode) +
             ",\"host\":" + std::to_string(e.host);
        if (!e.type.empty())
            j += ",\"type\":" + js(e.type);
        else if (!e.link.empty())
            j += ",\"link\":" + js(e.link);
        else if (e.zeros > 0)
            j += ",\"zeros\":" + std::to_string(e.zeros);
        else
            j += ",\"hex\":" + js(to_hex(e.data));
        if (e.bad_crc)
            j += ",\"bad_crc\":true";
        if (e.claimed_size >= 0)
            j += ",\"claimed_size\":" + std::to_string(e.claimed_size);
        j += "}";
    }
    return j + "]}";
}

#endif
