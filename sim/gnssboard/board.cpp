/*
 * Simulates a GNSS board on a serial line, driven by the clock values its caller passes in. Bytes
 * from the host enter through receive, which hands them to the loader, the reset monitor or the
 * firmware's parser; there, commands change log tables, rates and base position, and corrections
 * raise the fix quality. Bytes for the host leave through poll: pending answers, then due logs,
 * then IMU records. boot copies the saved settings over the running ones, so rates, logs and base
 * position survive a restart only if saveconfig stored them. Power, reset and loader flags decide
 * which path is open.
 */
#include "board.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <fstream>
#include <sstream>

#include "frame_encoders.h"

namespace {

const double kPi = 3.14159265358979323846;
// Unix time in milliseconds of 6 January 1980, 00:00 UTC, where GPS time starts.
const int64_t kGpsEpochUnixMs = 315964800000LL;
// GPS time runs ahead of UTC by this many seconds. It is applied to any instant, so times from
// before the last leap second come out shifted.
const int kLeapSeconds = 18;
// The entire host-information frame, sync bytes and CRC included.
const size_t kHostFrameLen = 123;
// Characters past this length are dropped, but the line is still handled when its newline comes.
const size_t kMaxLine = 1024;

// Little-endian, as are the other multi-byte fields of the board's binary records. The buffer must
// already reach past the field; nothing here grows it.
void put_u16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void put_u32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// The argument's type sets the width: 0.01 writes eight bytes, so a four-byte field needs
// put_raw<float>. The bytes keep the machine's own order, which fits the records on a
// little-endian host.
template <typename T> void put_raw(Bytes &b, size_t at, T v)
{
    memcpy(&b[at], &v, sizeof(v));
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Splits at runs of white space, so a blank line gives an empty list and no word is ever empty.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> w;
    std::istringstream is(line);
    std::string t;
    while (is >> t)
        w.push_back(t);
    return w;
}

// Board port of a "comN" word, or 0.
int port_of(const std::string &w)
{
    // "com2" gives 2, while "com4", "com" and "com10" give 0. Callers use 0 both as "not a port
    // word" and as "no such port".
    if (w.size() == 4 && w.compare(0, 3, "com") == 0 && w[3] >= '1' && w[3] <= '3')
        return w[3] - '0';
    return 0;
}

bool valid_rate(long r)
{
    static const long rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    return std::find(std::begin(rates), std::end(rates), r) != std::end(rates);
}

// Latitude, longitude and ellipsoidal height to Earth-centred coordinates in metres, on the WGS-84
// ellipsoid. n is the radius of curvature in the prime vertical. At latitude, longitude and height
// 0 the result is (6378137, 0, 0).
void ecef_of(double lat_deg, double lon_deg, double h, double xyz[3])
{
    const double a = 6378137.0, e2 = 0.0066943799901413165;
    double lat = lat_deg * kPi / 180, lon = lon_deg * kPi / 180;
    double n = a / sqrt(1 - e2 * sin(lat) * sin(lat));
    xyz[0] = (n + h) * cos(lat) * cos(lon);
    xyz[1] = (n + h) * cos(lat) * sin(lon);
    xyz[2] = (n * (1 - e2) + h) * sin(lat);
}

// Great-circle distance plus height difference, metres; good enough to judge
// whether a base position is the board's own.
double distance_m(double lat1, double lon1, double h1, double lat2, double lon2, double h2)
{
    // Both positions become Earth-centred points and the straight line between them is measured,
    // so the poles and the 180 degree meridian need no special case.
    double a[3], b[3];
    ecef_of(lat1, lon1, h1, a);
    ecef_of(lat2, lon2, h2, b);
    return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                (a[2] - b[2]) * (a[2] - b[2]));
}

// ddmm.mmmmmmm and dddmm.mmmmmmm forms.
std::string nmea_angle(double deg, bool lon)
{
    // The sign is dropped, and callers add the hemisphere letter. 22.5 degrees of latitude gives d
    // = 22 and m = 30, "2230.0000000"; longitude 113.25 gives "11315.0000000". Minutes are padded
    // to ten characters, so 5 minutes becomes "05.0000000".
    double v = fabs(deg);
    int d = (int)v;
    double m = (v - d) * 60.0;
    char buf[32];
    snprintf(buf, sizeof(buf), lon ? "%03d%010.7f" : "%02d%010.7f", d, m);
    return buf;
}

// The UTC date of an instant, and its time of day as hhmmss.ss.
std::string utc_parts(int64_t utc_ms, struct tm *tmv)
{
    // Whole seconds go through gmtime_r into the caller's tmv, which also gives it the date. The
    // rest is cut to hundredths, not rounded: 257 ms becomes ".25".
    time_t t = (time_t)(utc_ms / 1000);
    gmtime_r(&t, tmv);
    char buf[16];
    snprintf(buf, sizeof(buf), "%02d%02d%02d.%02d", tmv->tm_hour, tmv->tm_min, tmv->tm_sec,
             (int)((utc_ms % 1000) / 10));
    return buf;
}

// Bit writer for RTCM 3 bodies.
struct Bits {
    Bytes b;
    size_t n = 0;
    // Writes the low len bits of v, highest first, and adds a zero byte whenever the last one is
    // full. On an empty writer put(5, 3) leaves the single byte 0xA0; unused low bits stay 0 as
    // padding.
    void put(uint64_t v, int len)
    {
        for (int i = len - 1; i >= 0; i--) {
            if (n % 8 == 0)
                b.push_back(0);
            if ((v >> i) & 1)
                b.back() |= (uint8_t)(0x80 >> (n % 8));
            n++;
        }
    }
    // Cuts the two's complement form to len bits, so -1 in 38 bits is 38 ones. len must be below
    // 64, as a shift by 64 is undefined.
    void put_signed(int64_t v, int len) { put((uint64_t)v & ((1ULL << len) - 1), len); }
};

// Puts the preamble and a 10-bit length before the body and the CRC-24Q after it, high byte first.
// The body may have at most 1023 bytes, or the length field loses its upper bits.
Bytes rtcm3_frame(const Bytes &body)
{
    Bytes f(3 + body.size());
    f[0] = 0xD3;
    f[1] = (uint8_t)((body.size() >> 8) & 0x03);
    f[2] = (uint8_t)body.size();
    memcpy(&f[3], body.data(), body.size());
    uint32_t crc = enc_crc24q(f.data(), f.size());
    f.push_back((uint8_t)(crc >> 16));
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)crc);
    return f;
}

// The board's logs by name: how each is produced.
enum LogKind { LK_NONE, LK_GGA, LK_RMC, LK_ZDA, LK_BESTPOS, LK_REFSTATION, LK_SATMSG, LK_FUSION,
               LK_VERSION, LK_REPLAY, LK_RTCM3, LK_RTCM2, LK_CMR, LK_TEXT };

// The meaning of number depends on kind: a message number for RTCM, the id of captured frames for
// replays, a selector for text logs, and 0 or 1 for the two CMR records.
struct Kind {
    LogKind kind;
    int number;  // message number, capture id
};

Kind kind_of(const std::string &name)
{
    static const std::map<std::string, Kind> fixed = {
        {"gpgga", {LK_GGA, 0}},         {"gprmc", {LK_RMC, 0}},
        {"gpzda", {LK_ZDA, 0}},         {"bestposb", {LK_BESTPOS, 42}},
        {"refstationb", {LK_REFSTATION, 175}}, {"satmsgb", {LK_SATMSG, 911}},
        {"rtkpppmess", {LK_FUSION, 1874}},     {"versiona", {LK_VERSION, 0}},
        {"rangecmpb", {LK_REPLAY, 140}},  {"rawephemb", {LK_REPLAY, 41}},
        {"gloephemerisb", {LK_REPLAY, 723}}, {"gpsephemb", {LK_REPLAY, 712}},
        {"cmrobsb", {LK_CMR, 0}},       {"cmrrefb", {LK_CMR, 1}},
        {"rtcm1b", {LK_RTCM2, 1}},      {"rtcm3b", {LK_RTCM2, 3}},
        {"rtcm9b", {LK_RTCM2, 9}},      {"rtcm1819b", {LK_RTCM2, 18}},
        {"rtcm31b", {LK_RTCM2, 31}},    {"rtcm59b", {LK_RTCM2, 59}},
        // text logs: the board's own text form, with its CRC-32
        {"timea", {LK_TEXT, 1}},        {"bestposa", {LK_TEXT, 2}},
        {"psrdopa", {LK_TEXT, 3}},      {"m925a", {LK_TEXT, 4}},
        {"satmsg", {LK_TEXT, 5}},
    };
    // The table is searched before the number pattern below because "rtcm1819b" fits that pattern
    // too; here it must become RTCM 2 type 18, not an RTCM 3 message 1819.
    auto it = fixed.find(name);
    if (it != fixed.end())
        return it->second;
    // rtcmNNNNb: an RTCM 3 message by its number.
    if (name.size() == 9 && name.compare(0, 4, "rtcm") == 0 && name[8] == 'b') {
        int number = atoi(name.substr(4, 4).c_str());
        if (number >= 1001 && number <= 4095)
            return {LK_RTCM3, number};
    }
    // Names that known_log accepts but that have no producer, such as "gpgll", end here: their log
    // runs in the table and sends nothing.
    return {LK_NONE, 0};
}

// True when strtod uses up the entire word, so forms such as "1e3" and "-0.5" count as well.
bool is_number(const std::string &w)
{
    if (w.empty())
        return false;
    char *end;
    strtod(w.c_str(), &end);
    return *end == '\0';
}

// Decimal with an optional sign; "12.5" stops at the point and is refused.
bool is_int(const std::string &w)
{
    if (w.empty())
        return false;
    char *end;
    strtol(w.c_str(), &end, 10);
    return *end == '\0';
}

bool one_of(const std::string &w, std::initializer_list<const char *> set)
{
    for (const char *s : set)
        if (w == s)
            return true;
    return false;
}

