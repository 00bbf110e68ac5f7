/*
 * Plays a Bluetooth module on the master side of a pseudo-terminal and sorts what the receiver
 * sends to the controller into typed items. A thread started by start() repeats pass(), which
 * applies reset edges, reads the port and routes the bytes either to a command parser or through
 * to_controller() into ControllerStream. The other direction, replies and controller_send(), goes
 * through to_receiver(). Both directions drop and count bytes while the port's rate differs from
 * baud_. The mutex m_ guards the items, raw bytes, commands and name that callers read or wait
 * for, and write_m_ keeps each write in one piece.
 */
#include <ctype.h>
#include "btmodule_sim.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "plat_sim.h"
#include "pty_rate.h"

namespace btsim {

static const char k_ok_text[] = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";
// The terminating zero is not sent on the line, so it is left out of the length.
static const size_t k_ok_len = sizeof(k_ok_text) - 1;
// No frame for the controller carries more data: the receiver's own board
// framer takes no frame longer than 10240 bytes in all.
static const size_t k_max_frame_data = 10240;

const char *kind_name(Item::Kind k)
{
    switch (k) {
    case Item::OK_TEXT: return "ok";
    case Item::RECEIVER_FRAME: return "frame";
    case Item::DOLLAR_FRAME: return "$$frame";
    case Item::UPDATE_FRAME: return "update frame";
    case Item::SENTENCE: return "sentence";
    case Item::PASS_THROUGH: return "pass";
    case Item::BAD_FRAME: return "bad";
    }
    return "?";
}

// Bitwise CRC-32 with the reflected polynomial, but starting at 0 and without a final inversion,
// so zlib's crc32() gives other values. Empty input gives 0.
uint32_t frame_crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The length field is one byte, so data may hold at most 255 bytes. The check byte is the XOR from
// the type letters to the end of the data, without the "$$". Three data bytes make a frame of 12.
std::vector<uint8_t> dollar_frame(const char type[2], uint8_t cmd, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f;
    f.reserve(data.size() + 9);
    for (uint8_t b : {(uint8_t)'$', (uint8_t)'$', (uint8_t)type[0], (uint8_t)type[1], cmd, (uint8_t)data.size()})
        f.push_back(b);
    for (uint8_t b : data)
        f.push_back(b);
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= f[i];
    f.push_back(x);
    f.push_back('\r');
    f.push_back('\n');
    return f;
}

/* ---------------- controller stream ---------------- */

void ControllerStream::emit(Item::Kind k, size_t n, uint16_t id)
{
    // feed() passes stray bytes on one at a time; joining them here turns a run of 20 into one
    // item instead of 20.
    if (k == Item::PASS_THROUGH && !items_.empty() && items_.back().kind == Item::PASS_THROUGH) {
        items_.back().bytes.insert(items_.back().bytes.end(), buf_.begin(), buf_.begin() + (long)n);
    } else {
        Item it{k, std::vector<uint8_t>(buf_.begin(), buf_.begin() + (long)n), id};
        items_.push_back(it);
    }
    // This invalidates pointers into buf_, so feed() must fetch its pointer and size again after
    // every emit().
    buf_.erase(buf_.begin(), buf_.begin() + (long)n);
}

// Each round either takes at least one byte off the front of buf_ or returns to wait for more. An
// unfinished frame stays in buf_, so the result does not depend on how the input was cut up.
void ControllerStream::feed(const uint8_t *p, size_t n)
{
    buf_.insert(buf_.end(), p, p + n);
    for (;;) {
        if (buf_.empty())
            return;
        const uint8_t *b = buf_.data();
        size_t have = buf_.size();
        if (b[0] == 0xAA) {
            if (have < 3)
                return;
            if (b[1] == 0x44 && b[2] == 0x12) {
                // A frame start that does not hold (line noise passed through,
                // a broken frame) is reported by its first byte alone; the
                // search goes on right behind it, so nothing that follows is
                // taken into it.
                if (have < 10)
                    return;
                uint16_t id = (uint16_t)(b[4] | (b[5] << 8));
                size_t data = (size_t)(b[8] | (b[9] << 8));
                if (b[3] != 28 || data > k_max_frame_data) {
                    emit(Item::BAD_FRAME, 1, id);
                    continue;
                }
                // Header, data and a four-byte CRC: 100 data bytes make a frame of 132. The CRC
                // covers everything before itself.
                size_t total = 28 + data + 4;
                if (have < total)
                    return;
                uint32_t crc = (uint32_t)b[total - 4] | (uint32_t)b[total - 3] << 8 |
                               (uint32_t)b[total - 2] << 16 | (uint32_t)b[total - 1] << 24;
                bool ok = frame_crc32(b, total - 4) == crc;
                emit(ok ? Item::RECEIVER_FRAME : Item::BAD_FRAME, ok ? total : 1, id);
                continue;
            }
            emit(Item::PASS_THROUGH, 1);
            continue;
        }
        if (b[0] == '$') {
            if (have < 2)
                return;
            if (b[1] == '$') {
                if (have < 6)
                    return;
                static const char *const kUpdate[] = {"SS", "AT", "SX", "SE", "SC"};
                bool update_kind = false;
                for (const char *k : kUpdate)
                    update_kind |= b[2] == (uint8_t)k[0] && b[3] == (uint8_t)k[1];
                // These letters can also begin a short frame with a one-byte length, so the long
                // form is tried first and taken only if its length, check byte and CR LF all hold.
                // A short frame with data 1, 2, 3 reads here as a length far above 64 and falls
                // through to the short form below.
                if (update_kind) {
                    if (have < 9)
                        return;
                    uint32_t l = (uint32_t)b[5] | (uint32_t)b[6] << 8 | (uint32_t)b[7] << 16 | (uint32_t)b[8] << 24;
                    if (l <= 64) {
                        // Nine bytes of header, the payload, a check byte and CR LF, so an empty
                        // update frame has 12 bytes.
                        size_t total = l + 12;
                        if (have < total)
                            return;
                        uint8_t x = 0;
                        for (size_t i = 2; i < total - 3; i++)
                            x ^= b[i];
                        if (x == b[total - 3] && b[total - 2] == '\r' && b[total - 1] == '\n') {
                            emit(Item::UPDATE_FRAME, total);
                            continue;
                        }
                    }
                }
                size_t total = (size_t)b[5] + 9;
                if (have < total)
                    return;
                uint8_t x = 0;
                for (size_t i = 2; i < total - 3; i++)
                    x ^= b[i];
                bool ok = x == b[total - 3] && b[total - 2] == '\r' && b[total - 1] == '\n';
                // A start that does not hold is reported by its first byte,
                // as a binary one is: what follows may be a reply.
                emit(ok ? Item::DOLLAR_FRAME : Item::BAD_FRAME, ok ? total : 1);
                continue;
            }
            if (b[1] >= 'A' && b[1] <= 'Z') {
                // A sentence is printable up to its "*hh" and CR LF; a '$' in
                // line noise must not take the CR LF of a reply behind it.
                size_t i = 1;
                // Stops one byte before the end of the buffer, because the test for CR LF needs
                // two bytes.
                while (i + 1 < have && i < 512 && b[i] >= 0x20 && b[i] <= 0x7E)
                    i++;
                bool ended = i + 1 < have && b[i] == '\r' && b[i + 1] == '\n';
                // The two digits are only tested for being hexadecimal; their value is not
                // compared with the text. The lower bound on i keeps b[i - 3] behind the '$'.
                if (ended && i >= 4 && b[i - 3] == '*' && isxdigit(b[i - 2]) && isxdigit(b[i - 1])) {
                    emit(Item::SENTENCE, i + 2);
                    continue;
                }
                // The text may still become a sentence, so wait for more. The limit of 512 keeps a
                // '$' in a long printable run from holding back the stream for ever.
                if (!ended && i + 1 >= have && i < 512)
                    return;
            }
            emit(Item::PASS_THROUGH, 1);
            continue;
        }
        if (b[0] == '\r') {
            // Compares only what has arrived. A partial match waits, so a lone CR at the end stays
            // in buf_ until another byte or flush() settles it.
            size_t m = have < k_ok_len ? have : k_ok_len;
            if (memcmp(b, k_ok_text, m) == 0) {
                if (have < k_ok_len)
                    return;
                emit(Item::OK_TEXT, k_ok_len);
                continue;
            }
        }
        emit(Item::PASS_THROUGH, 1);
    }
}

void ControllerStream::flush()
{
    if (!buf_.empty())
        emit(Item::PASS_THROUGH, buf_.size());
}

// Hands over finished items only; an incomplete frame stays in buf_ for the next feed().
std::vector<Item> ControllerStream::take()
{
    std::vector<Item> out;
    out.swap(items_);
    return out;
}

/* ---------------- module ---------------- */

std::function<int()> gpio_reset_edges(int pin)
{
    // Counts over the whole log, as check_reset_line() needs a running total. Levels 1, 0, 1, 1,
    // 0, 1 give 2; a first level of 1 is no edge, since nothing low came before it.
    return [pin]() {
        int edges = 0, last = -1;
        for (const plat_sim::GpioChange &c : plat_sim::gpio_log((Enum_PinName)pin)) {
            if (last == 0 && c.level == 1)
                edges++;
            last = c.level;
        }
        return edges;
    };
}

BtModule::BtModule(int master, Variant v, int baud, std::function<int()> reset_edges)
    : fd_(master), variant_(v), baud_(baud), reset_edges_(std::move(reset_edges))
{
    // Edges from before construction count as seen, so they cause no reset later.
    if (reset_edges_)
        seen_edges_ = reset_edges_();
}

BtModule::~BtModule()
{
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    stop();
}

void BtModule::start()
{
    if (run_)
        return;
    // Must be set before the thread starts, or its loop could end at once.
    run_ = true;
    thread_ = std::thread([this] {
        // The short wait bounds how long stop() has to wait for an idle thread and how late a
        // reset edge is noticed.
        while (run_)
            pass(20);
    });
}

void BtModule::stop()
{
    run_ = false;
    if (thread_.joinable())
        thread_.join();
}

int BtModule::port_baud()
{
    return (int)pty_rate(fd_);
}

bool BtModule::port_flow()
{
    struct termios t;
    if (tcgetattr(fd_, &t) != 0)
        return false;
    return (t.c_cflag & CRTSCTS) != 0;
}

bool BtModule::rate_matches()
{
    return port_baud() == baud_;
}

void BtModule::to_receiver(const uint8_t *p, size_t n)
{
    // With the module at 921600 and the port at 115200, nothing gets through; the bytes are only
    // added to lost_.
    if (!rate_matches()) {
        lost_ += n;
        return;
    }
    // Held for the whole message, so that a reply from the module's thread and a controller_send()
    // from another cannot mix their bytes.
    std::lock_guard<std::mutex> g(write_m_);
    size_t done = 0;
    while (done < n) {
        // A write may take only part of the data. EINTR and EAGAIN are tried again; another error
        // drops the rest.
        ssize_t w = write(fd_, p + done, n - done);
        if (w > 0)
            done += (size_t)w;
        else if (w < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

void BtModule::to_receiver(const std::string &s)
{
    to_receiver((const uint8_t *)s.data(), s.size());
}

void BtModule::reset()
{
    // A rate set by AT+BAUD= takes effect only here. The switch comes before IM_READY, so the
    // receiver sees that line only if its port is already at the new rate.
    if (pending_baud_) {
        baud_ = pending_baud_;
        pending_baud_ = 0;
    }
    resets_++;
    // The binary variant counts as connected all the time, as its commands travel among the data.
    connected_ = variant_ == BINARY_MODULE;
    at_buf_.clear();
    bin_buf_.clear();
    if (variant_ == AT_MODULE)
        to_receiver("IM_READY\r\n");
}

// Raw bytes and items change under one lock, so a waiter woken by cv_ sees both up to date.
void BtModule::to_controller(const uint8_t *p, size_t n)
{
    std::lock_guard<std::mutex> g(m_);
    raw_.insert(raw_.end(), p, p + n);
    stream_.feed(p, n);
    for (Item &it : stream_.take())
        items_.push_back(std::move(it));
    cv_.notify_all();
}

void BtModule::at_command(const std::string &cmd)
{
    {
        // This lock ends before the branches below, because one of them takes m_ again and a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(m_);
        commands_.push_back(cmd);
        cv_.notify_all();
    }
    if (cmd == "AT+BAUD?") {
        to_receiver("+BAUD:" + std::to_string(baud_) + "\r\nOK\r\n");
    } else if (cmd.rfind("AT+NAME=", 0) == 0) {
        // to_receiver() takes write_m_ while m_ is held here, so code holding write_m_ must not
        // ask for m_.
        std::lock_guard<std::mutex> g(m_);
        name_ = cmd.substr(8);
        to_receiver("OK\r\n");
    } else if (cmd.rfind("AT+MULTICONN=", 0) == 0 || cmd.rfind("AT+CLASS=", 0) == 0) {
        to_receiver("OK\r\n");
    } else if (cmd.rfind("AT+BAUD=", 0) == 0) {
        // Text that is no number gives 0 and so the ERROR reply. An accepted rate waits for the
        // next reset, and AT+BAUD? reports the old one until then.
        int b = atoi(cmd.c_str() + 8);
        if (b == 115200 || b == 921600) {
            pending_baud_ = b;
            to_receiver("OK\r\n");
        } else {
            to_receiver("ERROR\r\n");
        }
    } else if (cmd == "AT+RESET") {
        // The OK must go out before reset(), while the old rate still applies.
        to_receiver("OK\r\n");
        reset();
    } else {
        to_receiver("ERROR\r\n");
    }
}

// CR ends a command, and the LF behind it just clears the empty buffer. Lines not starting with
// "AT" get no answer. Once 129 characters have gathered, the next byte other than CR discards them
// and itself.
void BtModule::at_byte(uint8_t b)
{
    if (b == '\r') {
        if (at_buf_.rfind("AT", 0) == 0)
            at_command(at_buf_);
        at_buf_.clear();
        return;
    }
    if (b == '\n' || at_buf_.size() > 128) {
        at_buf_.clear();
        return;
    }
    at_buf_.push_back((char)b);
}

void BtModule::binary_bytes(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        if (bin_buf_.empty()) {
            if (b == 0xA5)
                bin_buf_.push_back(b);
            else
                to_controller(&b, 1);
            continue;
        }
        bin_buf_.push_back(b);
        // Only 0xA5 0x01 opens a command. With another second byte the held 0xA5 was data, so both
        // bytes go on to the controller in order.
        if (bin_buf_.size() == 2 && b != 0x01) {
            std::vector<uint8_t> out;
            out.swap(bin_buf_);
            to_controller(out.data(), out.size());
            continue;
        }
        // Byte 8 holds the data length, with nine bytes before the data and one check byte behind
        // it: length 3 makes a command of 13 bytes.
        if (bin_buf_.size() < 9 || bin_buf_.size() < (size_t)bin_buf_[8] + 10)
            continue;
        std::vector<uint8_t> c;
        c.swap(bin_buf_);
        uint8_t x = 0;
        for (size_t k = 0; k + 1 < c.size(); k++)
            x ^= c[k];
        char hex[4];
        std::string text;
        for (uint8_t v : c) {
            snprintf(hex, sizeof(hex), "%02X ", v);
            text += hex;
        }
        text.pop_back();
        // A command with a wrong check byte is recorded with this mark, but changes nothing in the
        // module.
        if (x != c.back())
            text += " (bad check)";
        {
            std::lock_guard<std::mutex> g(m_);
            commands_.push_back(text);
            cv_.notify_all();
        }
        if (x != c.back())
            continue;
        if (c[4] == 0x06 && c[8] == 3) {
            // Three bytes, highest first: 01 C2 00 is 115200. Unlike AT+BAUD=, this applies at
            // once.
            baud_ = (c[9] << 16) | (c[10] << 8) | c[11];
        } else if ((c[4] == 0x04 || c[4] == 0x02) && c[8] == 9) {
            std::lock_guard<std::mutex> g(m_);
            // The name ends at its first zero byte, or fills all nine bytes without one.
            name_ = std::string((const char *)&c[9], strnlen((const char *)&c[9], 9));
        }
    }
}

void BtModule::from_receiver(const uint8_t *p, size_t n)
{
    if (!rate_matches()) {
        lost_ += n;
        return;
    }
    if (variant_ == BINARY_MODULE) {
        binary_bytes(p, n);
        return;
    }
    // While connected, even text that looks like an AT command is data for the controller;
    // commands are read only when disconnected.
    if (connected_) {
        to_controller(p, n);
        return;
    }
    for (size_t i = 0; i < n; i++)
        at_byte(p[i]);
}

void BtModule::check_reset_line()
{
    if (!reset_edges_)
        return;
    int e = reset_edges_();
    // Each edge missed since the last look gives its own reset, so the callback must return a
    // total that only grows.
    while (seen_edges_ < e) {
        seen_edges_++;
        reset();
    }
}

void BtModule::pass(int wait_ms)
{
    check_reset_line();
    struct pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, wait_ms) <= 0 || !(pfd.revents & POLLIN))
        return;
    // A reset during the wait comes before what arrived after it.
    check_reset_line();
    uint8_t buf[4096];
    ssize_t n = read(fd_, buf, sizeof(buf));
    if (n > 0)
        from_receiver(buf, (size_t)n);
}

void BtModule::connect()
{
    if (variant_ == AT_MODULE)
        to_receiver("IM_CONN\r\n");
    connected_ = true;
}

void BtModule::disconnect()
{
    connected_ = variant_ == BINARY_MODULE;
    if (variant_ == AT_MODULE)
        to_receiver("IM_READY\r\n");
}

void BtModule::module_text(const std::string &text)
{
    to_receiver(text);
}

// Each entry in splits is the size of one piece, followed by a pause; the rest goes out in one go.
// Ten bytes with splits 3 and 4 go as 3, 4 and 3. Sizes beyond the end are cut or ignored.
void BtModule::controller_send(const std::vector<uint8_t> &bytes, const std::vector<size_t> &splits, int pause_ms)
{
    size_t at = 0;
    for (size_t s : splits) {
        if (at >= bytes.size())
            break;
        size_t n = std::min(s, bytes.size() - at);
        to_receiver(bytes.data() + at, n);
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    if (at < bytes.size())
        to_receiver(bytes.data() + at, bytes.size() - at);
}

void BtModule::controller_send(const std::string &text, const std::vector<size_t> &splits, int pause_ms)
{
    controller_send(std::vector<uint8_t>(text.begin(), text.end()), splits, pause_ms);
}

// pred runs with m_ held, so it must look only at its argument and not call items() or another
// method that locks m_. It is tested before waiting, so items already there count.
bool BtModule::wait_items(const std::function<bool(const std::vector<Item> &)> &pred, int timeout_ms)
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return pred(items_); });
}

