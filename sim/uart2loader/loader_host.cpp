/*
 * Splits the byte stream of one simulated UART between a running firmware and a loader that sits
 * beside it. Incoming bytes collect in a buffer; wherever the firmware holds no partial item, the
 * head of the buffer is matched against the loader's frames. A whole frame goes to the loader,
 * other bytes go to the firmware one at a time. A closing packet that leaves the loader with a
 * good CRC hands the image's version text to the install callback. Output, refusal count and state
 * text join both sides, so a caller sees one device.
 */
#include "loader_host.h"

#include <string.h>

namespace {

// In these three binary frames the byte before CR LF is the XOR of the bytes before it: the
// doubled '$' and 'S' cancel out, and 0x11 ^ 0x02 ^ '1' ^ '6' = 0x14.
const uint8_t kRadioHandshake[11] = {'$', '$', 'S', 'S', 0x11, 0x02, '1', '6', 0x14, '\r', '\n'};
const uint8_t kPanelHandshake[11] = {'$', '$', 'S', 'S', 0x18, 0x02, '1', '6', 0x1D, '\r', '\n'};
const uint8_t kPanelAt[9] = {'$', '$', 'A', 'T', 0x18, 0x00, 0x0D, '\r', '\n'};
const char kRadioReset[] = "$$01radioreset\r\n";
const char kRadioInfo[] = "$$01log radioinfo\r\n";
const size_t kRadioPacket = 142;

// n when the fixed item w (wn bytes) stands at b, -1 when b holds only its
// beginning, 0 otherwise.
long fixed(const uint8_t *b, size_t left, const void *w, size_t wn)
{
    // Compares just the bytes at hand: "$$S" against "$$SX" gives -1, "$$SS" gives 0, and "$$SX"
    // with anything after it gives 4.
    size_t k = left < wn ? left : wn;
    if (memcmp(b, w, k) != 0)
        return 0;
    return left < wn ? -1 : (long)wn;
}

uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

LoaderHost::LoaderHost(Kind kind, Uart2Device &app, std::function<size_t()> pending,
                       std::function<void(const std::string &)> install)
    : kind_(kind), app_(app), pending_(pending), install_(install)
{
    if (kind == RADIO)
        loader_.reset(new RadioLoader(RadioLoaderScript()));
    else
        loader_.reset(new PanelLoader(PanelLoaderScript()));
}

long LoaderHost::loader_item(const uint8_t *b, size_t left) const
{
    long r;
    const long sx = fixed(b, left, "$$SX", 4);
    if (kind_ == RADIO) {
        if ((r = fixed(b, left, kRadioReset, sizeof(kRadioReset) - 1)) != 0)
            return r;
        if ((r = fixed(b, left, kRadioHandshake, sizeof(kRadioHandshake))) != 0)
            return r;
        // Taken for the loader only between a reset and a good transfer; at other times the same
        // line goes to the firmware.
        if (in_loader_ && (r = fixed(b, left, kRadioInfo, sizeof(kRadioInfo) - 1)) != 0)
            return r;
        if (sx != 0)
            return sx < 0 || left < kRadioPacket ? -1 : (long)kRadioPacket;
        return 0;
    }
    if ((r = fixed(b, left, kPanelHandshake, sizeof(kPanelHandshake))) != 0)
        return r;
    if ((r = fixed(b, left, kPanelAt, sizeof(kPanelAt))) != 0)
        return r;
    if (sx == 0)
        return 0;
    if (sx < 0 || left < 9)
        return -1;
    // L counts the index, the CRC and the data. The other 12 bytes are the 9 in front, the XOR
    // byte and CR LF, so L = 136 makes a frame of 148 bytes.
    const uint32_t L = rd32(b + 5);
    if (L < 9 || L > 136)
        return 0; // not a packet of the loader: the firmware refuses it
    return left < L + 12 ? -1 : (long)(L + 12);
}

void LoaderHost::to_loader(const uint8_t *b, size_t n, int64_t now_ms)
{
    const bool packet = n > 4 && memcmp(b, "$$SX", 4) == 0;
    if (!packet) {
        if (kind_ == RADIO && n == sizeof(kRadioReset) - 1 && memcmp(b, kRadioReset, n) == 0) {
            in_loader_ = true;
            session_packets_ = 0;
            sessions_++;
        } else if (kind_ == PANEL && n == sizeof(kPanelHandshake)) {
            // The length alone tells the 11-byte handshake from the 9-byte AT frame, since
            // loader_item lets no other panel frame but packets through.
            session_packets_ = 0;
            sessions_++;
        }
        loader_->receive(b, n, now_ms);
        return;
    }
    // With silent_after_ = 2, packets 1 and 2 reach the loader; later ones only count as unheard
    // until a new session zeroes the count.
    if (silent_after_ >= 0 && ++session_packets_ > silent_after_) {
        unheard_++;
        return;
    }
    loader_->receive(b, n, now_ms);
    if (b[4] != 0x11 || !loader_->crc_ok())
        return;
    // A good transfer: the image becomes the firmware.
    in_loader_ = false;
    // Counted before the version line is looked at: an image without one is still a flash, and
    // installed_ keeps its earlier text.
    flashes_++;
    const LBytes &img = loader_->image();
    const std::string head(img.begin(), img.begin() + (long)(img.size() < 64 ? img.size() : 64));
    const size_t nl = head.find('\n');
    // The newline must lie within the first 64 bytes and leave at least one character of text:
    // "VERSION 1.2\n" has nl = 11 and yields "1.2".
    if (head.compare(0, 8, "VERSION ") == 0 && nl != std::string::npos && nl > 8) {
        installed_ = head.substr(8, nl - 8);
        install_(installed_);
    } else {
        refused_.push_back("image without a version line");
    }
}

void LoaderHost::feed(const uint8_t *p, size_t n, int64_t now_ms)
{
    in_.insert(in_.end(), p, p + n);
    size_t i = 0;
    while (i < in_.size()) {
        // A loader frame can start only where the firmware holds no item of
        // its own.
        if (pending_() == 0) {
            // A -1 keeps the bytes in in_ for the next call, so neither side sees the start of a
            // frame that may still complete.
            const long k = loader_item(&in_[i], in_.size() - i);
            if (k < 0)
                break;
            if (k > 0) {
                to_loader(&in_[i], (size_t)k, now_ms);
                i += (size_t)k;
                continue;
            }
        }
        // Single bytes, because each one can change what pending_() reports and so decide whether
        // a loader frame may start at the next.
        app_.feed(&in_[i], 1, now_ms);
        i++;
    }
    in_.erase(in_.begin(), in_.begin() + (long)i);
}

std::string LoaderHost::output(int64_t now_ms)
{
    std::string o = app_.output(now_ms);
    for (const LBytes &l : loader_->take_due(now_ms))
        o.append(l.begin(), l.end());
    return o;
}

unsigned LoaderHost::refused() const
{
    return app_.refused() + (unsigned)loader_->refused().size() + (unsigned)refused_.size();
}

std::string LoaderHost::state() const
{
    const std::string k = kind_ == RADIO ? "radio_loader" : "panel_loader";
    std::string s = app_.state();
    s += k + "_sessions " + std::to_string(sessions_) + "\n";
    s += k + "_packets " + std::to_string(loader_->packets().size()) + "\n";
    s += k + "_unheard " + std::to_string(unheard_) + "\n";
    s += k + "_flashes " + std::to_string(flashes_) + "\n";
    s += k + "_installed " + installed_ + "\n";
    for (const std::string &r : loader_->refused())
        s += "refused_item " + r + "\n";
    for (const std::string &r : refused_)
        s += "refused_item " + k + ": " + r + "\n";
    // Leaves out the firmware's own refusals, which refused() adds in.
    s += k + "_refused " + std::to_string(loader_->refused().size() + refused_.size()) + "\n";
    return s;
}