// The names of the board's logs (lower case, as the board takes them).
bool known_log(const std::string &name)
{
    // This vocabulary is wider than what kind_of can produce: it decides whether a command is
    // refused, not whether data follows.
    static const std::set<std::string> names = {
        // NMEA and other sentences
        "gpgga", "gprmc", "gpzda", "gpgll", "gpgsa", "gpgsv", "gpvtg", "gphdt", "gptra", "gpybm",
        "ptnlavr", "ptnlpjk", "ksxt", "heading",
        // text logs
        "versiona", "version", "versionb", "oemversion", "compversion", "timea", "bestposa", "psrdopa",
        "m925a", "satmsg", "testinfor",
        // binary logs
        "bestposb", "bestxyzb", "refstationb", "satmsgb", "rtkpppmess", "modelfeaturesb", "eventb",
        "rangecmpb", "rawephemb", "bd2ephemb", "bd2rawephemb", "gpsephemb", "gloephemerisb",
        "glorawephemb", "galephemerisb", "irnephemb", "gnetc", "gnclr", "gnclc", "insrtkstatusb",
        "inscalculationresultb", "tiltcompensationparab", "laserrangingb", "laserinsrtkstatusb",
        "laserparacalibrationstatusb", "tiltsensorstatusb",
        // corrections
        "cmrobsb", "cmrrefb", "rtcm1b", "rtcm3b", "rtcm9b", "rtcm1819b", "rtcm31b", "rtcm0063b",
        "rtcm42bdsb", "rtcm42gpsb", "rtcm59b", "rtcm59b3b", "rtcm59sm9b",
    };
    if (names.count(name))
        return true;
    // rtcmNNNNb: RTCM 3 messages by number.
    if (name.size() == 9 && name.compare(0, 4, "rtcm") == 0 && name[8] == 'b') {
        int n = atoi(name.substr(4, 4).c_str());
        return isdigit((unsigned char)name[4]) && n >= 1001 && n <= 4095;
    }
    return false;
}

// Why the board refuses a command ("" when it takes it). The words are in
// lower case.
std::string refusal(const std::vector<std::string> &w)
{
    // Needs at least one word, which handle_line makes sure of. It just judges the words and
    // changes nothing on the board, so a refused command leaves the state as it was.
    const std::string &c = w[0];
    const size_t n = w.size();
    // Gives an empty text for a missing word, so a bare "set" falls through to "unknown setting"
    // without reading past the list. The empty string is static because a reference to it is
    // returned.
    auto arg = [&](size_t i) -> const std::string & {
        static const std::string none;
        return i < n ? w[i] : none;
    };
    // k walks over the words: optional port, name, trigger, period, offset. In "log com2 gpgga
    // ontime 1 0.5" it stands at 3 on "ontime"; the period is word 4, the offset word 5, and k + 3
    // = 6 equals n, so nothing is left over.
    if (c == "log" || c == "unlog") {
        size_t k = 1;
        if (k < n && w[k].compare(0, 3, "com") == 0) {
            if (port_of(w[k]) == 0)
                return "no such port";
            k++;
        }
        if (k >= n)
            return "log name missing";
        if (!known_log(w[k]))
            return "unknown log";
        k++;
        if (c == "unlog")
            return k == n ? "" : "too many arguments";
        // A log without a trigger is allowed; handle_log makes it a single output.
        if (k == n)
            return "";
        if (w[k] == "onchanged" || w[k] == "onnew")
            return k + 1 == n ? "" : "too many arguments";
        if (w[k] != "ontime")
            return "unknown trigger";
        // Zero and negative periods are refused, since poll advances a periodic log by its period
        // and takes 0 to mean that there is none.
        if (k + 1 >= n || !is_number(w[k + 1]) || atof(w[k + 1].c_str()) <= 0)
            return "bad period";
        if (k + 2 < n && !is_number(w[k + 2]))
            return "bad offset";
        return k + 3 >= n ? "" : "too many arguments";
    }
    if (c == "unlogall")
        return n == 1 || (n == 2 && port_of(w[1]) != 0) ? "" : "bad port";
    // Checked as an integer first, because atol would read "115200x" as 115200.
    if (c == "com")
        return n == 3 && port_of(w[1]) != 0 && is_int(w[2]) && valid_rate(atol(w[2].c_str())) ? ""
                                                                                                : "bad port or rate";
    // Just the form is judged here. Whether a position is near the board's own is decided in
    // handle_fix, which answers with a text of its own.
    if (c == "fix") {
        if (n == 2 && (w[1] == "none" || w[1] == "auto"))
            return "";
        if (n == 5 && w[1] == "position" && is_number(w[2]) && is_number(w[3]) && is_number(w[4]))
            return "";
        return "bad fix";
    }
    if (one_of(c, {"saveconfig", "reset", "freset"}))
        return n == 1 ? "" : "too many arguments";
    if (c == "rtkqualitylevel")
        return n == 2 && one_of(w[1], {"safe", "normal", "quick"}) ? "" : "bad level";
    if (c == "lockout" || c == "unlockout")
        return n == 2 && one_of(w[1], {"gps", "bd2", "bd3", "glonass", "galileo", "qzss"}) ? "" : "bad system";
    if (c == "ecutoff")
        return n == 2 && is_int(w[1]) && atoi(w[1].c_str()) >= 0 && atoi(w[1].c_str()) <= 90 ? "" : "bad angle";
    if (c == "ppscontrol") {
        if (n == 2 && w[1] == "disable")
            return "";
        return n == 5 && w[1] == "enable" && one_of(w[2], {"positive", "negative"}) && is_int(w[3]) &&
                       is_int(w[4])
                   ? ""
                   : "bad pps";
    }
    if (c == "markcontrol")
        return n == 6 && w[1] == "mark1" && one_of(w[2], {"enable", "disable"}) &&
                       one_of(w[3], {"positive", "negative"}) && is_int(w[4]) && is_int(w[5])
                   ? ""
                   : "bad mark";
    if (c == "interfacemode")
        return n == 5 && port_of(w[1]) != 0 && one_of(w[2], {"auto", "compass"}) &&
                       one_of(w[3], {"auto", "compass"}) && one_of(w[4], {"on", "off"})
                   ? ""
                   : "bad interface mode";
    if (c == "undulation")
        return n == 3 && w[1] == "user" && is_number(w[2]) ? "" : "bad undulation";
    // The fourth word of "tst laser cntinus" is required but not looked at.
    if (c == "tst") {
        if (n == 3 && w[1] == "erase" && one_of(w[2], {"bd2eph", "gloeph", "gpseph"}))
            return "";
        if (n == 4 && w[1] == "connect" && w[2] == "lemo" && one_of(w[3], {"com1", "do20", "uhfcmd", "lcd"}))
            return "";
        if (n == 4 && w[1] == "laser" && w[2] == "cntinus")
            return "";
        return n == 3 && w[1] == "insrtk" && one_of(w[2], {"on", "off"}) ? "" : "bad test command";
    }
    // Lines of the controller that the receiver passes on to the board.
    if (c == "get")
        return n == 3 && w[1] == "insrtk" && w[2] == "infor" ? "" : "bad query";
    if (c == "do20" || c == "os")
        return (n == 2 && w[1] == "rewrite") || (n == 3 && w[1] == "rewrite" && w[2] == "done") ? "" : "bad rewrite";
    if (c == "inscontrol")
        return n == 2 && one_of(w[1], {"enable", "disable"}) ? "" : "bad ins control";
    if (c == "insrtk")
        return n == 3 && one_of(w[1], {"imurawdata", "gnssrawdata"}) && is_int(w[2]) ? "" : "bad ins output";
    // The second word picks the rule for its value. A name that matches none of the rules below is
    // refused, however well formed the rest is.
    if (c == "set") {
        const std::string &k = arg(1);
        if (one_of(k, {"pvtfreq", "rtkfreq", "ppptortktime", "rtkdeadreckon"}))
            return n == 3 && is_int(w[2]) ? "" : "bad number";
        if (one_of(k, {"bdsmode", "ppp", "autotobase"}))
            return n == 3 && one_of(w[2], {"on", "off"}) ? "" : "bad switch";
        if (k == "pppsource")
            return n == 3 && one_of(w[2], {"b2b", "bhs", "has"}) ? "" : "bad ppp source";
        if (k == "sbassys")
            return n == 3 && one_of(w[2], {"waas", "egnos", "msas", "gagan", "sdcm", "bds", "span", "all"})
                       ? ""
                       : "bad sbas system";
        if (k == "pvtobsmode")
            return n == 3 && one_of(w[2], {"sbas", "single"}) ? "" : "bad mode";
        if (k == "ionodelay")
            return n == 3 && one_of(w[2], {"auto", "high"}) ? "" : "bad mode";
        if (k == "cpsmoothpr") {
            if (n == 3 && w[2] == "off")
                return "";
            return n == 5 && w[2] == "on" && is_int(w[3]) && is_int(w[4]) ? "" : "bad smoothing";
        }
        if (k == "datalink")
            return n == 4 && port_of(w[2]) != 0 && one_of(w[3], {"on", "off"}) ? "" : "bad data link";
        if (k == "relayrtcmv3")
            return n == 4 && one_of(w[2], {"on", "off"}) && port_of(w[3]) != 0 ? "" : "bad relay";
        if (k == "antennaheight")
            return n == 3 && is_number(w[2]) ? "" : "bad height";
        if (k == "fastfixpos")
            return n == 5 && is_number(w[2]) && is_number(w[3]) && is_number(w[4]) ? "" : "bad position";
        if (k == "appscene")
            return n == 3 && w[2] == "refstation" ? "" : "bad scene";
        // The unit's identity and the controller's tilt settings, passed on.
        if (one_of(k, {"sn", "hwversion", "pppcoordsys", "insmode"}))
            return n == 3 ? "" : "value missing";
        return "unknown setting";
    }
    // Reached when the first word is outside the vocabulary.
    return "unknown command";
}

}  // namespace

// Example: utc_ms equal to the GPS epoch gives g = 18000, so week 0 and 18000 ms. Earlier instants
// are held at week 0, 0 ms. The week counts on from 1980 and is not cut to 10 bits.
void sim_gps_time(int64_t utc_ms, uint16_t *week, uint32_t *ms)
{
    int64_t g = utc_ms - kGpsEpochUnixMs + kLeapSeconds * 1000LL;
    if (g < 0)
        g = 0;
    *week = (uint16_t)(g / 604800000LL);
    *ms = (uint32_t)(g % 604800000LL);
}