std::vector<Item> BtModule::items()
{
    std::lock_guard<std::mutex> g(m_);
    return items_;
}

void BtModule::clear_items()
{
    std::lock_guard<std::mutex> g(m_);
    items_.clear();
    raw_.clear();
}

std::vector<Item> BtModule::take_items()
{
    std::lock_guard<std::mutex> g(m_);
    std::vector<Item> out;
    out.swap(items_);
    // controller_bytes() therefore starts afresh after each take.
    raw_.clear();
    return out;
}

std::vector<uint8_t> BtModule::controller_bytes()
{
    std::lock_guard<std::mutex> g(m_);
    return raw_;
}

std::string BtModule::name()
{
    std::lock_guard<std::mutex> g(m_);
    return name_;
}

std::vector<std::string> BtModule::commands()
{
    std::lock_guard<std::mutex> g(m_);
    return commands_;
}

// n is a total since construction, not a number of new commands, as no method here empties
// commands_.
bool BtModule::wait_commands(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return commands_.size() >= n; });
}

// Like dollar_frame(), but with a four-byte length, lowest byte first: 300 payload bytes give 2C
// 01 00 00.
std::vector<uint8_t> update_frame(const char type[2], uint8_t cmd, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f = {'$', '$', (uint8_t)type[0], (uint8_t)type[1], cmd};
    uint32_t l = (uint32_t)payload.size();
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(l >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= f[i];
    f.push_back(x);
    f.push_back('\r');
    f.push_back('\n');
    return f;
}

// The byte-swapped result of one block is the start value for the next. The final value therefore
// depends on where the blocks were cut, and one call over the whole package gives another result.
uint32_t update_chained_crc(const uint8_t *p, size_t n, uint32_t crc)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return __builtin_bswap32(crc);
}

