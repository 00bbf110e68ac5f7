// The control protocol of the simulated instrument: one text command per line,
// one reply line ("OK ..." or "ERR ..."), served on a Unix stream socket so
// that simulated peers can drive the platform state of a running program.
#include "sim_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>

namespace plat_sim {

namespace {

// Text commands are turned into calls on the simulated platform. exec() splits a line into words
// and hands them to a cmd_ function, which checks the arguments, calls the state functions and
// returns an "OK" or "ERR" reply; the start-up script and the socket share this path. ctl_start()
// opens the socket and starts one thread running serve(), which polls the wake pipe, the listening
// socket and the clients, so socket commands run one after another. ctl_stop() wakes that thread,
// joins it and then frees what it used.
const char *const k_pin_names[PINNAME_END] = {
    "GPIO1", "GPIO2", "GPIO3", "GPIO4", "GPIO5", "GPIO6", "SPI_CS_N", "SPI_CLK", "PCM_CLK", "PCM_SYNC",
    "PCM_IN", "PCM_OUT", "SDC1_DATA0", "SDC1_DATA1", "SDC1_DATA2", "SDC1_DATA3", "SDC1_CMD", "SDC1_CLK",
    "USIM_PRESENCE",
};

bool parse_pin(const std::string &w, Enum_PinName *out)
{
    const char *n = w.c_str();
    if (strncasecmp(n, "PINNAME_", 8) == 0)
        n += 8;
    // The index found is the enum value, so k_pin_names must keep the order of Enum_PinName.
    // "gpio3" and "PINNAME_GPIO3" both give index 2.
    for (int i = 0; i < PINNAME_END; i++)
        if (strcasecmp(n, k_pin_names[i]) == 0) {
            *out = (Enum_PinName)i;
            return true;
        }
    return false;
}

// Accepts a whole word within lo to hi, both included, and leaves *out alone on failure. Base 0
// lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10.
bool parse_num(const std::string &w, long lo, long hi, long *out)
{
    // strtol would turn an empty word into 0 with nothing left over, which the check below would
    // accept.
    if (w.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long v = strtol(w.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// "none" gives -1, which releases the external level of a GPIO line; callers that need a real
// level must refuse it themselves.
bool parse_level(const std::string &w, int *out)
{
    if (w == "0" || w == "low")
        *out = 0;
    else if (w == "1" || w == "high")
        *out = 1;
    else if (w == "none")
        *out = -1;
    else
        return false;
    return true;
}

bool parse_onoff(const std::string &w, bool *out)
{
    if (w == "on" || w == "1")
        *out = true;
    else if (w == "off" || w == "0")
        *out = false;
    else
        return false;
    return true;
}

// Charger of a pair: "a", "b", or the selected one when absent.
bool parse_which(const std::vector<std::string> &a, size_t i, int *out)
{
    *out = -1;
    if (a.size() <= i)
        return true;
    if (a[i] == "a")
        *out = 0;
    else if (a[i] == "b")
        *out = 1;
    else
        return false;
    return true;
}

// C-style escapes: \0 \n \r \t \\ \xHH.
bool unescape(const std::string &in, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        // A backslash at the very end has nothing to escape and fails the whole text.
        if (++i >= in.size())
            return false;
        switch (in[i]) {
        case '0': out->push_back('\0'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            // Both digits must exist. In \x41 the x is at index 1 of 4 characters, 1 + 2 is below
            // 4, and the result is 'A'.
            if (i + 2 >= in.size())
                return false;
            std::string hex = in.substr(i + 1, 2);
            long v;
            if (hex.size() != 2 || !parse_num("0x" + hex, 0, 255, &v))
                return false;
            out->push_back((char)v);
            // Skips the two digits; the loop's own step then moves past the last of them.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::string hex2(unsigned v)
{
    char b[8];
    snprintf(b, sizeof b, "0x%02x", v & 0xFF);
    return b;
}

// The position is cast to ModemText in cmd_modem, so the order must follow that enum.
const char *const k_text_names[TXT_COUNT] = {"imei", "firmware", "model", "meid", "esn", "iccid"};

std::string cmd_gpio(const std::vector<std::string> &a)
{
    Enum_PinName p;
    if (a.size() < 3 || !parse_pin(a[2], &p))
        return "ERR usage: gpio get|ext|log|press PIN ...";
    if (a[1] == "get") {
        GpioState g = gpio(p);
        // The pull values are 0, 1 and 3, so slot 2 is only a filler; the mask below keeps the
        // index inside the table.
        static const char *const pulls[] = {"none", "down", "?", "up"};
        std::ostringstream o;
        o << "OK level=" << g.level << " dir=" << (g.dir == PINDIRECTION_OUT ? "out" : "in")
          << " pull=" << pulls[g.pull & 3] << " ext=" << g.external << " configured=" << (g.configured ? 1 : 0);
        return o.str();
    }
    if (a[1] == "ext") {
        int lv;
        if (a.size() != 4 || !parse_level(a[3], &lv))
            return "ERR usage: gpio ext PIN 0|1|none";
        gpio_set_external(p, lv);
        return "OK";
    }
    if (a[1] == "press") {
        long ms = 0;
        if (a.size() != 4 || !parse_num(a[3], 1, 600000, &ms))
            return "ERR usage: gpio press PIN MS";
        gpio_press(p, (uint32_t)ms);
        return "OK";
    }
    if (a[1] == "log") {
        std::ostringstream o;
        o << "OK";
        // Each change is written as time:level, so a press may read "OK 1500:0 2500:1", with times
        // in microseconds.
        for (const GpioChange &c : gpio_log(p))
            o << ' ' << c.t_us << ':' << c.level;
        return o.str();
    }
    return "ERR unknown gpio command";
}

std::string cmd_adc(const std::vector<std::string> &a)
{
    long ch;
    if (a.size() < 4 || !parse_num(a[2], 0, ADC_END - 1, &ch))
        return "ERR usage: adc set CH MV... | adc fail CH on|off";
    if (a[1] == "set") {
        // All readings are parsed before adc_script is called, so one bad word leaves the earlier
        // script in force.
        std::vector<int> v;
        for (size_t i = 3; i < a.size(); i++) {
            long mv;
            if (!parse_num(a[i], -1000000, 1000000, &mv))
                return "ERR bad reading " + a[i];
            v.push_back((int)mv);
        }
        adc_script((Enum_QADC)ch, v);
        return "OK";
    }
    bool on;
    if (a[1] == "fail" && a.size() == 4 && parse_onoff(a[3], &on)) {
        adc_fail((Enum_QADC)ch, on);
        return "OK";
    }
    return "ERR unknown adc command";
}

std::string cmd_i2c(const std::vector<std::string> &a)
{
    long addr = -1;
    // Handled ahead of the common check because its address is optional; without one, -1 is passed
    // on.
    if (a.size() >= 2 && a[1] == "writes") {
        if (a.size() > 2 && !parse_num(a[2], 0, 0x7f, &addr))
            return "ERR bad address";
        std::ostringstream o;
        o << "OK";
        for (const I2cWrite &w : i2c_write_log((int)addr)) {
            o << ' ' << hex2(w.addr) << ':' << hex2(w.reg) << '=' << hex2(w.value);
            // A negative which means the write belongs to no particular charger of a pair, and the
            // suffix is left out.
            if (w.which >= 0)
                o << '/' << (w.which ? 'b' : 'a');
        }
        return o.str();
    }
    if (a.size() < 3 || !parse_num(a[2], 0, 0x7f, &addr))
        return "ERR usage: i2c attach|detach|nack|late|get|set|write|writes ADDR ...";
    uint8_t ad = (uint8_t)addr;
    if (a[1] == "attach" && a.size() == 4) {
        static const char *const kinds[] = {"exp24", "exp16", "pair", "charger"};
        // The position in kinds is cast to DeviceKind, so the names must stay in the order of that
        // enum.
        for (int k = 0; k < 4; k++)
            if (a[3] == kinds[k]) {
                i2c_attach(ad, (DeviceKind)k);
                return "OK";
            }
        return "ERR kind is exp24, exp16, pair or charger";
    }
    if (a[1] == "detach") {
        i2c_detach(ad);
        return "OK";
    }
    // Attach and detach are dealt with above, as they must work without a device; the commands
    // from here on need one at the address.
    if (!i2c_present(ad))
        return "ERR no device at " + hex2(ad);
    bool on;
    long n, reg, val;
    int which;
    if (a[1] == "nack" && a.size() == 4 && parse_onoff(a[3], &on)) {
        i2c_nack(ad, on);
        return "OK";
    }
    if (a[1] == "late" && a.size() == 4 && parse_num(a[3], 0, 1000000, &n)) {
        i2c_late(ad, (unsigned)n);
        return "OK";
    }
    // A bad argument makes the condition false and falls through to the general error at the end,
    // so nothing is changed by a half-valid command.
    if (a[1] == "get" && a.size() >= 4 && parse_num(a[3], 0, 255, &reg) && parse_which(a, 4, &which))
        return "OK " + hex2(i2c_reg(ad, (uint8_t)reg, which));
    if (a[1] == "set" && a.size() >= 5 && parse_num(a[3], 0, 255, &reg) && parse_num(a[4], 0, 255, &val) &&
        parse_which(a, 5, &which)) {
        i2c_set_reg(ad, (uint8_t)reg, (uint8_t)val, which);
        return "OK";
    }
    // Unlike set, which places the value with i2c_set_reg and reports OK, write goes through
    // i2c_bus_write and can report that no answer came.
    if (a[1] == "write" && a.size() == 5 && parse_num(a[3], 0, 255, &reg) && parse_num(a[4], 0, 255, &val))
        return i2c_bus_write(ad, (uint8_t)reg, (uint8_t)val) ? "OK" : "ERR no answer";
    return "ERR bad i2c command";
}

std::string cmd_exp(const std::vector<std::string> &a)
{
    long addr, pin;
    int lv;
    if (a.size() < 4 || !parse_num(a[2], 0, 0x7f, &addr) || !parse_num(a[3], 0, 47, &pin))
        return "ERR usage: exp input ADDR PIN 0|1 | exp pin ADDR PIN | exp log ADDR PIN";
    // Checked once for all three subcommands, so those below can rely on the pin existing.
    if (expander_pin((uint8_t)addr, (unsigned)pin) < 0)
        return "ERR no such expander pin";
    // parse_level also accepts "none", but an expander input needs 0 or 1, hence the test on lv.
    if (a[1] == "input" && a.size() == 5 && parse_level(a[4], &lv) && lv >= 0) {
        expander_set_input((uint8_t)addr, (unsigned)pin, lv);
        return "OK";
    }
    if (a[1] == "pin" && a.size() == 4)
        return "OK " + std::to_string(expander_pin((uint8_t)addr, (unsigned)pin)) +
               (expander_is_output((uint8_t)addr, (unsigned)pin) ? " out" : " in");
    if (a[1] == "log" && a.size() == 4) {
        std::ostringstream o;
        o << "OK";
        for (const ExpChange &c : expander_log((uint8_t)addr, (unsigned)pin))
            o << ' ' << c.t_us << ':' << c.level;
        return o.str();
    }
    return "ERR bad exp command";
}

std::string cmd_modem(const std::vector<std::string> &a)
{
    long n;
    // exec() has already split on white space, so the text must be a single word; a value with a
    // space makes more than four words and is refused.
    if (a.size() == 4 && a[1] == "text") {
        for (int i = 0; i < TXT_COUNT; i++)
            if (a[2] == k_text_names[i]) {
                modem_set_text((ModemText)i, a[3]);
                return "OK";
            }
        return "ERR text is imei, firmware, model, meid, esn or iccid";
    }
    if (a.size() == 3 && a[1] == "csq" && parse_num(a[2], -1000, 1000, &n)) {
        modem_set_csq((int)n);
        return "OK";
    }
    if (a.size() == 3 && a[1] == "sim" && parse_num(a[2], -1000, 1000, &n)) {
        modem_set_sim_state((int)n);
        return "OK";
    }
    if (a.size() == 4 && a[1] == "result" && parse_num(a[3], -1000000, 1000000, &n)) {
        modem_set_result(a[2], (int)n);
        return "OK";
    }
    if (a.size() == 3 && a[1] == "calls")
        return "OK " + std::to_string(modem_calls(a[2]));
    if (a.size() == 2 && a[1] == "airplane") {
        int m = modem_airplane_mode();
        return m == E_QL_MCM_DM_AIRPLANE_MODE_ON ? "OK on" : m == E_QL_MCM_DM_AIRPLANE_MODE_OFF ? "OK off" : "OK unknown";
    }
    ql_apn_info_s apn;
    if (a.size() == 3 && a[1] == "apn" && parse_num(a[2], 0, 255, &n)) {
        if (!modem_apn((unsigned char)n, &apn))
            return "ERR no such profile";
        return std::string("OK ") + apn.apn_name + " " + apn.username;
    }
    return "ERR bad modem command";
}

std::string cmd_datacall(const std::vector<std::string> &a)
{
    bool on;
    long n = 0;
    if (a.size() == 3 && a[1] == "outcome" && (a[2] == "connected" || a[2] == "disconnected")) {
        datacall_set_outcome(a[2] == "connected" ? QL_DATA_CALL_CONNECTED : QL_DATA_CALL_DISCONNECTED);
        return "OK";
    }
    if (a.size() == 3 && a[1] == "callback" && parse_onoff(a[2], &on)) {
        datacall_set_callback(on);
        return "OK";
    }
    if (a.size() == 2 && a[1] == "state")
        return datacall_state() == QL_DATA_CALL_CONNECTED ? "OK connected" : "OK disconnected";
    // Without a reason code, n keeps its 0 and that is what the drop reports.
    if (a.size() >= 2 && a[1] == "drop" && (a.size() == 2 || parse_num(a[2], -1000000, 1000000, &n))) {
        datacall_drop((int)n);
        return "OK";
    }
    return "ERR bad datacall command";
}

}  // namespace

// Runs on the caller's thread and holds no lock of its own, as the functions behind the commands
// lock the state themselves. An empty or blank line still gets a reply, so a peer can count one
// answer per line.
std::string exec(const std::string &line)
{
    std::vector<std::string> a;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        a.push_back(w);
    if (a.empty())
        return "ERR empty command";
    if (a[0] == "ping")
        return "OK pong";
    // This stops the interrupt and data call threads but not the socket thread, so it can be sent
    // over the socket without the server joining itself.
    if (a[0] == "reset") {
        reset();
        return "OK";
    }
    if (a[0] == "gpio")
        return cmd_gpio(a);
    if (a[0] == "adc")
        return cmd_adc(a);
    if (a[0] == "i2c")
        return cmd_i2c(a);
    if (a[0] == "exp")
        return cmd_exp(a);
    if (a[0] == "modem")
        return cmd_modem(a);
    if (a[0] == "datacall")
        return cmd_datacall(a);
    if (a[0] == "leds") {
        long fam = 0;
        if (a.size() < 2 || !parse_num(a[1], 1, 4, &fam))
            return "ERR usage: leds FAMILY [q71] [q83] [panel]";
        bool q71 = false, q83 = false, panel = false;
        // The variant words may come in any order, and an unknown one fails the command before a
        // report is made.
        for (size_t i = 2; i < a.size(); i++) {
            if (a[i] == "q71")
                q71 = true;
            else if (a[i] == "q83")
                q83 = true;
            else if (a[i] == "panel")
                panel = true;
            else
                return "ERR unknown variant " + a[i];
        }
        return leds_report((int)fam, q71, q83, panel);
    }
    if (a[0] == "uevent") {
        // The message is the rest of the line after one space, with escapes.
        size_t at = line.find("uevent") + 6;
        // Cut from the raw line because splitting into words would lose repeated spaces. For
        // "uevent add", at is 6 and the text starts at 7; a bare "uevent" gives an empty text and
        // an error.
        std::string raw = at < line.size() ? line.substr(at + 1) : std::string(), msg;
        if (!unescape(raw, &msg) || msg.empty())
            return "ERR bad uevent text";
        // The length goes along with the data, since \0 escapes may put NUL bytes inside the
        // message.
        return "OK " + std::to_string(uevent_feed(msg.data(), msg.size()));
    }
    return "ERR unknown command " + a[0];
}

// ---- Socket server ------------------------------------------------------------

namespace {

// Owns the listening socket, both ends of the wake pipe and the thread; ctl_stop() releases them.
struct Server {
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
};
// Guards g_srv, which is null while no server runs.
std::mutex g_srv_mu;
Server *g_srv = nullptr;

const size_t k_max_line = 4096;

// Runs until the wake pipe shows an event or poll fails. It closes the client sockets it accepted,
// but leaves listen_fd and wake_fd to ctl_stop().
void serve(int listen_fd, int wake_fd)
{
    struct Client {
        int fd;
        std::string buf;
    };
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each round in a fixed order: wake pipe at 0, listening socket at 1, and client k
        // at k + 2.
        std::vector<struct pollfd> pfd;
        pfd.push_back({wake_fd, POLLIN, 0});
        pfd.push_back({listen_fd, POLLIN, 0});
        for (const Client &c : clients)
            pfd.push_back({c.fd, POLLIN, 0});
        if (poll(pfd.data(), pfd.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pfd[0].revents)
            break;
        if (pfd[1].revents & POLLIN) {
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                clients.push_back({c, std::string()});
        }
        // Bounded by pfd, not clients: a client accepted just above has no poll entry until the
        // next round.
        for (size_t i = 2; i < pfd.size(); i++) {
            if (!pfd[i].revents)
                continue;
            Client &c = clients[i - 2];
            char b[1024];
            ssize_t n = read(c.fd, b, sizeof b);
            bool drop = n <= 0;
            if (n > 0)
                c.buf.append(b, (size_t)n);
            size_t nl;
            // One read may bring several lines or part of one. Complete lines are answered in
            // order, and the rest stays in buf for the next read.
            while (!drop && (nl = c.buf.find('\n')) != std::string::npos) {
                std::string line = c.buf.substr(0, nl);
                c.buf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::string reply = exec(line) + "\n";
                // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could
                // end the whole process.
                if (send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    drop = true;
            }
            // Measured after the complete lines are taken out, so it limits an unfinished line and
            // not the total a client sends at once.
            if (!drop && c.buf.size() > k_max_line) {
                static const char msg[] = "ERR line too long\n";
                send(c.fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
                drop = true;
            }
            if (drop) {
                close(c.fd);
                // Only marked here, because erasing now would shift the clients and break the i -
                // 2 mapping for the rest of this round.
                c.fd = -1;
            }
        }
        // Going backwards, an erase moves only entries that were already looked at.
        for (size_t i = clients.size(); i-- > 0;)
            if (clients[i].fd < 0)
                clients.erase(clients.begin() + (long)i);
    }
    for (const Client &c : clients)
        close(c.fd);
}

}  // namespace

// Returns 0 once the server thread is running and -1 on failure or when a server already exists.
// Each failure path closes what was opened before it, and g_srv is set only at the end.
int ctl_start(const std::string &path)
{
    std::lock_guard<std::mutex> g(g_srv_mu);
    if (g_srv)
        return -1;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // The >= keeps one byte free, so the zeroed structure still ends the path with a NUL.
    if (path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "sim: control socket path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // bind fails on a path that already exists, so the name has to be removed first.
    unlink(path.c_str());  // a socket left by an earlier run of this sandbox
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 8) != 0) {
        fprintf(stderr, "sim: control socket %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    Server *s = new Server;
    s->listen_fd = fd;
    // The pipe must exist before the thread starts, as serve() is given its read end.
    if (pipe2(s->wake, O_CLOEXEC) != 0) {
        close(fd);
        delete s;
        return -1;
    }
    s->thread = std::thread(serve, fd, s->wake[0]);
    g_srv = s;
    return 0;
}

// Does nothing when no server runs. It must not be called from the server thread, which would then
// join itself.
void ctl_stop()
{
    Server *s;
    {
        // Taking the pointer and clearing it under one lock lets only one caller shut a given
        // server down.
        std::lock_guard<std::mutex> g(g_srv_mu);
        s = g_srv;
        g_srv = nullptr;
    }
    if (!s)
        return;
    // One byte makes the read end readable, which ends the poll without a timeout.
    if (write(s->wake[1], "x", 1) < 0) {
    }
    // The join comes before the closes, so serve() does not poll descriptors that are already
    // closed.
    s->thread.join();
    close(s->listen_fd);
    close(s->wake[0]);
    close(s->wake[1]);
    delete s;
}

}  // namespace plat_sim