SimBoard::SimBoard(const SimBoardOptions &opt) : opt_(opt)
{
    // Set in the saved state, not on the port, because boot below overwrites the ports from there.
    saved_.rate[2] = opt.com2_rate;
    serial_ = opt.serial;
    if (!opt.capture.empty())
        load_capture(opt.capture);
    boot(-opt.boot_ms);  // powered long ago
}

// Collects the intact binary frames of a recording by message id, in file order, for later replay.
// A file that cannot be opened gives no data, so the map stays empty and replay logs send nothing.
void SimBoard::load_capture(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    Bytes d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t i = 0;
    while (i + 28 <= d.size()) {
        if (d[i] != 0xAA || d[i + 1] != 0x44 || d[i + 2] != 0x12) {
            i++;
            continue;
        }
        // Header length, body length (little-endian in bytes 8 and 9) and 4 CRC bytes: a 28-byte
        // header with a 72-byte body makes 104.
        size_t len = (size_t)d[i + 3] + (d[i + 8] | d[i + 9] << 8) + 4;
        if (i + len > d.size())
            break;
        // Run over the frame with its stored CRC included, the CRC comes out as 0 when intact. On
        // a mismatch the search moves on by one byte only, so a chance sync pattern cannot hide a
        // real frame behind it.
        if (enc_crc32(&d[i], len) != 0) {
            i++;
            continue;
        }
        uint16_t id = (uint16_t)(d[i + 4] | d[i + 5] << 8);
        capture_[id].push_back(Bytes(d.begin() + (long)i, d.begin() + (long)(i + len)));
        i += len;
    }
}

// The common start for power-on, reset, both reset commands and a finished flash. Running settings
// come from saved_; half-read input, unsent answers and the correction history are dropped, and
// the IMU stream is off until it is asked for again.
void SimBoard::boot(int64_t now_ms)
{
    for (int p = 1; p <= 3; p++) {
        port_[p].rate = saved_.rate[p];
        port_[p].logs = saved_.logs[p];
        // Saved logs are due at once; their old due times belong to the run before the restart.
        for (auto &kv : port_[p].logs)
            kv.second.next_ms = now_ms;
    }
    base_ = saved_.base;
    base_lat_ = saved_.base_lat;
    base_lon_ = saved_.base_lon;
    base_hgt_ = saved_.base_hgt;
    boot_ms_ = now_ms;
    // scan_binary compares this count around a command to notice that the command restarted the
    // board.
    boots_++;
    sn_notice_ = true;
    ins_on_ = false;
    line_.clear();
    bin_.clear();
    pending_.clear();
    // -1 stands for "none yet" in both times, and fix_quality tests for it.
    corr_first_ms_ = corr_last_ms_ = -1;
    station_ms_ = -1;
    corr_stream_.clear();
}

// Acts on changes of the line alone; repeated calls with the same level do nothing. Asserting just
// silences the board, and the release decides what starts.
void SimBoard::set_reset(bool asserted, int64_t now_ms)
{
    if (asserted == in_reset_)
        return;
    in_reset_ = asserted;
    if (!asserted) {
        resets_++;
        // Armed at 5000, a release at 5900 enters the loader, and one at 6100 starts the firmware.
        // Without firmware there is nothing else to start, so the time does not matter.
        if ((loader_armed_ && now_ms - loader_armed_ms_ <= 1000) || no_firmware_) {
            enter_loader();
            return;
        }
        // An arming that came too early is used up here and cannot take effect at a later pulse.
        loader_armed_ = false;
        loader_ = false;
        boot(now_ms);
    }
}

// The loader's monitor watches the line at the loader's own rate while the
// firmware runs at another: the reset text at that rate arms the loader as
// the firmware's "reset" command does at the firmware's rate.
void SimBoard::monitor_receive(const uint8_t *p, size_t n, int64_t now_ms)
{
    static const char text[] = "reset\r\n";
    for (size_t i = 0; i < n; i++) {
        monitor_.push_back((char)p[i]);
        // Keeps the last seven characters, the length of the text, so it is found even when split
        // over several reads or preceded by other bytes.
        if (monitor_.size() > 7)
            monitor_.erase(0, monitor_.size() - 7);
        if (monitor_ == text) {
            // This just arms the loader. The firmware keeps running until the reset line is
            // pulsed.
            loader_armed_ = true;
            loader_armed_ms_ = now_ms;
            monitor_texts_++;
            monitor_.clear();
        }
    }
}

// Begins a new transfer: image, chained CRC, packet counts and the place in the answer script
// start over. no_firmware_ is left as it is, so an aborted overwrite is still remembered.
void SimBoard::enter_loader()
{
    loader_armed_ = false;
    loader_ = true;
    loader_entries_++;
    lss_ = lat_ = 0;
    lsx_ = 0;
    lin_.clear();
    limage_.clear();
    lcrc_ = 0;
    lpackets_ = lbad_xor_ = lfinals_ = 0;
    lcrc_ok_ = false;
    lsc_due_ = -1;
    lsc_sent_ = false;
    lseen_.clear();
    pending_.clear();
}

// Does nothing when power is already on, so repeated calls do not restart the board.
void SimBoard::power_on(int64_t now_ms)
{
    if (powered_)
        return;
    powered_ = true;
    if (no_firmware_) {
        enter_loader();
        return;
    }
    boot(now_ms);
}

// saved_ and no_firmware_ are kept, like flash contents: after a broken update the next power-on
// goes to the loader again.
void SimBoard::power_off()
{
    powered_ = false;
    loader_ = false;
    loader_armed_ = false;
}

// Ports outside 1 to 3 give 0, which matches no valid rate.
uint32_t SimBoard::com_rate(int port) const
{
    return (port >= 1 && port <= 3) ? port_[port].rate : 0;
}

std::vector<std::string> SimBoard::log_table(int port) const
{
    std::vector<std::string> t;
    if (port < 1 || port > 3)
        return t;
    for (const auto &kv : port_[port].logs)
        t.push_back(kv.first + " " + kv.second.text);
    return t;
}

// Quality follows the age of the correction run. With the first correction at 10000 and steady
// input, 11000 gives 2, 13000 gives 5 and 15000 gives 4. More than 5 s without a correction gives
// 1 again, and a base reports 7 whatever arrives.
int SimBoard::fix_quality(int64_t now_ms) const
{
    if (base_)
        return 7;
    if (corr_last_ms_ < 0 || now_ms - corr_last_ms_ > 5000)
        return 1;
    int64_t run = now_ms - corr_first_ms_;
    if (run < 2000)
        return 2;
    if (run < 5000)
        return 5;
    // A station message from an earlier run does not count, hence the comparison with the start of
    // this run. One that opens the run has the same time as its start and does count.
    if (opt_.rtk_from_rtcm && station_ms_ < corr_first_ms_)
        return 5;  // no reference station position yet: float
    return 4;
}

// A range frame sent, for the frame log: "bin NUMBER LENGTH CRC".
void SimBoard::log_binary(int number, const Bytes &f)
{
    // Range frames are the only ones noted. The size test protects the reads of the last four
    // bytes, the CRC.
    if (number != 140 || f.size() < 4)
        return;
    char line[64];
    snprintf(line, sizeof(line), "bin %d %zu %02x%02x%02x%02x", number, f.size(), f[f.size() - 4], f[f.size() - 3],
             f[f.size() - 2], f[f.size() - 1]);
    frame_log_.push_back(line);
}

std::vector<std::string> SimBoard::take_frame_log()
{
    std::vector<std::string> l;
    // The swap empties the member as it hands out the lines, so a line is returned once.
    l.swap(frame_log_);
    return l;
}

// One whole RTCM 3 frame from the receiver (its CRC already checked).
void SimBoard::take_rtcm3(const uint8_t *f, size_t len, int64_t now_ms)
{
    // The message number is the first 12 bits of the body: bytes 3E D0 give 0x3ED, 1005. A frame
    // whose body is too short for it is noted as 0.
    int number = len >= 5 ? (f[3] << 4 | f[4] >> 4) : 0;
    char line[64];
    snprintf(line, sizeof(line), "rx %d %zu %02x%02x%02x", number, len, f[len - 3], f[len - 2], f[len - 1]);
    frame_log_.push_back(line);
    rtcm_rx_++;
    if (opt_.rtk_from_rtcm) {
        // In this mode a correction counts here, once per valid frame. The callers count it
        // themselves only when the mode is off, so it is not counted twice.
        note_correction(now_ms);
        if (number == 1005 || number == 1006)
            station_ms_ = now_ms;
    }
}

// The payload of correction frames: an RTCM 3 stream cut anywhere. Whole
// frames are taken; a frame whose CRC-24Q fails is counted and skipped from
// its preamble on, as a board's framer resynchronises.
void SimBoard::correction_bytes(const uint8_t *p, size_t n, int64_t now_ms)
{
    corr_stream_.insert(corr_stream_.end(), p, p + n);
    size_t i = 0;
    while (i < corr_stream_.size()) {
        const uint8_t *b = &corr_stream_[i];
        size_t left = corr_stream_.size() - i;
        if (b[0] != 0xD3) {
            i++;
            continue;
        }
        // Three bytes are needed before the length is known; the rest waits for the next call.
        if (left < 3)
            break;
        // The six bits above the length are 0 in a real frame. If they are not, this 0xD3 was
        // data, and the search goes on behind it.
        if ((b[1] & 0xFC) != 0) {
            i++;
            continue;
        }
        // Ten length bits, plus 3 header and 3 CRC bytes; the longest frame is 1023 + 6 = 1029
        // bytes.
        size_t len = (size_t)((b[1] & 3) << 8 | b[2]) + 6;
        if (left < len)
            break;
        if (enc_crc24q(b, len) == 0) {
            take_rtcm3(b, len, now_ms);
            i += len;
        } else {
            rtcm_bad_++;
            fprintf(stderr, "gnssboard: RTCM 3 frame with a wrong CRC-24Q in the corrections\n");
            i++;
        }
    }
    // Removes what was taken or skipped. An unfinished frame at the end stays, because a frame may
    // span several "$$VD" packets.
    corr_stream_.erase(corr_stream_.begin(), corr_stream_.begin() + (long)i);
    if (corr_stream_.size() > 4096)
        corr_stream_.clear();  // no frame is that long: noise
}

