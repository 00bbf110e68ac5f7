// The simulated cloud service. Frames are checked whole (sync, header length,
// protocol version, source, message and data type, CRC) before a body is read.
#include "cloudpeer.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// Works bit by bit without a table: a byte is XORed into the low end and shifted out through eight
// steps, least significant bit first. With a start value of 0, leading zero bytes leave the
// register at 0, and empty input gives 0.
uint32_t cloudpeer_crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Builds a 28-byte header, the body as given and four CRC bytes. The length field has 16 bits, so
// a body must not exceed 65535 bytes for the field to match it. Example: id 21 with a 10-byte body
// gives f[4] = 0, f[5] = 21, f[9] = 0, f[10] = 10 and a frame of 42 bytes.
std::vector<uint8_t> cloudpeer_frame(uint16_t id, const std::string &body)
{
    std::vector<uint8_t> f(28, 0);
    f[0] = 0xCC;
    f[1] = 0x66;
    f[2] = 0x12;
    f[3] = 28;
    f[4] = (uint8_t)(id >> 8);
    f[5] = (uint8_t)id;
    // Source: the cloud (0). Message type: commands and accounts are orders (1),
    // everything else a response (3).
    bool order = id == 19 || id == 21 || id == 22 || id == 23 || id == 26 || id == 27;
    f[8] = order ? 1 : 3;
    f[9] = (uint8_t)(body.size() >> 8);
    f[10] = (uint8_t)body.size();
    f[11] = 2;
    uint64_t ms = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    // Most significant byte first: i = 0 takes bits 56 to 63, i = 7 the lowest eight, filling
    // bytes 12 to 19.
    for (int i = 0; i < 8; i++)
        f[12 + i] = (uint8_t)(ms >> (56 - 8 * i));
    f[26] = 0;
    f[27] = 101;
    f.insert(f.end(), body.begin(), body.end());
    // The CRC covers header and body, so it has to be taken after the last header byte is set and
    // before its own bytes are appended. It goes out high byte first, the order in which on_frame
    // reads it back.
    uint32_t crc = cloudpeer_crc32(f.data(), f.size());
    for (int s = 24; s >= 0; s -= 8)
        f.push_back((uint8_t)(crc >> s));
    return f;
}

// Gives the digest as 32 lower-case hexadecimal digits; the case matters because the result is
// hashed again and compared as text.
static std::string md5_hex(const std::string &s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), NULL);
    static const char *hx = "0123456789abcdef";
    std::string o;
    for (unsigned int i = 0; i < n; i++) {
        o.push_back(hx[d[i] >> 4]);
        o.push_back(hx[d[i] & 15]);
    }
    return o;
}

// The second hash runs over the hexadecimal text of the first, not over its 16 raw bytes. The code
// is the first 18 of the resulting 32 digits.
std::string cloudpeer_login_code(const std::string &constant)
{
    return md5_hex(md5_hex(constant)).substr(0, 18);
}

// Strict decoder: it refuses a length that is not a multiple of 4, characters outside the alphabet
// (line breaks too), and padding anywhere but at the end. Empty input decodes to an empty string
// and counts as valid. On failure out may hold a partial result.
static bool b64_decode(const std::string &in, std::string &out)
{
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (in.size() % 4 != 0)
        return false;
    uint32_t acc = 0;
    int bits = 0;
    size_t pad = 0;
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '=') {
            // Padding may stand only in the last two places: in a text of 8 characters, '=' is
            // taken at index 6 or 7.
            if (i + 2 < in.size())
                return false;
            pad++;
            continue;
        }
        // A data character after padding, as in "ab=c", makes the text invalid.
        if (pad)
            return false;
        size_t v = abc.find(c);
        if (v == std::string::npos)
            return false;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        // Six bits come in per character and eight go out per byte. For "TWFu", T (19) and W (22)
        // give 12 bits, 1238; shifted right by 4 that is 77, 'M', and 4 bits wait for the next
        // character.
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// Returns the port really bound, which getsockname supplies when port is 0. The configuration is
// copied before the thread starts, because serve and its callees read it without a lock. A failure
// after the socket exists closes it again and leaves lfd at -1.
int CloudPeer::start(const CloudPeerConfig &c, uint16_t port)
{
    cfg = c;
    lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0)
        return -1;
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(sa);
    if (bind(lfd, (struct sockaddr *)&sa, sizeof(sa)) != 0 || listen(lfd, 4) != 0 ||
        getsockname(lfd, (struct sockaddr *)&sa, &l) != 0) {
        close(lfd);
        lfd = -1;
        return -1;
    }
    // Cleared before the thread is created, or a start after a stop would end the new thread at
    // once.
    quit = false;
    th = std::thread([this] { serve(); });
    return ntohs(sa.sin_port);
}