// Opens with "SS" and "AT", sends one "SX" frame per block and closes with an "SX" frame carrying
// the CRC. A package of 250000 bytes in blocks of 102400 makes three blocks and six frames.
// block_size must not be 0, or the loop would never advance.
std::vector<std::vector<uint8_t>> update_transfer(const std::vector<uint8_t> &package, size_t block_size)
{
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(update_frame("SS", 0, {}));
    frames.push_back(update_frame("AT", 0, {}));
    uint32_t crc = 0;
    uint8_t block = 1;
    for (size_t off = 0; off < package.size(); off += block_size, block++) {
        size_t n = std::min(block_size, package.size() - off);
        std::vector<uint8_t> payload = {block, 0, 0, 0, 0};
        payload.insert(payload.end(), package.begin() + (long)off, package.begin() + (long)(off + n));
        frames.push_back(update_frame("SX", 0x15, payload));
        // Only package bytes enter the CRC, not the five bytes put in front of each block.
        crc = update_chained_crc(package.data() + off, n, crc);
    }
    // Block number, four unused bytes, then the CRC at frame bytes 14-17.
    std::vector<uint8_t> payload = {0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++)
        payload.push_back((uint8_t)(crc >> (8 * i)));
    frames.push_back(update_frame("SX", 0x11, payload));
    return frames;
}

}  // namespace btsim