void SimBoard::receive(const uint8_t *p, size_t n, uint32_t program_rate, int64_t now_ms)
{
    // In the loader, bytes at another rate are dropped and the firmware's parser sees nothing.
    if (loader_ && !in_reset_ && powered_) {
        if (program_rate == kLoaderRate)
            loader_receive(p, n, now_ms);
        return;
    }
    // The monitor listens only when the firmware's rate differs. At equal rates the firmware's own
    // "reset" command arms the loader. This comes before the boot check below, so the text is also
    // heard while the firmware starts.
    if (powered_ && !in_reset_ && program_rate == kLoaderRate && port_[2].rate != kLoaderRate)
        monitor_receive(p, n, now_ms);
    if (!powered_ || in_reset_ || booting(now_ms) || program_rate != port_[2].rate)
        return;  // nothing the board can make sense of
    // Input is kept across calls, since a frame or a line may be split between two reads.
    bin_.insert(bin_.end(), p, p + n);
    scan_binary(now_ms);
}

// A correction frame arrived: a new run starts after 5 s without any.
void SimBoard::note_correction(int64_t now_ms)
{
    // With the last correction at 10000, one at 15000 continues the run, and one at 15001 starts a
    // new one and with it the climb through the quality steps.
    if (corr_last_ms_ < 0 || now_ms - corr_last_ms_ > 5000)
        corr_first_ms_ = now_ms;
    corr_last_ms_ = now_ms;
    corrections_++;
}

// Takes frames and text lines from the front of the input.
void SimBoard::scan_binary(int64_t now_ms)
{
    // i marks how far the input is used up. A break leaves an unfinished frame for the next call;
    // bytes that start no valid frame fall through to the text handling below.
    size_t i = 0;
    while (i < bin_.size()) {
        size_t left = bin_.size() - i;
        const uint8_t *b = &bin_[i];
        if (b[0] == 0xB7) {
            if (left < 3)
                break;
            if (b[1] == 0x1F && b[2] == 0xE3) {
                if (left < kHostFrameLen)
                    break;
                // The CRC is taken over the entire frame, its own bytes included, and must come
                // out as 0.
                if (enc_crc32(b, kHostFrameLen) == 0) {
                    host_ok_++;
                    // The host record's fields, as the board reads them.
                    const uint8_t *r = b + 3;
                    // Reads a fixed-width text field that ends at its first zero byte or, when
                    // full, at its width. Positions count from behind the three sync bytes.
                    auto txt = [r](size_t at, size_t n) {
                        size_t k = 0;
                        while (k < n && r[at + k] != 0)
                            k++;
                        return std::string((const char *)r + at, k);
                    };
                    char f[256];
                    snprintf(f, sizeof(f),
                             "host_ip %s\nhost_baud %u\nhost_signal %u\nhost_net_state %u\nhost_bat %u %u\n"
                             "host_data_link %u\nhost_wifi %u\nhost_bt %u\n",
                             txt(12, 20).c_str(), (unsigned)(r[32] | r[33] << 8 | r[34] << 16 | (uint32_t)r[35] << 24),
                             (unsigned)(r[38] | r[39] << 8), r[40], r[41], r[42], r[43] >> 4, r[45], r[46]);
                    // Replaces what the previous host frame said; state_text prints just the
                    // latest.
                    host_fields_ = f;
                    host_fields_ += "host_dev_type " + txt(80, 10) + "\nhost_sn " + txt(90, 16) +
                                    "\nhost_version " + txt(106, 10) + "\n";
                    // Without a serial number in the options the board takes over the one the host
                    // sends, and the version reply and the start notice then show it. The 17th
                    // byte stays 0 and ends the text.
                    if (opt_.serial.empty()) {
                        char sn[17] = {0};
                        memcpy(sn, b + 3 + 90, 16);
                        serial_ = sn;
                    }
                } else {
                    host_bad_++;
                    fprintf(stderr, "gnssboard: host-information frame with a wrong CRC dropped\n");
                }
                // The length is fixed, so a frame with a wrong CRC is skipped in full and its
                // content is not read as commands.
                i += kHostFrameLen;
                continue;
            }
        } else if (b[0] == '$' && left >= 2 && b[1] == '$') {
            // A correction frame of the receiver's NTRIP client: "$$VD", 0x18,
            // length n (0-55), n bytes, XOR check from 'V' on, CR LF.
            if (left < 6)
                break;
            if (b[2] == 'V' && b[3] == 'D' && b[4] == 0x18 && b[5] <= 55) {
                // Six bytes lead, n follow, then the check byte, CR and LF, together n + 9. The
                // longest, n = 55, has 64 bytes.
                size_t n = b[5];
                if (left < n + 9)
                    break;
                uint8_t x = 0;
                for (size_t k = 2; k < n + 6; k++)
                    x ^= b[k];
                if (x == b[n + 6] && b[n + 7] == '\r' && b[n + 8] == '\n') {
                    // An empty packet does not keep the correction run alive. With rtk_from_rtcm
                    // set, packets do not count at all, just the valid RTCM frames found inside
                    // them.
                    if (n > 0 && !opt_.rtk_from_rtcm)
                        note_correction(now_ms);
                    correction_bytes(b + 6, n, now_ms);
                    i += n + 9;
                    continue;
                }
                fprintf(stderr, "gnssboard: correction frame with a wrong check byte dropped\n");
                i += n + 9;
                continue;
            }
        } else if (b[0] == 0xD3) {
            if (left < 3)
                break;
            if ((b[1] & 0xFC) == 0) {
                size_t len = (size_t)((b[1] & 3) << 8 | b[2]) + 6;
                // Waits for the entire frame. If its CRC then fails, the 0xD3 is handled as a text
                // byte, which clears the current line, and the search goes on at the next byte.
                if (left < len)
                    break;
                if (enc_crc24q(b, len) == 0) {
                    if (!opt_.rtk_from_rtcm)
                        note_correction(now_ms);
                    take_rtcm3(b, len, now_ms);
                    i += len;
                    continue;
                }
            }
        } else if (b[0] == 0x02) {
            if (left < 4)
                break;
            if (b[1] == 0x00 && b[2] == 0x93) {
                // Four leading bytes, the data, a checksum and the closing 0x03, hence data length
                // plus 6.
                size_t len = (size_t)b[3] + 6;
                if (left < len)
                    break;
                // Sum of type, length and data, compared modulo 256. The second byte is 0 and adds
                // nothing. Data 01 02 gives 0x93 + 2 + 3 = 0x98.
                unsigned sum = 0x93 + b[3];
                for (size_t k = 0; k < b[3]; k++)
                    sum += b[4 + k];
                if ((uint8_t)sum == b[len - 2] && b[len - 1] == 0x03) {
                    note_correction(now_ms);
                    i += len;
                    continue;
                }
            }
        }
        // A text byte.
        char c = (char)b[0];
        // Counted as used before the line is handled, so the newline is not seen twice.
        i++;
        if (c == '\n') {
            std::string l = line_;
            line_.clear();
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            if (!l.empty()) {
                // A restart empties bin_ inside boot, so i no longer fits it. Returning here keeps
                // the loop and the erase at the end off the emptied buffer.
                int boots = boots_;
                handle_line(l, now_ms);
                if (boots != boots_)
                    return;  // the board restarted: what followed is lost
            }
        } else if ((b[0] < 0x20 && c != '\r' && c != '\t') || b[0] >= 0x7f) {
            // Line noise (bytes sent at another rate): what came before it on
            // this line is noise too; a command starts after it.
            line_.clear();
        } else if (line_.size() < kMaxLine) {
            line_.push_back(c);
        }
    }
    // Drops the used part; an unfinished frame stays at the front.
    bin_.erase(bin_.begin(), bin_.begin() + (long)i);
}

// Matching is done on a lower-case copy, while the records and the error text keep the line as it
// was sent.
void SimBoard::handle_line(const std::string &line, int64_t now_ms)
{
    std::vector<std::string> w = words_of(lower(line));
    if (w.empty())
        return;
    // Refused lines are recorded here too and count for the time of the first command.
    commands_.push_back(line);
    if (first_command_ms_ < 0)
        first_command_ms_ = now_ms;
    const std::string why = refusal(w);
    if (!why.empty()) {
        refused_.push_back(line);
        fprintf(stderr, "gnssboard: refused (%s): %s\n", why.c_str(), line.c_str());
        emit_text("ERROR: " + why + ": " + line + "\r\n");
        return;
    }
    const std::string &cmd = w[0];
    if (cmd == "log") {
        handle_log(w, now_ms);
    } else if (cmd == "unlog") {
        handle_unlog(w);
    } else if (cmd == "unlogall") {
        // 0 stands for "no port given" and clears the logs of the three ports.
        int port = w.size() > 1 ? port_of(w[1]) : 0;
        for (int p = 1; p <= 3; p++)
            if (port == 0 || port == p)
                port_[p].logs.clear();
    } else if (cmd == "com" && w.size() >= 3) {
        int port = port_of(w[1]);
        long rate = atol(w[2].c_str());
        if (port != 0 && valid_rate(rate)) {
            if (port_[port].rate != (uint32_t)rate)
                fprintf(stderr, "gnssboard: com%d %u -> %ld\n", port, port_[port].rate, rate);
            // Takes effect without a confirmation: at the next receive call the host must already
            // use the new rate on com2, or its bytes are dropped. Without saveconfig the old rate
            // returns at the next boot.
            port_[port].rate = (uint32_t)rate;
        }
    } else if (cmd == "fix") {
        handle_fix(w);
    } else if (cmd == "tst" && w.size() == 3 && w[1] == "insrtk" && (w[2] == "on" || w[2] == "off")) {
        ins_cmds_.push_back(line);
        // A repeated "on" leaves the running schedule alone; resetting the next time would disturb
        // the 10 ms spacing.
        if (w[2] == "on" && !ins_on_) {
            ins_on_ = true;
            ins_next_ms_ = now_ms;
        } else if (w[2] == "off") {
            ins_on_ = false;
        }
    } else if ((cmd == "insrtk" && w.size() == 3 && (w[1] == "imurawdata" || w[1] == "gnssrawdata") &&
                w[2] == "2") ||
               (cmd == "inscontrol" && w.size() == 2 && (w[1] == "disable" || w[1] == "enable")) ||
               (cmd == "set" && w.size() == 3 && w[1] == "rtkfreq")) {
        ins_cmds_.push_back(line);
    } else if (cmd == "saveconfig") {
        // Copies the running state of the three ports and the base position. The IMU stream is not
        // part of it and has to be switched on again after a restart.
        for (int p = 1; p <= 3; p++) {
            saved_.rate[p] = port_[p].rate;
            saved_.logs[p] = port_[p].logs;
        }
        saved_.base = base_;
        saved_.base_lat = base_lat_;
        saved_.base_lon = base_lon_;
        saved_.base_hgt = base_hgt_;
    } else if (cmd == "reset") {
        // A reset pin pulse right after this starts the loader instead of
        // the firmware.
        loader_armed_ = true;
        // boot does not touch the arming, so it outlives the restart and the pulse can follow
        // within 1000 ms.
        loader_armed_ms_ = now_ms;
        resets_++;
        boot(now_ms);
    } else if (cmd == "freset") {
        // Drops the saved logs and the base position. The rate of com2 comes from the options
        // again, so the line returns to its initial setting and not to the default of Saved.
        saved_ = Saved();
        saved_.rate[2] = opt_.com2_rate;
        resets_++;
        boot(now_ms);
    }
    // Every other command of the vocabulary is taken without a visible effect.
}

