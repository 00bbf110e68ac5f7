/*
 * Serves TCP connections on the loopback address with a single thread, which accepts them, reads
 * each request header and passes what a source sends to the clients of the same mount. A
 * connection begins as REQUEST; on_request answers it and makes it CLIENT or SOURCE, or marks its
 * head so that the loop closes it. Other threads feed data and read the records through methods
 * that lock mu_, which the loop gives up while it polls. Call start first; stop joins the thread
 * before it closes the descriptors.
 */
#include "caster.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <linux/filter.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ntripsim {

// Collects six bits per character in acc and emits a byte once eight or more are waiting. For
// "TQ==", T is 19 and Q is 16, so acc becomes 19 * 64 + 16 = 1232 with 12 bits held; shifted right
// by 4 that is 77, the letter M, and the first "=" ends the work.
std::string base64_decode(const std::string &s)
{
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : s) {
        if (ch == '=')
            break;
        size_t v = abc.find(ch);
        // A character outside the alphabet, a space included, spoils the whole text. The result
        // holds no colon, so it cannot equal the "user:password" that on_request compares it with.
        if (v == std::string::npos)
            return "\x01invalid";
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)(acc >> bits & 0xFF));
        }
    }
    return out;
}

// The options are copied, so later changes to o have no effect. No socket exists until start().
Caster::Caster(const Options &o) : opt_(o) {}

Caster::~Caster()
{
    stop();
}

// On failure lfd_ is -1 and run_ stays false, so a later stop() does nothing.
bool Caster::start()
{
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd_ < 0)
        return false;
    int one = 1;
    // Lets a restarted caster bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Set before the connections exist, so that their window stays small.
    if (opt_.receive_buffer > 0)
        setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &opt_.receive_buffer, sizeof(opt_.receive_buffer));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(opt_.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd_, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(lfd_, 16) != 0) {
        close(lfd_);
        lfd_ = -1;
        return false;
    }
    // Must be set before the thread starts: loop() tests it first and would return at once.
    run_ = true;
    th_ = std::thread([this] { loop(); });
    return true;
}

void Caster::stop()
{
    // The exchange lets one call do the work, so the destructor may follow an explicit stop().
    if (!run_.exchange(false))
        return;
    // Join before taking mu_: the loop needs that lock to finish its pass, and holding it here
    // would deadlock. Once joined, no poll or recv still uses the descriptors closed below.
    th_.join();
    std::lock_guard<std::mutex> g(mu_);
    for (Conn &c : conns_)
        close(c.fd);
    conns_.clear();
    close(lfd_);
    lfd_ = -1;
}

// Repeats send until all n bytes are taken, since one call may accept fewer. On a broken
// connection it drops the rest silently; the loop finds out from poll and recv and removes the
// entry. Callers hold mu_.
void Caster::send_all(int fd, const uint8_t *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        ssize_t w = send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += (size_t)w;
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
        } else {
            return;
        }
    }
}

// Frames the bytes as one HTTP chunk if the reply was chunked, else sends them as they are. With n
// = 26 the size line is "1A", or "1a;ext=1" with the extension, so clients meet both letter cases.
// In chunked mode n should be above zero, because a zero-size chunk ends the body.
void Caster::send_data(Conn &c, const uint8_t *p, size_t n)
{
    if (opt_.reply != Options::HTTP_CHUNKED) {
        send_all(c.fd, p, n);
        return;
    }
    char line[64];
    int l = snprintf(line, sizeof(line), opt_.chunk_extension ? "%zx;ext=1\r\n" : "%zX\r\n", n);
    std::string chunk(line, (size_t)l);
    chunk.append((const char *)p, n);
    chunk += "\r\n";
    send_all(c.fd, (const uint8_t *)chunk.data(), chunk.size());
}

// Finds a header by name without regard to case and returns its value without leading spaces. The
// search begins after the first line break, so the request line is never taken for a header. The
// caller's head ends with a blank line, so a value always has a line break behind it. *found tells
// an empty value from a missing header.
static std::string header_value(const std::string &head, const std::string &name, bool *found)
{
    size_t pos = 0;
    *found = false;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        // The colon test keeps a name from matching a longer one that begins with it.
        if (strncasecmp(head.c_str() + pos, name.c_str(), name.size()) == 0 && head[pos + name.size()] == ':') {
            size_t v = pos + name.size() + 1;
            while (v < head.size() && head[v] == ' ')
                v++;
            *found = true;
            return head.substr(v, head.find("\r\n", v) - v);
        }
    }
    return "";
}