// May be called repeatedly, as the destructor does after an explicit stop: the second call finds
// no thread to join and both descriptors at -1.
void CloudPeer::stop()
{
    quit = true;
    // The join comes before the closes, so the serving thread cannot poll or read a descriptor
    // that is already closed. It also comes before the lock, which that thread needs to finish its
    // pass.
    if (th.joinable())
        th.join();
    std::lock_guard<std::mutex> g(mu);
    if (cfd >= 0)
        close(cfd);
    if (lfd >= 0)
        close(lfd);
    cfd = lfd = -1;
}

void CloudPeer::drop_client()
{
    // The serving thread owns the connection's reads: it closes it.
    drop_req = true;
    // The wait is bounded at 400 times 5 ms, about 2 s. serve clears the flag after it has closed
    // the descriptor and under the same lock, so a cleared flag means the connection is gone.
    for (int i = 0; i < 400 && drop_req; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool CloudPeer::connected()
{
    std::lock_guard<std::mutex> g(mu);
    return cfd >= 0;
}

// Hands out a copy made under the lock, so the caller can walk it while the serving thread goes on
// adding messages.
std::vector<CloudPeerMsg> CloudPeer::received()
{
    std::lock_guard<std::mutex> g(mu);
    return got;
}

std::vector<std::string> CloudPeer::refused()
{
    std::lock_guard<std::mutex> g(mu);
    return bad;
}

void CloudPeer::clear()
{
    std::lock_guard<std::mutex> g(mu);
    got.clear();
    bad.clear();
}

// Tests pred before each sleep and once more at the end, so ms = 0 still gives one test. Time
// spent inside pred is not counted.
bool CloudPeer::wait_for(const std::function<bool()> &pred, int ms)
{
    for (int t = 0; t < ms; t += 5) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Holds the lock for the entire transfer: frames sent from different threads cannot mix, and serve
// cannot close the descriptor halfway. Returns false without a connection or when a send fails,
// possibly after part of the bytes went out.
bool CloudPeer::send_bytes(const std::vector<uint8_t> &f)
{
    std::lock_guard<std::mutex> g(mu);
    if (cfd < 0)
        return false;
    size_t off = 0;
    while (off < f.size()) {
        // A send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the other side into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = send(cfd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

bool CloudPeer::send_frame(uint16_t id, const std::string &json)
{
    if (!send_bytes(cloudpeer_frame(id, json)))
        return false;
    if (log)
        log("sent " + std::to_string(id) + " " + json);
    return true;
}

void CloudPeer::refuse(const std::string &why)
{
    {
        // The lock ends with this block, before log is called. The mutex is not recursive, so a
        // log function that calls refused() would otherwise block itself.
        std::lock_guard<std::mutex> g(mu);
        bad.push_back(why);
    }
    if (log)
        log("refused: " + why);
}

void CloudPeer::reply_f0(uint16_t id, int f0)
{
    // With answer switched off, requests are still checked and recorded; just the reply is left
    // out.
    if (cfg.answer)
        send_frame(id, "{\"f0\":" + std::to_string(f0) + "}");
}

// Each pass first carries out a drop request, then waits up to 20 ms for a new connection or for
// data. That timeout also bounds how long a change of quit goes unnoticed on an idle line.
void CloudPeer::serve()
{
    while (!quit) {
        struct pollfd p[2];
        // A copy taken under the lock, so that poll can wait without holding it and senders are
        // not held up.
        int fd;
        {
            std::lock_guard<std::mutex> g(mu);
            if (drop_req) {
                if (cfd >= 0)
                    close(cfd);
                cfd = -1;
                rx.clear();
                drop_req = false;
            }
            fd = cfd;
        }
        p[0] = {lfd, POLLIN, 0};
        p[1] = {fd, POLLIN, 0};
        // Without a connection just the listening socket is polled, as the count of 1 leaves the
        // second entry out. A drop request made since the check above shortens the wait to 0.
        if (poll(p, fd >= 0 ? 2 : 1, drop_req ? 0 : 20) <= 0)
            continue;
        if (p[0].revents & POLLIN) {
            int n = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
            if (n >= 0) {
                std::lock_guard<std::mutex> g(mu);
                if (cfd >= 0)
                    close(cfd); // one receiver at a time: the newest connection wins
                cfd = n;
                // Half a frame from the old connection must not be joined to the first bytes of
                // the new one.
                rx.clear();
                n_conn++;
                // The poll results in p[1] belong to the connection just replaced, whose
                // descriptor may be closed by now; this skips reading it in this pass.
                fd = -1;
            }
        }
        if (fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                on_bytes(buf, (size_t)n);
            } else if (n == 0) {
                std::lock_guard<std::mutex> g(mu);
                if (cfd == fd) {
                    close(cfd);
                    cfd = -1;
                }
            }
        }
    }
}

// Collects bytes over several reads and takes out each whole frame as it becomes complete; an
// unfinished one stays in rx for the next call.
void CloudPeer::on_bytes(const uint8_t *p, size_t n)
{
    rx.insert(rx.end(), p, p + n);
    for (;;) {
        size_t s = 0;
        // Looks for the three sync bytes and stops with at most two bytes left over, since a sync
        // may be cut there. For "x y CC 66" it stops at s = 2: two bytes are reported and dropped,
        // CC 66 waits for more.
        while (s + 2 < rx.size() && !(rx[s] == 0xCC && rx[s + 1] == 0x66 && rx[s + 2] == 0x12))
            s++;
        if (s > 0) {
            refuse("bytes outside a frame: " + std::to_string(s));
            rx.erase(rx.begin(), rx.begin() + (long)s);
        }
        if (rx.size() < 28)
            return;
        // Body length plus 28 header bytes and 4 CRC bytes: a length field of 01 02 means 258 + 32
        // = 290 bytes.
        size_t len = ((size_t)rx[9] << 8 | rx[10]) + 32;
        if (rx[3] != 28) {
            refuse("header length " + std::to_string(rx[3]));
            // Just one byte is dropped, so the search resumes inside the rejected header and can
            // find a real sync there. What it skips is then reported as bytes outside a frame.
            rx.erase(rx.begin());
            continue;
        }
        if (rx.size() < len)
            return;
        std::vector<uint8_t> f(rx.begin(), rx.begin() + (long)len);
        rx.erase(rx.begin(), rx.begin() + (long)len);
        on_frame(f);
    }
}

// Checks run in a fixed order and the first failure ends the frame with one refusal. The CRC comes
// first because the other fields mean nothing when it fails; the id in that refusal text may
// itself be damaged.
void CloudPeer::on_frame(const std::vector<uint8_t> &f)
{
    size_t n = f.size() - 4;
    uint32_t crc = (uint32_t)f[n] << 24 | (uint32_t)f[n + 1] << 16 | (uint32_t)f[n + 2] << 8 | f[n + 3];
    uint16_t id = (uint16_t)(f[4] << 8 | f[5]);
    std::string tag = "message " + std::to_string(id) + ": ";
    if (crc != cloudpeer_crc32(f.data(), n))
        return refuse(tag + "CRC");
    if (f[26] != 0 || f[27] != 101)
        return refuse(tag + "protocol version");
    for (int i = 20; i < 26; i++)
        if (f[i])
            return refuse(tag + "reserved bytes");
    uint16_t source = (uint16_t)(f[6] << 8 | f[7]);
    // The type a message must carry: 1 for orders and 3 for responses, as in cloudpeer_frame, and
    // 2 for the login and the reports.
    int type;
    switch (id) {
    case 1: case 2: case 15: case 25: case 28: type = 2; break;
    case 19: case 21: case 22: case 26: case 27: type = 3; break;
    case 23: case 24: type = 1; break;
    default: return refuse(tag + "unknown message");
    }
    if (f[8] != type || f[11] != 2 || source != (id == 19 ? 0 : 1))
        return refuse(tag + "source, message or data type");
    std::string body((const char *)f.data() + 28, n - 28);
    // These two ids arrive in Base64. The decoded text replaces the body, so handle and the
    // records see plain JSON in either case.
    if (id == 23 || id == 24) {
        std::string dec;
        if (!b64_decode(body, dec))
            return refuse(tag + "body is not Base64");
        body = dec;
    }
    handle(id, body);
}

// Checks that the object has every key with the given JSON type.
static bool has_keys(json_object *o, const std::vector<std::pair<const char *, json_type>> &keys, std::string &why)
{
    for (auto &k : keys) {
        json_object *v = NULL;
        if (!json_object_object_get_ex(o, k.first, &v)) {
            why = std::string("missing ") + k.first;
            return false;
        }
        json_type t = json_object_get_type(v);
        // A whole number such as 5 parses as an integer even where a fraction is allowed, so an
        // integer passes for a double; the reverse does not.
        if (t != k.second && !(k.second == json_type_double && t == json_type_int)) {
            why = std::string("wrong type of ") + k.first;
            return false;
        }
    }
    return true;
}

// A number comes back as its JSON text, which lets "f18" be compared with "10002". Callers run
// has_keys first, so the key is present with its expected type.
static std::string str_of(json_object *o, const char *k)
{
    json_object *v = NULL;
    return json_object_object_get_ex(o, k, &v) ? json_object_get_string(v) : "";
}

// Parses the body, records it, checks the fields by message id and replies. A message that parses
// but fails the field checks therefore appears in both received() and refused().
void CloudPeer::handle(uint16_t id, const std::string &json)
{
    std::string tag = "message " + std::to_string(id) + ": ";
    json_tokener *tok = json_tokener_new();
    json_object *o = json_tokener_parse_ex(tok, json.c_str(), (int)json.size());
    // Text after the object, as in {"a":1}x, leaves the offset short of the end and is refused.
    // The offset lives in the tokener and must be read before that is freed.
    bool whole = o != NULL && tok->char_offset == (int)json.size();
    json_tokener_free(tok);
    if (!whole || !json_object_is_type(o, json_type_object)) {
        json_object_put(o);
        return refuse(tag + "body is not one JSON object");
    }
    {
        std::lock_guard<std::mutex> g(mu);
        got.push_back({id, json});
    }
    if (log)
        log("received " + std::to_string(id) + " " + json);
    const json_type S = json_type_string, I = json_type_int, D = json_type_double;
    std::string why;
    switch (id) {
    case 1:
        if (!has_keys(o, {{"f1", S}, {"f2", S}, {"f18", I}}, why)) {
            // Missing or mistyped fields are refused without a reply; a wrong serial number, code
            // or "f18" value gets "f0" 1.
            refuse(tag + why);
        } else if ((!cfg.sn9.empty() && str_of(o, "f1") != cfg.sn9) ||
                   str_of(o, "f2") != cloudpeer_login_code(cfg.login_constant) || str_of(o, "f18") != "10002") {
            refuse(tag + "login refused");
            reply_f0(1, 1);
        } else {
            reply_f0(1, 0);
        }
        break;
    case 2:
        if (!has_keys(o, {{"f3", S}, {"f18", I}, {"f39", S}, {"f40", S}, {"f41", S}, {"f62", S}, {"f47", I}}, why)) {
            refuse(tag + why);
        } else if (str_of(o, "f39") != cfg.version_token) {
            refuse(tag + "version token");
            reply_f0(2, 1);
        } else {
            reply_f0(2, 0);
        }
        break;
    case 23:
        if (!has_keys(o, {{"f3", S}, {"f18", I}, {"f4", D}, {"f5", D}, {"f6", D}}, why)) {
            refuse(tag + why);
        } else if (cfg.answer) {
            if (cfg.account_result != 0) {
                send_frame(23, "{\"f0\":" + std::to_string(cfg.account_result) + "}");
            } else {
                // Adding a to r hands over its ownership, so the single put on r releases both.
                // The text made from r belongs to r too, so the put has to follow send_frame.
                json_object *r = json_object_new_object(), *a = json_object_new_object();
                json_object_object_add(a, "f64", json_object_new_string(cfg.caster_host.c_str()));
                json_object_object_add(a, "f65", json_object_new_int(cfg.caster_port));
                json_object_object_add(a, "f66", json_object_new_string(cfg.mountpoint.c_str()));
                json_object_object_add(a, "f67", json_object_new_string(cfg.user.c_str()));
                json_object_object_add(a, "f68", json_object_new_string(cfg.password.c_str()));
                json_object_object_add(r, "f0", json_object_new_int(0));
                json_object_object_add(r, "f26", a);
                send_frame(23, json_object_to_json_string_ext(r, JSON_C_TO_STRING_PLAIN));
                json_object_put(r);
            }
        }
        break;
    case 15:
        if (!has_keys(o, {{"f18", I}, {"f3", S}, {"f4", D}, {"f5", D}, {"f6", D}, {"f70", D}, {"f71", D},
                          {"f72", D}, {"f7", S}, {"f29", I}, {"f33", I}, {"f10", I}, {"f42", I}, {"f38", I},
                          {"f16", I}, {"f13", I}},
                      why))
            refuse(tag + why);
        else
            reply_f0(15, 0);
        break;
    case 24:
        if (!has_keys(o, {{"f67", S}, {"f64", S}}, why))
            refuse(tag + why);
        else
            reply_f0(24, 0);
        break;
    case 25:
        if (!has_keys(o, {{"f3", S}, {"f69", S}, {"f70", D}, {"f71", D}, {"f72", D}, {"f73", D}, {"f74", D},
                          {"f75", D}, {"f81", I}},
                      why))
            refuse(tag + why);
        else
            reply_f0(25, 0);
        break;
    case 28:
        // This message gets no reply, even when it is well formed.
        if (!has_keys(o, {{"f3", S}, {"f83", I}}, why))
            refuse(tag + why);
        break;
    default: // 19, 21, 22, 26, 27: the receiver's answers to commands
        if (!has_keys(o, {{"f0", I}}, why))
            refuse(tag + why);
        break;
    }
    // The cases leave by break, not return, so that the parsed object is released here on each
    // path through the switch.
    json_object_put(o);
}