void SimBoard::handle_log(const std::vector<std::string> &w, int64_t now_ms)
{
    size_t k = 1;
    // A command without a port word means com2, the port whose logs poll sends out.
    int port = 2;
    if (k < w.size() && port_of(w[k]) != 0)
        port = port_of(w[k++]);
    if (k >= w.size())
        return;
    std::string name = w[k++];
    SimLogEntry e;
    // Due at once, so the first output comes with the next poll that finds the board running, not
    // after a full period.
    e.next_ms = now_ms;
    if (k < w.size() && w[k] == "ontime" && k + 1 < w.size()) {
        e.period_s = atof(w[k + 1].c_str());
        if (e.period_s <= 0)
            return;
        char t[32];
        snprintf(t, sizeof(t), "ontime %.2f", e.period_s);
        // The normalised trigger text is what log_table shows: "ontime 1" is listed as "ontime
        // 1.00".
        e.text = t;
    } else if (k < w.size() && w[k] == "onchanged") {
        e.onchanged = true;
        e.text = "onchanged";
    } else {
        // Also the case for "onnew", which refusal accepts: such a log goes out once and is then
        // removed.
        e.text = "once";
    }
    // A log asked for again keeps its place in the replay.
    auto old = port_[port].logs.find(name);
    if (old != port_[port].logs.end())
        e.replay_pos = old->second.replay_pos;
    // One entry per name and port: a new request replaces the period and trigger of the old one.
    port_[port].logs[name] = e;
}

void SimBoard::handle_unlog(const std::vector<std::string> &w)
{
    size_t k = 1;
    int port = 2;
    if (k < w.size() && port_of(w[k]) != 0)
        port = port_of(w[k++]);
    // Erasing a name that is not in the table does nothing and gives no error.
    if (k < w.size())
        port_[port].logs.erase(w[k]);
}

void SimBoard::handle_fix(const std::vector<std::string> &w)
{
    if (w.size() < 2)
        return;
    if (w[1] == "none") {
        base_ = false;
    } else if (w[1] == "auto") {
        base_ = true;
        // In this mode the base takes the board's own configured position.
        base_lat_ = opt_.lat;
        base_lon_ = opt_.lon;
        base_hgt_ = opt_.hgt;
    } else if (w[1] == "position" && w.size() >= 5) {
        double lat = atof(w[2].c_str()), lon = atof(w[3].c_str()), h = atof(w[4].c_str());
        // A position too far from the board's own leaves the previous base state as it was,
        // whether on or off, and is answered with an error text.
        if (distance_m(lat, lon, h, opt_.lat, opt_.lon, opt_.hgt) > opt_.fix_tolerance_m) {
            fprintf(stderr, "gnssboard: fixed position %.8f %.8f %.3f is not its own\n", lat, lon, h);
            emit_text("Fixed position is not correct!\r\n");
            return;
        }
        base_ = true;
        base_lat_ = lat;
        base_lon_ = lon;
        base_hgt_ = h;
    }
}

// Called with the current time again and again; whatever became due since the last call goes out
// now. program_rate is the host's present rate and decides whether the output arrives readable.
void SimBoard::poll(int64_t now_ms, int64_t utc_ms, uint32_t program_rate, Bytes *out)
{
    if (loader_ && powered_ && !in_reset_) {
        // Sent once, when the delay after a correct final CRC has passed; lsc_due_ is -1 until
        // then.
        if (lsc_due_ >= 0 && now_ms >= lsc_due_ && !lsc_sent_) {
            static const uint8_t sc[10] = {'$', '$', 'S', 'C', 0x01, 0x01, 0x8E, 0x9E, '\r', '\n'};
            pending_.insert(pending_.end(), sc, sc + 10);
            lsc_sent_ = true;
        }
        if (program_rate == kLoaderRate)
            out->insert(out->end(), pending_.begin(), pending_.end());
        // Answers are dropped even when the host's rate did not match: they went over the line
        // unread and must not turn up later.
        pending_.clear();
        if (lsc_sent_) {
            // Flashed: the new firmware starts.
            loader_ = false;
            no_firmware_ = false;
            // The collected image becomes the installed one before boot; state_text reports its
            // size and CRC.
            installed_ = limage_;
            flashes_++;
            boot(now_ms);
        }
        return;
    }
    if (!powered_ || in_reset_ || booting(now_ms))
        return;
    // Once logs asked for by the line just taken go out first.
    Bytes o;
    if (sn_notice_) {
        // The board's identity notice after every start.
        sn_notice_ = false;
        std::string sn = "[SN] " + (serial_.empty() ? std::string("UNKNOWN") : serial_) + " 0000\r\n";
        o.insert(o.end(), sn.begin(), sn.end());
    }
    for (int p = 1; p <= 3; p++) {
        for (auto it = port_[p].logs.begin(); it != port_[p].logs.end();) {
            SimLogEntry &e = it->second;
            if (e.next_ms > now_ms) {
                ++it;
                continue;
            }
            // Just com2 reaches the host. Logs on the other ports still run through their times,
            // and their single outputs are used up, but they produce no bytes.
            if (p == 2)
                emit(it->first, e, now_ms, utc_ms, &o);
            if (e.period_s > 0) {
                // Adding to the due time keeps the phase: a 1 s log due at 10000 and polled at
                // 10300 is next due at 11000. Polled at 12500, 11000 is already past, so it moves
                // to 13500 and the missed outputs are left out.
                e.next_ms += (int64_t)(e.period_s * 1000 + 0.5);
                if (e.next_ms <= now_ms)
                    e.next_ms = now_ms + (int64_t)(e.period_s * 1000 + 0.5);
                ++it;
            } else if (e.onchanged) {
                e.next_ms = now_ms + 60000;  // the data change again after a minute
                ++it;
            } else {
                // erase returns the following entry, so the loop must not advance the iterator as
                // well.
                it = port_[p].logs.erase(it);
            }
        }
    }
    if (ins_on_)
        emit_ins(now_ms, utc_ms, &o);
    // Answers to commands go before the logs of the same pass, also before the start notice.
    o.insert(o.begin(), pending_.begin(), pending_.end());
    pending_.clear();
    // A silent board still runs its schedule: single logs are used up and counters move, but
    // nothing is sent.
    if (opt_.silent || o.empty())
        return;
    if (program_rate != port_[2].rate) {
        // What crosses a line at the wrong rate: framing noise, never a byte
        // below 0x80, so nothing in it can look like a frame or a text line.
        for (uint8_t &b : o)
            b = (uint8_t)(b | 0x80);
    }
    out->insert(out->end(), o.begin(), o.end());
}