void Caster::on_request(Conn &c)
{
    // Recorded before any check, so refused requests appear in requests() too.
    requests_.push_back(c.head);
    std::string first = c.head.substr(0, c.head.find("\r\n"));
    // Header names a caster of this protocol knows.
    static const char *known[] = {"Host",          "User-Agent", "Connection", "Authorization", "Ntrip-Version",
                                  "Source-Agent",  "Accept",     "Ntrip-GGA",  "STR",           "Source-Agent"};
    size_t pos = c.head.find("\r\n");
    // Walks from one line break to the next. The blank line at the end gives an empty h and then
    // stops the loop. An unknown header is only noted; the request is still answered.
    while (pos != std::string::npos && pos + 2 < c.head.size()) {
        size_t e = c.head.find("\r\n", pos + 2);
        std::string h = c.head.substr(pos + 2, e - pos - 2);
        if (!h.empty()) {
            std::string name = h.substr(0, h.find(':'));
            bool ok = false;
            for (const char *k : known)
                ok = ok || strcasecmp(k, name.c_str()) == 0;
            if (!ok)
                refused_.push_back("header: " + h);
        }
        pos = e;
    }

    char verb[16] = {0}, a[256] = {0}, b[256] = {0};
    // The widths leave room for the terminating zero in each array. n tells how many words the
    // request line had, up to three.
    int n = sscanf(first.c_str(), "%15s %255s %255s", verb, a, b);
    if (n >= 2 && strcmp(verb, "SOURCE") == 0) {
        // "SOURCE password /MOUNT": the password field may be empty.
        std::string pw, mnt;
        // sscanf skips runs of spaces, so "SOURCE  /MNT" yields two words and the mount lands in
        // a; "SOURCE pw /MNT" yields three.
        if (n == 3) {
            pw = a;
            mnt = b;
        } else {
            mnt = a;
        }
        if (!mnt.empty() && mnt[0] == '/')
            mnt.erase(0, 1);
        // The kind stays REQUEST, so the connection remains open but sources() does not count it.
        if (opt_.source_silent)
            return;
        if (pw != opt_.source_password) {
            const char r[] = "ERROR - Bad Password\r\n";
            send_all(c.fd, (const uint8_t *)r, sizeof(r) - 1);
            refused_.push_back("source password");
            c.kind = Conn::REQUEST;
            // This marker tells the loop to close the connection. A real head cannot equal it,
            // since that ends with a blank line. Closing here instead would erase the entry that c
            // refers to.
            c.head = "\x01closed";
            return;
        }
        const char r[] = "ICY 200 OK\r\n";
        send_all(c.fd, (const uint8_t *)r, sizeof(r) - 1);
        c.kind = Conn::SOURCE;
        c.mount = mnt;
        return;
    }
    if (n == 3 && strcmp(verb, "GET") == 0 && a[0] == '/' && strncmp(b, "HTTP/1.", 7) == 0) {
        std::string mnt = a + 1;
        bool is_mount = false;
        for (const std::string &m : opt_.mounts)
            is_mount = is_mount || m == mnt;
        // An unlisted mount gets the source table and is noted as refused; plain "GET /" gets the
        // same table without a note.
        if (!is_mount) {
            if (!mnt.empty())
                refused_.push_back("mount: " + mnt);
            std::string table;
            for (const std::string &m : opt_.mounts)
                table += "STR;" + m + ";" + m + ";RTCM 3.2;1004(1),1005(10);2;GPS+GLO;SIM;XXX;0.00;0.00;0;0;sim;none;B;N;9600;\r\n";
            table += "ENDSOURCETABLE\r\n";
            std::string r = "SOURCETABLE 200 OK\r\nServer: NTRIP loopback caster\r\nContent-Type: text/plain\r\n"
                            "Content-Length: " + std::to_string(table.size()) + "\r\n\r\n" + table;
            send_all(c.fd, (const uint8_t *)r.data(), r.size());
            c.head = "\x01closed";
            return;
        }
        if (!opt_.user.empty() || !opt_.password.empty()) {
            bool found = false;
            std::string auth = header_value(c.head, "Authorization", &found);
            std::string want = opt_.user + ":" + opt_.password;
            // The order matters: substr(6) is reached only when the value begins with the six
            // characters of "Basic ", so it cannot throw.
            if (!found || auth.compare(0, 6, "Basic ") != 0 || base64_decode(auth.substr(6)) != want) {
                std::string r = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" + mnt +
                                "\"\r\nContent-Length: 0\r\n\r\n";
                send_all(c.fd, (const uint8_t *)r.data(), r.size());
                refused_.push_back("client account");
                c.head = "\x01closed";
                return;
            }
        }
        std::string r;
        if (opt_.reply == Options::NTRIP1) {
            r = "ICY 200 OK\r\n";
        } else {
            r = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP loopback caster\r\n";
            if (!opt_.no_content_type)
                r += "Content-Type: gnss/data\r\n";
            if (opt_.reply == Options::HTTP_CHUNKED)
                r += "Transfer-Encoding: chunked\r\n";
            r += "Connection: close\r\n\r\n";
        }
        c.kind = Conn::CLIENT;
        c.mount = mnt;
        if (opt_.split_header) {
            // The last piece takes the remainder of the division. "ICY 200 OK" with its line break
            // is 12 bytes, so the pieces are 0-4, 4-8 and 8-12.
            size_t third = r.size() / 3;
            for (int k = 0; k < 3; k++) {
                size_t from = third * (size_t)k, to = k == 2 ? r.size() : third * (size_t)(k + 1);
                send_all(c.fd, (const uint8_t *)r.data() + from, to - from);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (!opt_.with_header.empty()) {
            // Header and data are joined into one buffer so that a client can receive both in a
            // single read. split_header wins if both options are set.
            Bytes one(r.begin(), r.end());
            if (opt_.reply == Options::HTTP_CHUNKED) {
                char line[32];
                int l = snprintf(line, sizeof(line), "%zx\r\n", opt_.with_header.size());
                one.insert(one.end(), line, line + l);
                one.insert(one.end(), opt_.with_header.begin(), opt_.with_header.end());
                one.push_back('\r');
                one.push_back('\n');
            } else {
                one.insert(one.end(), opt_.with_header.begin(), opt_.with_header.end());
            }
            if (opt_.bad_chunk_after_with_header && opt_.reply == Options::HTTP_CHUNKED) {
                const char bad[] = "zz\r\n";
                one.insert(one.end(), bad, bad + 4);
            }
            send_all(c.fd, one.data(), one.size());
            if (opt_.close_after_with_header)
                c.head = "\x01closed";
        } else {
            send_all(c.fd, (const uint8_t *)r.data(), r.size());
        }
        return;
    }
    // Reached by whatever is neither a SOURCE line nor a GET with a path and an HTTP/1.x version,
    // such as a POST.
    refused_.push_back("request: " + first);
    const char r[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    send_all(c.fd, (const uint8_t *)r, sizeof(r) - 1);
    c.head = "\x01closed";
}

// Outside quiet mode every source and client that comes or goes is logged on
// standard error with the wall-clock time, so that a test can tell when a
// mount point had both a source and a client.
void Caster::note(const Conn &c, const char *what)
{
    if (opt_.quiet || c.kind == Conn::REQUEST)
        return;
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // Splits milliseconds into seconds and a zero-padded rest: 12005 prints as 12.005.
    fprintf(stderr, "ntripcaster: %lld.%03lld %s %s %s\n", ms / 1000, ms % 1000,
            c.kind == Conn::SOURCE ? "source" : "client", c.mount.c_str(), what);
}

// Erasing shifts the later entries down, so references and indexes into conns_ are stale
// afterwards. Callers hold mu_.
void Caster::close_conn(size_t i)
{
    note(conns_[i], "gone");
    close(conns_[i].fd);
    conns_.erase(conns_.begin() + (long)i);
}

void Caster::loop()
{
    while (run_) {
        std::vector<struct pollfd> pf;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Closing is left to this thread, so no descriptor vanishes while poll is waiting on
            // it.
            if (drop_.exchange(false)) {
                while (!conns_.empty())
                    close_conn(0);
            }
            pf.push_back({lfd_, POLLIN, 0});
            for (Conn &c : conns_) {
                bool want = (c.kind != Conn::SOURCE || read_sources_) && !c.cut;
                // With no events asked for, poll still reports POLLHUP and POLLERR, so a
                // connection that is not being read can still be found broken.
                pf.push_back({c.fd, (short)(want ? POLLIN : 0), 0});
            }
        }
        // mu_ is free during the wait, so other threads can feed and query. The 20 ms limit bounds
        // how long a change of run_, drop_ or read_sources_ goes unseen on an idle caster.
        if (poll(pf.data(), pf.size(), 20) <= 0)
            continue;
        std::lock_guard<std::mutex> g(mu_);
        if (pf[0].revents & POLLIN) {
            // Accepting comes before the closes of this pass, so a new descriptor cannot reuse the
            // number of one still listed in pf.
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (opt_.receive_buffer > 0)
                    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &opt_.receive_buffer, sizeof(opt_.receive_buffer));
                conns_.push_back(Conn{fd, "", Conn::REQUEST, ""});
                accepted_++;
                accept_ms_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
            }
        }
        // Connections are matched by descriptor: the list may have grown.
        for (size_t k = 1; k < pf.size(); k++) {
            if (!(pf[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            size_t i = 0;
            while (i < conns_.size() && conns_[i].fd != pf[k].fd)
                i++;
            if (i == conns_.size())
                continue;
            Conn &c = conns_[i];
            uint8_t buf[4096];
            ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
            // Zero means the peer closed its side, a negative value an error; both end the
            // connection.
            if (n <= 0) {
                close_conn(i);
                continue;
            }
            if (c.kind == Conn::REQUEST) {
                c.head.append((const char *)buf, (size_t)n);
                size_t end = c.head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // Bounds the memory a client can use by never sending the blank line. A
                    // request that is complete is not measured.
                    if (c.head.size() > 8192) {
                        refused_.push_back("request without end");
                        close_conn(i);
                    }
                    continue;
                }
                // One read may carry the header and the first data behind it. The data is split
                // off so that head holds only the request, then goes to the record of whichever
                // kind on_request chose.
                std::string rest = c.head.substr(end + 4);
                c.head.resize(end + 4);
                on_request(c);
                if (c.head == "\x01closed") {
                    close_conn(i);
                    continue;
                }
                note(c, "connected");
                if (c.kind == Conn::CLIENT)
                    uploads_ += rest;
                else if (c.kind == Conn::SOURCE)
                    keep(c.mount, (const uint8_t *)rest.data(), rest.size());
            } else if (c.kind == Conn::CLIENT) {
                uploads_.append((const char *)buf, (size_t)n);
            } else {
                keep(c.mount, buf, (size_t)n);
                std::string mount = c.mount;
                for (Conn &o : conns_)
                    if (o.kind == Conn::CLIENT && o.mount == mount)
                        send_data(o, buf, (size_t)n);
            }
        }
    }
}

// Runs on the caller's thread; mu_ keeps these bytes from mixing with a chunk the loop is
// relaying.
void Caster::feed(const std::string &mount, const Bytes &b)
{
    std::lock_guard<std::mutex> g(mu_);
    for (Conn &c : conns_)
        if (c.kind == Conn::CLIENT && c.mount == mount)
            send_data(c, b.data(), b.size());
}

// Raises a flag for the loop and waits about a second at most. The loop lowers it before closing
// but under mu_, so a following clients() or sources() sees the emptied list.
void Caster::drop_all()
{
    drop_ = true;
    wait([this] { return !drop_.load(); }, 1000);
}

void Caster::set_source_reading(bool on)
{
    // Takes effect when the loop next builds its poll list; a poll already under way may still
    // lead to one more read.
    read_sources_ = on;
}

void Caster::cut_sources()
{
    // A socket filter that accepts nothing: the system drops each segment
    // before TCP sees it, so nothing is acknowledged.
    struct sock_filter drop = BPF_STMT(BPF_RET | BPF_K, 0);
    struct sock_fprog prog = {1, &drop};
    std::lock_guard<std::mutex> g(mu_);
    for (Conn &c : conns_) {
        if (c.kind != Conn::SOURCE)
            continue;
        // The kernel copies the filter, so the local program may go out of scope. A failure is
        // recorded in refused_, and the loop stops asking for input from the connection either
        // way.
        if (setsockopt(c.fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog)) != 0)
            refused_.push_back(std::string("cannot cut a source: ") + strerror(errno));
        c.cut = true;
    }
}

size_t Caster::source_unread()
{
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (Conn &c : conns_) {
        int q = 0;
        if (c.kind == Conn::SOURCE && ioctl(c.fd, FIONREAD, &q) == 0 && q > 0)
            n += (size_t)q;
    }
    return n;
}

std::vector<std::string> Caster::requests()
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::vector<std::string> Caster::refused()
{
    std::lock_guard<std::mutex> g(mu_);
    return refused_;
}

std::string Caster::client_uploads()
{
    std::lock_guard<std::mutex> g(mu_);
    return uploads_;
}

Bytes Caster::source_stream(const std::string &mount)
{
    std::lock_guard<std::mutex> g(mu_);
    // A mount without kept data gives an empty result, also when keep_streams is off;
    // source_bytes() still counts then.
    return streams_[mount];
}

int Caster::clients()
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (Conn &c : conns_)
        n += c.kind == Conn::CLIENT;
    return n;
}

int Caster::sources()
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (Conn &c : conns_)
        n += c.kind == Conn::SOURCE;
    return n;
}

int Caster::accepted()
{
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
}

} // namespace ntripsim

namespace ntripsim {
std::vector<int64_t> Caster::accept_times_ms()
{
    std::lock_guard<std::mutex> g(mu_);
    return accept_ms_;
}
} // namespace ntripsim

namespace ntripsim {
// Counts always, stores only with keep_streams, so a long run need not grow in memory with the
// stream. Callers hold mu_.
void Caster::keep(const std::string &mount, const uint8_t *p, size_t n)
{
    counts_[mount] += n;
    if (opt_.keep_streams) {
        Bytes &s = streams_[mount];
        s.insert(s.end(), p, p + n);
    }
}

size_t Caster::source_bytes(const std::string &mount)
{
    std::lock_guard<std::mutex> g(mu_);
    return counts_[mount];
}
} // namespace ntripsim