// Each kind fills either the text s or the bytes b, and the common end appends both. Replays
// append their frames themselves and return early.
void SimBoard::emit(const std::string &name, SimLogEntry &e, int64_t now_ms, int64_t utc_ms, Bytes *out)
{
    Kind k = kind_of(name);
    std::string s;
    Bytes b;
    switch (k.kind) {
    case LK_GGA: s = nmea_gga(utc_ms, now_ms); break;
    case LK_RMC: s = nmea_rmc(utc_ms); break;
    case LK_ZDA: s = nmea_zda(utc_ms); break;
    case LK_VERSION:
        if (opt_.no_version)
            return;
        // Counted per reply, so a host asking repeatedly can be seen in the state text.
        version_replies_++;
        s = version_line();
        break;
    case LK_BESTPOS: b = bin_bestpos(utc_ms, now_ms); break;
    case LK_REFSTATION: b = bin_refstation(utc_ms); break;
    case LK_SATMSG: b = bin_satmsg(utc_ms); break;
    case LK_FUSION: b = bin_fusion(utc_ms, now_ms); break;
    case LK_RTCM3: {
        b = rtcm3(k.number, utc_ms);
        char line[64];
        snprintf(line, sizeof(line), "tx %d %zu %02x%02x%02x", k.number, b.size(), b[b.size() - 3],
                 b[b.size() - 2], b[b.size() - 1]);
        frame_log_.push_back(line);
        rtcm_tx_++;
        break;
    }
    case LK_RTCM2: b = rtcm2(k.number); break;
    case LK_CMR: {
        Bytes data(20, 0);
        // The record type sits in the upper three bits: 0 gives 0x00 and 1 gives 0x20. The other
        // 19 bytes stay 0.
        data[0] = (uint8_t)(k.number << 5);  // observables or reference record
        b = enc_cmr(data);
        break;
    }
    case LK_REPLAY: {
        auto it = capture_.find((uint16_t)k.number);
        // Without captured frames of this id the log stays silent. This also keeps the modulo
        // operations below from dividing by zero.
        if (it == capture_.end() || it->second.empty())
            return;
        const std::vector<Bytes> &frames = it->second;
        uint16_t week;
        uint32_t ms;
        sim_gps_time(utc_ms, &week, &ms);
        // Ranges: the next epoch of the capture. Ephemerides: all of them.
        size_t count = (k.number == 140) ? 1 : frames.size();
        if (opt_.timed_replay) {
            // The capture's own times, moved on by one week-number rollover
            // (1024 weeks), so that its ephemerides' 10-bit week still names
            // the week of their frames; one range epoch of the capture per
            // second of the clock, round the capture again and again, so that
            // one instant always carries the same epoch.
            size_t first = 0;
            count = frames.size();
            if (k.number == 140) {
                // The GPS second counted from the start of GPS time. Taken modulo the number of
                // captured epochs it picks the frame, so the choice depends on the clock and not
                // on how often poll ran.
                int64_t slot = (int64_t)week * 604800 + ms / 1000;
                if (slot == e.last_epoch)
                    return;  // this second's epoch went out already
                // A log tick that came late (a loaded machine) skips no
                // second: the epochs of the seconds it passed go out with
                // this one, as a board's output never skips an epoch.
                int64_t from = slot;
                // With last_epoch 100 and slot 103, from is 101 and three epochs go out, 101 to
                // 103. A gap of more than 5 s is not filled; just the current second is sent.
                if (e.last_epoch >= 0 && slot > e.last_epoch && slot - e.last_epoch <= 5)
                    from = e.last_epoch + 1;
                e.last_epoch = slot;
                first = (size_t)(from % (int64_t)frames.size());
                count = (size_t)(slot - from + 1);
            }
            for (size_t j = 0; j < count; j++) {
                // A copy, because the week is changed and the capture must stay as it was for the
                // next round.
                Bytes f = frames[(first + j) % frames.size()];
                put_u16(f, 14, (uint16_t)((f[14] | f[15] << 8) + 1024));
                size_t body_end = f.size() - 4;
                // The changed week makes the stored CRC wrong, so it is computed again over the
                // bytes in front of it.
                put_u32(f, body_end, enc_crc32(f.data(), body_end));
                out->insert(out->end(), f.begin(), f.end());
                log_binary(k.number, f);
            }
            return;
        }
        for (size_t j = 0; j < count; j++) {
            // The position lives in the log entry and wraps round at the end of the capture.
            // Asking for the log again keeps it, as handle_log copies it.
            Bytes f = frames[e.replay_pos++ % frames.size()];
            // Week and milliseconds in the header become the present ones; the body keeps its
            // recorded content.
            put_u16(f, 14, week);
            put_u32(f, 16, ms);
            size_t body_end = f.size() - 4;
            put_u32(f, body_end, enc_crc32(f.data(), body_end));
            out->insert(out->end(), f.begin(), f.end());
            log_binary(k.number, f);
        }
        return;
    }
    case LK_TEXT: s = text_log(k.number, utc_ms, now_ms); break;
    case LK_NONE: return;
    }
    out->insert(out->end(), s.begin(), s.end());
    out->insert(out->end(), b.begin(), b.end());
}

// As a base the board reports the fixed position it was given, otherwise its configured one. The
// height is the option's value as it stands, with the undulation in a field of its own.
std::string SimBoard::nmea_gga(int64_t utc_ms, int64_t now_ms) const
{
    struct tm t;
    std::string hms = utc_parts(utc_ms, &t);
    int q = fix_quality(now_ms);
    double lat = base_ ? base_lat_ : opt_.lat, lon = base_ ? base_lon_ : opt_.lon;
    double hgt = base_ ? base_hgt_ : opt_.hgt;
    char buf[200];
    // Just the qualities that rest on corrections carry a correction age and a station id; for the
    // others both fields stay empty.
    bool diff = (q == 2 || q == 4 || q == 5);
    snprintf(buf, sizeof(buf), "GPGGA,%s,%s,%c,%s,%c,%d,%02d,0.8,%.3f,M,%.3f,M,%s,%s", hms.c_str(),
             nmea_angle(lat, false).c_str(), lat < 0 ? 'S' : 'N', nmea_angle(lon, true).c_str(),
             lon < 0 ? 'W' : 'E', q, opt_.satellites, hgt, opt_.undulation, diff ? "1.0" : "",
             diff ? "0001" : "");
    return enc_nmea(buf);
}

// Uses the configured position even when the board is a base, unlike the GGA sentence. tm_year
// counts from 1900, so 2024 is 124 and prints as 24.
std::string SimBoard::nmea_rmc(int64_t utc_ms) const
{
    struct tm t;
    std::string hms = utc_parts(utc_ms, &t);
    char buf[200];
    snprintf(buf, sizeof(buf), "GPRMC,%s,A,%s,%c,%s,%c,0.0,0.0,%02d%02d%02d,0.0,E,A", hms.c_str(),
             nmea_angle(opt_.lat, false).c_str(), opt_.lat < 0 ? 'S' : 'N',
             nmea_angle(opt_.lon, true).c_str(), opt_.lon < 0 ? 'W' : 'E', t.tm_mday, t.tm_mon + 1,
             t.tm_year % 100);
    return enc_nmea(buf);
}

// The last two fields, the local zone, stay empty; date and time are UTC.
std::string SimBoard::nmea_zda(int64_t utc_ms) const
{
    struct tm t;
    std::string hms = utc_parts(utc_ms, &t);
    char buf[100];
    snprintf(buf, sizeof(buf), "GPZDA,%s,%02d,%02d,%04d,,", hms.c_str(), t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900);
    return enc_nmea(buf);
}

// The version reply: a text log with the board's CRC-32 after '*'. Field 12
// (counting the log name as field 0, separators ',' and '*') is the unit's
// serial number, field 14 the quoted firmware code.
std::string SimBoard::version_line() const
{
    std::string sn = opt_.version_without_sn ? std::string("XX0000000") : serial_;
    std::string body = "#VERSIONA,COM2,0,55.0,FINESTEERING,2300,100000.000,02000000,0000,15823;1,"
                       "GPSCARD,\"SIMBOARD\",\"" +
                       sn + "\",\"HW01\",\"" + opt_.firmware +
                       "\",\"BOOT01\",\"\",\"\",\"2023/Feb/06\",\"13:50:27\"";
    // The CRC starts behind the '#' and ends before the '*', hence the offset of 1 and the size
    // less 1.
    uint32_t crc = enc_crc32((const uint8_t *)body.data() + 1, body.size() - 1);
    char tail[16];
    snprintf(tail, sizeof(tail), "*%08x\r\n", crc);
    return body + tail;
}

// Wraps a body in the binary header with the GPS time of the given instant.
Bytes SimBoard::binary(uint16_t id, const Bytes &body, int64_t utc_ms) const
{
    uint16_t week;
    uint32_t ms;
    sim_gps_time(utc_ms, &week, &ms);
    Bytes f = enc_binary(id, body, week, ms);
    f[6] = 0x02;
    f[7] = 0x40;   // com2
    f[13] = 180;   // fine steering
    // The CRC made by enc_binary no longer fits once the three header bytes are changed, so it is
    // written again behind the 28-byte header and the body; a 72-byte body puts it at offset 100.
    put_u32(f, 24 + 4 + body.size(), enc_crc32(f.data(), 28 + body.size()));
    return f;
}

Bytes SimBoard::bin_bestpos(int64_t utc_ms, int64_t now_ms) const
{
    int q = fix_quality(now_ms);
    // The position type follows the same quality as the GGA sentence: base 7 gives 1, fixed 4
    // gives 50, float 5 gives 34, differential 2 gives 17, and the rest 16.
    uint32_t pos_type = q == 7 ? 1 : q == 4 ? 50 : q == 5 ? 34 : q == 2 ? 17 : 16;
    Bytes b(72, 0);
    put_u32(b, 0, 0);
    put_u32(b, 4, pos_type);
    put_raw<double>(b, 8, base_ ? base_lat_ : opt_.lat);
    put_raw<double>(b, 16, base_ ? base_lon_ : opt_.lon);
    put_raw<double>(b, 24, base_ ? base_hgt_ : opt_.hgt);
    put_raw<float>(b, 32, (float)opt_.undulation);
    put_u32(b, 36, 61);
    // Accuracy in step with the quality: 0.01 for base and fixed, 0.3 for float, 1.5 otherwise;
    // the third value, for height, is twice that.
    float sd = q == 4 || q == 7 ? 0.01f : q == 5 ? 0.3f : 1.5f;
    put_raw<float>(b, 40, sd);
    put_raw<float>(b, 44, sd);
    put_raw<float>(b, 48, sd * 2);
    memcpy(&b[52], "0001", 4);
    put_raw<float>(b, 56, q == 2 || q == 4 || q == 5 ? 1.0f : 0.0f);
    b[64] = (uint8_t)(opt_.satellites + 4);
    b[65] = (uint8_t)opt_.satellites;
    b[66] = (uint8_t)opt_.satellites;
    b[67] = (uint8_t)opt_.satellites;
    b[71] = 0x33;
    return binary(42, b, utc_ms);
}

// The coordinates need the height above the ellipsoid, so the undulation is added to the height
// above sea level. Leaving it out would shift the point by the undulation.
Bytes SimBoard::bin_refstation(int64_t utc_ms) const
{
    double xyz[3];
    ecef_of(base_ ? base_lat_ : opt_.lat, base_ ? base_lon_ : opt_.lon,
            (base_ ? base_hgt_ : opt_.hgt) + opt_.undulation, xyz);
    Bytes b(44, 0);
    put_u32(b, 0, 0);
    put_raw<double>(b, 4, xyz[0]);
    put_raw<double>(b, 12, xyz[1]);
    put_raw<double>(b, 20, xyz[2]);
    put_u32(b, 28, 0);
    put_u32(b, 32, 1);
    memcpy(&b[36], "0001", 4);
    return binary(175, b, utc_ms);
}

// Six bytes followed by 12 per satellite. The values come from the index alone, so the sky is the
// same at each call. The count is stored in one byte, so at most 255 satellites fit.
Bytes SimBoard::bin_satmsg(int64_t utc_ms) const
{
    int n = opt_.satellites;
    Bytes b(6 + 12 * (size_t)n, 0);
    b[0] = (uint8_t)n;
    b[1] = 1;
    b[5] = 0x02;  // L1 and L2
    for (int i = 0; i < n; i++) {
        size_t at = 6 + 12 * (size_t)i;
        b[at] = (uint8_t)(i + 1);
        // Spread evenly over the circle: with 30 satellites the second one gets 12. The division
        // is not reached when n is 0.
        put_u16(b, at + 1, (uint16_t)(i * 360 / n));
        // Scatters the values from 15 to 84: indices 0, 1 and 2 give 15, 68 and 51.
        b[at + 3] = (uint8_t)(15 + (i * 53) % 70);
        b[at + 4] = 1;
        b[at + 5] = (uint8_t)(38 + i % 10);
        b[at + 8] = 1;
        b[at + 9] = (uint8_t)(32 + i % 10);
    }
    return binary(911, b, utc_ms);
}

// Built from the configured position, not from the base position, while the quality byte does
// follow the base state.
Bytes SimBoard::bin_fusion(int64_t utc_ms, int64_t now_ms) const
{
    Bytes b(105, 0);
    b[0] = (uint8_t)fix_quality(now_ms);
    double xyz[3];
    ecef_of(opt_.lat, opt_.lon, opt_.hgt + opt_.undulation, xyz);
    for (int i = 0; i < 3; i++)
        put_raw<double>(b, 9 + 8 * (size_t)i, xyz[i]);
    return binary(1874, b, utc_ms);
}

// Builds a message of the right number and layout but with no satellite data. Fields must be
// written in this order and width, because the format has no markers between them.
Bytes SimBoard::rtcm3(int number, int64_t utc_ms) const
{
    Bits w;
    w.put((uint64_t)number, 12);
    w.put(1, 12);  // station id
    // These fields add up to 152 bits, so 1005 has a body of 19 bytes and a frame of 25. Number
    // 1006 adds 16 bits of antenna height, here 0, for a body of 21.
    if (number == 1005 || number == 1006) {
        double xyz[3];
        ecef_of(base_ ? base_lat_ : opt_.lat, base_ ? base_lon_ : opt_.lon,
                (base_ ? base_hgt_ : opt_.hgt) + opt_.undulation, xyz);
        w.put(0, 6);
        w.put(1, 1);
        w.put(1, 1);
        w.put(1, 1);
        w.put(0, 1);
        // Coordinates are sent in units of 0.1 mm, hence the factor 10000. Signed 38 bits reach
        // about 13743 km, enough for a point on the Earth.
        w.put_signed(llround(xyz[0] * 10000), 38);
        w.put(0, 1);
        w.put(0, 1);
        w.put_signed(llround(xyz[1] * 10000), 38);
        w.put(0, 2);
        w.put_signed(llround(xyz[2] * 10000), 38);
        if (number == 1006)
            w.put(0, 16);
    } else if (number >= 1071 && number <= 1137 && number % 10 >= 1 && number % 10 <= 7) {
        // Multiple-signal message header with no satellites; the epoch time
        // in each system's own time scale.
        uint16_t week;
        uint32_t tow;
        sim_gps_time(utc_ms, &week, &tow);
        uint32_t epoch = tow;
        if (number >= 1081 && number <= 1087) {
            // GLONASS: day of week and milliseconds of day in Moscow time (UTC + 3 h).
            int64_t msk = utc_ms + 3 * 3600000LL;
            int64_t day = msk / 86400000LL;
            // Day 0, 1 January 1970, was a Thursday, so adding 4 makes Sunday 0. The day sits
            // above 27 bits of milliseconds; a day has 86400000 of them, which is below 2 to the
            // power 27.
            epoch = (uint32_t)(((day + 4) % 7) << 27 | (uint64_t)(msk % 86400000LL));
        } else if (number >= 1121 && number <= 1127) {
            // BDS time is 14 s behind GPS time. A week is added first because the numbers are
            // unsigned: at tow = 5000 the result is 604791000, the end of the week before.
            epoch = (tow + 604800000u - 14000u) % 604800000u;  // BDS time
        }
        w.put(epoch, 30);
        w.put(0, 1);
        w.put(0, 3);
        w.put(0, 7);
        w.put(0, 2);
        w.put(0, 2);
        w.put(0, 1);
        w.put(0, 3);
        // The empty satellite and signal masks mean that no cell mask or observations follow. The
        // header has 169 bits, so the body takes 22 bytes.
        w.put(0, 64);
        w.put(0, 32);
    } else {
        // Other numbers get 40 zero bits as filler, 8 bytes of body together with number and
        // station id.
        w.put(0, 40);
    }
    return rtcm3_frame(w.b);
}

Bytes SimBoard::rtcm2(int type)
{
    // The parity of an RTCM 2 word depends on the last two bits of the word before it. They are
    // kept in members so that successive messages join up, which is why this method cannot be
    // const.
    return enc_rtcm2(type, 1, {0x000000, 0x000000}, rtcm2_d29_, rtcm2_d30_, &rtcm2_d29_, &rtcm2_d30_);
}

// The board's text logs: "#NAMEA,port,...,week,seconds,...;fields*CRC-32".
std::string SimBoard::text_log(int which, int64_t utc_ms, int64_t now_ms) const
{
    uint16_t week;
    uint32_t ms;
    sim_gps_time(utc_ms, &week, &ms);
    const int q = fix_quality(now_ms);
    const double lat = base_ ? base_lat_ : opt_.lat, lon = base_ ? base_lon_ : opt_.lon;
    const double hgt = base_ ? base_hgt_ : opt_.hgt;
    const int n = opt_.satellites;
    char head[128], fields[512];
    const char *name = "";
    switch (which) {
    case 1: {
        name = "#TIMEA";
        struct tm t;
        utc_parts(utc_ms, &t);
        // The seconds field is in milliseconds: 12 s and 345 ms is written as 12345.
        snprintf(fields, sizeof(fields), "VALID,1.0e-09,7.0e-08,-18.00000000000,%d,%d,%d,%d,%d,%d,VALID",
                 t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec * 1000 + (int)(utc_ms % 1000));
        break;
    }
    case 2:
        name = "#BESTPOSA";
        snprintf(fields, sizeof(fields),
                 "SOL_COMPUTED,%s,%.11f,%.11f,%.4f,%.4f,WGS84,0.0100,0.0100,0.0200,\"0001\",1.000,0.000,%d,%d,%d,%d,0,06,00,33",
                 q == 7 ? "FIXEDPOS" : q == 4 ? "NARROW_INT" : q == 5 ? "NARROW_FLOAT" : q == 2 ? "PSRDIFF" : "SINGLE",
                 lat, lon, hgt, opt_.undulation, n + 4, n, n, n);
        break;
    case 3:
        name = "#PSRDOPA";
        snprintf(fields, sizeof(fields), "1.5000,1.2000,0.8000,1.0000,0.7000,%d", n);
        break;
    case 4:
        name = "#M925A";
        snprintf(fields, sizeof(fields), "%d,0,0,0,0,2,0,4,1,0,%d,0,0.0,0.0,,%.7f,%.7f,%.4f,%.4f,0.01,0.01,0.02,%d,%d,0,0,0,,,", n,
                 q, lat, lon, hgt, opt_.undulation, n, n);
        break;
    default: {
        name = "#SATMSGA";
        int k = snprintf(fields, sizeof(fields), "%d", n);
        // Stops while at least 32 characters are free. An entry such as ",100,359,84,47" is
        // shorter than that, so no entry is cut in half.
        for (int i = 0; i < n && k < (int)sizeof(fields) - 32; i++)
            k += snprintf(fields + k, sizeof(fields) - (size_t)k, ",%d,%d,%d,%d", i + 1, i * 360 / n,
                          15 + (i * 53) % 70, 38 + i % 10);
        break;
    }
    }
    snprintf(head, sizeof(head), "%s,COM2,0,55.0,FINESTEERING,%u,%.3f,02000000,0000,15823;", name, week, ms / 1000.0);
    std::string body = std::string(head) + fields;
    // As in version_line, the '#' in front is not part of the CRC.
    uint32_t crc = enc_crc32((const uint8_t *)body.data() + 1, body.size() - 1);
    char tail[16];
    snprintf(tail, sizeof(tail), "*%08x\r\n", crc);
    return body + tail;
}

// Writes a "name value" line per item, followed by the lists of refused commands, IMU commands and
// logs, which repeat their name on each line.
std::string SimBoard::state_text(int64_t now_ms) const
{
    std::ostringstream o;
    o << "powered " << powered_ << "\nreset " << in_reset_ << "\n";
    for (int p = 1; p <= 3; p++)
        o << "rate com" << p << " " << port_[p].rate << "\n";
    o << "base " << base_ << "\nquality " << fix_quality(now_ms) << "\nserial " << serial_
      << "\nhost_ok " << host_ok_ << "\nhost_bad " << host_bad_ << "\ncorrections " << corrections_
      << "\nresets " << resets_ << "\nversion_replies " << version_replies_
      << "\nfirst_command_ms " << first_command_ms_ << "\nins_imu " << ins_imu_sent_
      << "\nins_gnss " << ins_gnss_sent_ << "\nrtcm_tx " << rtcm_tx_ << "\nrtcm_rx " << rtcm_rx_
      << "\nrtcm_bad " << rtcm_bad_ << "\nloader " << loader_ << "\nno_firmware " << no_firmware_ << "\nloader_entries " << loader_entries_
      << "\nloader_packets " << lpackets_ << "\nloader_monitor_texts " << monitor_texts_ << "\nflashes " << flashes_
      << "\nflashed_size " << installed_.size() << "\nflashed_crc32 " << std::hex << image_crc32(installed_)
      << std::dec << "\nrefused " << refused_.size() << "\n" << host_fields_;
    for (const std::string &r : refused_)
        o << "refused_command " << r << "\n";
    for (const std::string &c : ins_cmds_)
        o << "ins_cmd " << c << "\n";
    for (int p = 1; p <= 3; p++)
        for (const std::string &l : log_table(p))
            o << "log com" << p << " " << l << "\n";
    return o.str();
}

/* ---------------- IMU relay ---------------- */

// 10 ms per sample; an epoch with every 20th sample.
void SimBoard::emit_ins(int64_t now_ms, int64_t utc_ms, Bytes *out)
{
    // After a pause (power, reset) the stream goes on from now, not in a burst.
    if (ins_next_ms_ < now_ms - 200)
        ins_next_ms_ = now_ms;
    // Sends the samples that became due since the last call: with the next at 1000 and now at
    // 1050, six go out, from 1000 to 1050. A gap of more than 200 ms has been cut off above.
    while (ins_next_ms_ <= now_ms) {
        // Moves the time stamp back by the sample's age, so samples sent together still lie 10 ms
        // apart.
        int64_t at_utc = utc_ms - (now_ms - ins_next_ms_);
        ins_fiq_ += 18; // interrupts of 560 us, about 10 ms
        Bytes imu = bin_ins_imu(ins_fiq_, at_utc);
        out->insert(out->end(), imu.begin(), imu.end());
        ins_imu_sent_++;
        // The count runs on over restarts. An epoch follows each 200 ms of samples and carries the
        // same counter and time as its sample.
        if (ins_imu_sent_ % 20 == 0) {
            Bytes g = bin_ins_gnss(ins_fiq_, at_utc);
            out->insert(out->end(), g.begin(), g.end());
            ins_gnss_sent_++;
        }
        ins_next_ms_ += 10;
    }
}

// Seconds within the GPS week with millisecond resolution; it falls back to 0 at the week's end.
static double gps_seconds_of_week(int64_t utc_ms)
{
    uint16_t week;
    uint32_t ms;
    sim_gps_time(utc_ms, &week, &ms);
    return ms / 1000.0;
}

// Fixed record of 40 bytes for a unit at rest. Fields not set here stay 0, and the two doubles sit
// unaligned at 5 and 13, which the memcpy in put_raw allows.
Bytes SimBoard::bin_ins_imu(uint32_t fiq, int64_t utc_ms) const
{
    Bytes b(40, 0);
    b[0] = 1; // main IMU
    put_u32(b, 1, fiq);
    put_raw(b, 5, 0.01);
    put_raw(b, 13, gps_seconds_of_week(utc_ms));
    // Accelerometer: 1 g on the vertical axis in both sensor codings (the
    // big-endian 2700 counts of one, the little-endian 4096 of the other read
    // as small tilts), temperature near 25 degrees C.
    b[25] = 0x0A;
    b[26] = 0x8C;
    b[27] = 0x17;
    b[28] = 0x8A;
    // Gyro at rest, temperature byte.
    b[35] = 2;
    put_u32(b, 36, 560000);
    return binary(2364, b, utc_ms);
}

// Uses the configured position with the height above the ellipsoid. The quality is always 4,
// whatever fix_quality says at that moment.
Bytes SimBoard::bin_ins_gnss(uint32_t fiq, int64_t utc_ms) const
{
    Bytes b(126, 0);
    put_u32(b, 0, fiq);
    put_u32(b, 4, 4); // RTK fixed, in the fusion library's position types
    b[8] = 0;
    b[9] = (uint8_t)opt_.satellites;
    put_raw(b, 10, 0.9);
    put_raw(b, 18, gps_seconds_of_week(utc_ms));
    put_raw(b, 26, opt_.lat);
    put_raw(b, 34, opt_.lon);
    put_raw(b, 42, opt_.hgt + opt_.undulation);
    // Two triples of doubles, at 74, 82, 90 and at 98, 106, 114; the second ends at 122, where the
    // next field starts. The third value of the first triple is larger than the other two.
    for (int i = 0; i < 3; i++) {
        put_raw(b, 74 + 8 * i, i == 2 ? 0.0009 : 0.0004);
        put_raw(b, 98 + 8 * i, 0.0001);
    }
    put_u32(b, 122, 560000);
    return binary(2365, b, utc_ms);
}

/* ---------------- loader ---------------- */

// CRC-32 of IEEE 802.3 (as zlib computes it) over a whole image.
uint32_t image_crc32(const Bytes &b)
{
    // Starts from all ones and is inverted at the end, unlike the chained CRC of the transfer, so
    // the two values cannot be compared. An empty image gives 0.
    uint32_t r = 0xFFFFFFFFu;
    for (uint8_t c : b) {
        r ^= c;
        for (int k = 0; k < 8; k++)
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    }
    return ~r;
}

namespace {
// CRC-32 of the update transfers: reflected 0xEDB88320 without inversions,
// continued from the previous block's result, which is the register with its
// bytes reversed.
uint32_t loader_crc(const uint8_t *p, size_t n, uint32_t crc)
{
    uint32_t r = crc;
    for (size_t i = 0; i < n; i++) {
        r ^= p[i];
        for (int b = 0; b < 8; b++)
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    }
    // The swapped value is also where the next block starts, so the swap is part of the chain: a
    // register of 11223344 is handed on as 44332211. Computing the CRC over several blocks in one
    // go gives another result.
    return __builtin_bswap32(r);
}
}  // namespace

// Builds a ten-byte answer: "$$", two letters, two fixed bytes, the status, the XOR of the bytes
// behind "$$", and CR LF.
void SimBoard::loader_answer(char a, char b, uint8_t status, bool partial)
{
    Bytes f = {'$', '$', (uint8_t)a, (uint8_t)b, 0x15, 0x01, status};
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= f[i];
    f.push_back(x);
    f.push_back('\r');
    f.push_back('\n');
    if (partial)
        f.resize(6);
    emit_bytes(f);
}

void SimBoard::loader_frame(const std::string &kind, const Bytes &f, int64_t now_ms)
{
    if (kind == "SS") {
        // The first ss_silent requests go unanswered: with 2, the third one is the first to get an
        // answer. "AT" below works the same way with its own count.
        if (lss_++ >= lscript_.ss_silent)
            loader_answer('S', 'S', 1, false);
        return;
    }
    if (kind == "AT") {
        if (lat_++ >= lscript_.at_silent)
            loader_answer('A', 'T', 1, false);
        return;
    }
    // "SX": 142 bytes, XOR of bytes 2 ... 138 at 139.
    lseen_.push_back(f);
    uint8_t x = 0;
    for (int i = 2; i <= 138; i++)
        x ^= f[i];
    bool xor_ok = x == f[139];
    // Marks the closing frame, which carries the CRC of the transfer instead of a block. It gets
    // no direct answer; success shows later, when poll sends its closing message.
    if (f[4] == 0x11) {
        lfinals_++;
        uint32_t crc = (uint32_t)f[11] | (uint32_t)f[12] << 8 | (uint32_t)f[13] << 16 | (uint32_t)f[14] << 24;
        // The CRC in the frame is little-endian and must equal the chain over the blocks accepted
        // so far. A block lost or kept twice makes it differ, and then no flash follows.
        lcrc_ok_ = xor_ok && crc == lcrc_;
        // A negative delay in the script stands for a loader that never reports completion.
        if (lcrc_ok_ && lscript_.sc_delay_ms >= 0)
            lsc_due_ = now_ms + lscript_.sc_delay_ms;
        return;
    }
    lpackets_++;
    if (!xor_ok) {
        // Answered as bad without using up a step of the answer script, which counts just the
        // blocks that arrive intact.
        lbad_xor_++;
        loader_answer('S', 'X', 0, false);
        return;
    }
    // Past the end of the script, blocks are answered as good, so an empty script gives a normal
    // transfer.
    SimLoaderAnswer a = lsx_ < lscript_.sx.size() ? lscript_.sx[lsx_] : LOADER_GOOD;
    lsx_++;
    if (a == LOADER_GOOD) {
        // From the first kept block on, the old firmware counts as lost: a reset or power cycle
        // leads back to the loader until a flash completes.
        if (opt_.loader_overwrites)
            no_firmware_ = true;
        // Only a block answered good is kept: the receiver sends anything
        // else again.
        limage_.insert(limage_.end(), f.begin() + 11, f.begin() + 139);
        // The chain runs over the same 128 bytes that were just stored, so image and CRC stay in
        // step. Bytes 11 to 138 are the block, and 139 is the check byte.
        lcrc_ = loader_crc(&f[11], 128, lcrc_);
        loader_answer('S', 'X', 1, false);
    } else if (a == LOADER_BAD) {
        loader_answer('S', 'X', 0, false);
    } else if (a == LOADER_PARTIAL) {
        loader_answer('S', 'X', 1, true);
    }
}

// Splits the loader's input into its three frame types and the reset text. Incomplete input stays
// in lin_ for the next call.
void SimBoard::loader_receive(const uint8_t *p, size_t n, int64_t now_ms)
{
    lin_.insert(lin_.end(), p, p + n);
    size_t i = 0;
    while (i < lin_.size()) {
        size_t left = lin_.size() - i;
        const uint8_t *b = &lin_[i];
        if (b[0] == '$') {
            // The type letters must be there before the length can be looked up.
            if (left < 5)
                break;
            std::string kind(b + 2, b + 4);
            // The length follows from the type alone; 0 marks letters the loader does not know.
            size_t need = kind == "SS" ? 11 : kind == "AT" ? 9 : kind == "SX" ? 142 : 0;
            if (b[1] == '$' && need != 0) {
                if (left < need)
                    break;
                Bytes f(b, b + need);
                // The closing CR LF confirms the length. Without it the bytes are skipped as
                // unknown from the '$' on.
                if (f[need - 2] == '\r' && f[need - 1] == '\n') {
                    loader_frame(kind, f, now_ms);
                    i += need;
                    continue;
                }
            }
        } else if (left >= 7 && memcmp(b, "reset\r\n", 7) == 0) {
            // The reset text again: a reset pulse right after restarts the loader.
            loader_armed_ = true;
            loader_armed_ms_ = now_ms;
            i += 7;
            continue;
        } else if (left < 7 && memcmp(b, "reset\r\n", left) == 0) {
            // The input so far could be the start of the reset text, such as "res", so it waits
            // for the rest.
            break;
        }
        // Not of the loader's vocabulary: skip to the next frame start.
        size_t j = i + 1;
        while (j < lin_.size() && lin_[j] != '$' && lin_[j] != 'r')
            j++;
        // Skipped bytes show up in the list of refused commands with their count, one entry per
        // run.
        refused_.push_back("loader: " + std::to_string(j - i) + " unknown bytes");
        i = j;
    }
    lin_.erase(lin_.begin(), lin_.begin() + (long)i);
}
