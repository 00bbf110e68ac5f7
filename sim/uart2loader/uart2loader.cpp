/*
 * Plays the loader side of a flashing for a radio and a front panel, without real time: answers
 * are queued with a due time and handed out by take_due. Each receive() appends to a buffer,
 * consumes the whole frames at its head and keeps an incomplete one for the next call. Data
 * packets build up an image under a CRC chained from block to block, and a closing packet decides
 * whether that image is good. The script s_ sets delays, silences and error answers, so that a
 * sender's retries can be exercised.
 */
#include "uart2loader.h"

#include <string.h>

// Reflected CRC-32 without the usual inversions at start and end; the result is byte-swapped. The
// single byte 0x80 with crc 0 leaves 0xEDB88320 in r and returns 0x2083B8ED. Chaining feeds the
// swapped value back in, so the result depends on the block borders: two blocks of 128 bytes do
// not give the CRC of one run of 256.
uint32_t loader_crc32(const uint8_t *p, size_t n, uint32_t crc)
{
    uint32_t r = crc;
    for (size_t i = 0; i < n; i++) {
        r ^= p[i];
        for (int b = 0; b < 8; b++)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return __builtin_bswap32(r);
}

std::vector<LBytes> LoaderBase::take_due(int64_t now_ms)
{
    std::vector<LBytes> due;
    // Goes through the whole queue, since a later entry can be due before an earlier one. Due
    // answers come out in the order they were queued, not by due time. After an erase the next
    // entry slides into place i, so i stays.
    for (size_t i = 0; i < out_.size();) {
        if (out_[i].due_ms <= now_ms) {
            due.push_back(out_[i].bytes);
            out_.erase(out_.begin() + (long)i);
        } else {
            i++;
        }
    }
    return due;
}

static LBytes text(const std::string &s)
{
    return LBytes(s.begin(), s.end());
}

static uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* ---------------- radio ---------------- */

void RadioLoader::receive(const uint8_t *p, size_t n, int64_t now_ms)
{
    in_.insert(in_.end(), p, p + n);
    static const std::string reset = "$$01radioreset\r\n", info = "$$01log radioinfo\r\n";
    static const uint8_t hs[11] = {'$', '$', 'S', 'S', 0x11, 0x02, '1', '6', 0x14, '\r', '\n'};
    size_t i = 0;
    while (i < in_.size()) {
        size_t left = in_.size() - i;
        const uint8_t *b = &in_[i];
        // Also true when the buffer holds only the beginning of w, which is why each branch below
        // first checks left and breaks to wait for the rest.
        auto starts = [&](const uint8_t *w, size_t wn) { return memcmp(b, w, left < wn ? left : wn) == 0; };
        if (starts((const uint8_t *)reset.data(), reset.size())) {
            if (left < reset.size())
                break;
            // The radio restarts into its loader: a new session.
            resets_++;
            crc_ = 0;
            prev_crc_ = 0;
            data_ = 0;
            done_ = false;
            crc_ok_ = false;
            image_.clear();
            i += reset.size();
            continue;
        }
        if (starts((const uint8_t *)info.data(), info.size())) {
            if (left < info.size())
                break;
            // The version line is answered only after a good closing packet; before that it is
            // consumed in silence.
            if (done_ && s_.version)
                answer(text("Version: R-2.0.1\r\n"), now_ms + 20);
            i += info.size();
            continue;
        }
        if (starts(hs, sizeof(hs))) {
            if (left < sizeof(hs))
                break;
            // The first ss_silent handshakes get no answer: with 2, the third is the first one
            // answered. A reset does not clear this count.
            if (ss_++ >= s_.ss_silent)
                answer(text("$$SS\x11" + s_.hw_id + "\r\n"), now_ms + 5);
            i += sizeof(hs);
            continue;
        }
        if (starts((const uint8_t *)"$$SX", 4)) {
            if (left < 142)
                break;
            // Layout: type at 4, the CRC field from 6, 128 data bytes at 11 to 138, XOR of bytes 0
            // to 138 at 139, then CR LF.
            LBytes f(b, b + 142);
            packets_.push_back(f);
            uint8_t x = 0;
            for (int k = 0; k <= 138; k++)
                x ^= f[k];
            bool ok = x == f[139] && f[5] == 0x85 && f[140] == '\r' && f[141] == '\n';
            if (!ok) {
                refused_.push_back("radio: damaged packet");
            } else if (f[4] == 0x20) {
                uint32_t crc = loader_crc32(&f[11], 128, crc_);
                // A repeat carries the CRC already reached, and its data leads from prev_crc_ to
                // crc_ once more. This test must come before the next one, which would refuse the
                // repeat because its data chained onto crc_ gives another value.
                if (!image_.empty() && rd32(&f[6]) == crc_ && loader_crc32(&f[11], 128, prev_crc_) == crc_) {
                    // The last block again (the receiver's answer wait ran
                    // out): acknowledged, not stored.
                    answer(text("$$SX\x20\r\n"), now_ms + s_.ack_delay_ms);
                } else if (rd32(&f[6]) != crc) {
                    // No answer is sent, and crc_ and image_ stay as they were, so the right block
                    // can still follow.
                    refused_.push_back("radio: packet CRC differs");
                } else {
                    // Numbers start at 0: with silent_packets_from = 3 three blocks are stored and
                    // acknowledged, and from the fourth on nothing is stored or answered. As crc_
                    // then stands still, a resent block passes the CRC test again and takes a new
                    // number.
                    int number = data_++;
                    if (s_.silent_packets_from < 0 || number < s_.silent_packets_from) {
                        prev_crc_ = crc_;
                        crc_ = crc;
                        image_.insert(image_.end(), f.begin() + 11, f.begin() + 139);
                        answer(text("$$SX\x20\r\n"), now_ms + s_.ack_delay_ms);
                    }
                }
            } else if (f[4] == 0x11) {
                closing_++;
                uint32_t crc = loader_crc32(&f[11], 128, crc_);
                // Only the upper half of the CRC is compared: for 0x12345678 the field must read
                // 00 00 34 12. The closing packet's 128 bytes enter this CRC but are not added to
                // image_.
                crc_ok_ = f[6] == 0 && f[7] == 0 && f[8] == (uint8_t)(crc >> 16) && f[9] == (uint8_t)(crc >> 24);
                // Sent even when the CRC is wrong; what marks success is the "$$SC" that follows
                // 50 ms later.
                answer(text("$$SX\x11\r\n"), now_ms + s_.ack_delay_ms);
                if (crc_ok_) {
                    done_ = true;
                    answer(text("$$SC\r\n"), now_ms + s_.ack_delay_ms + 50);
                }
            } else {
                refused_.push_back("radio: packet of unknown type");
            }
            i += 142;
            continue;
        }
        // Skips a single byte, so that a frame starting right after the stray one is still found.
        refused_.push_back("radio: unknown byte");
        i++;
    }
    in_.erase(in_.begin(), in_.begin() + (long)i);
}

/* ---------------- front panel ---------------- */

void PanelLoader::receive(const uint8_t *p, size_t n, int64_t now_ms)
{
    in_.insert(in_.end(), p, p + n);
    static const uint8_t hs[11] = {'$', '$', 'S', 'S', 0x18, 0x02, '1', '6', 0x1D, '\r', '\n'};
    static const uint8_t at[9] = {'$', '$', 'A', 'T', 0x18, 0x00, 0x0D, '\r', '\n'};
    size_t i = 0;
    while (i < in_.size()) {
        size_t left = in_.size() - i;
        const uint8_t *b = &in_[i];
        auto starts = [&](const uint8_t *w, size_t wn) { return memcmp(b, w, left < wn ? left : wn) == 0; };
        if (starts(hs, sizeof(hs))) {
            if (left < sizeof(hs))
                break;
            // The handshake leaves the session as it is; the AT frame below is what opens one and
            // drops the stored blocks.
            answer(text("$$SS\x18\r\n"), now_ms + 2);
            i += sizeof(hs);
            continue;
        }
        if (starts(at, sizeof(at))) {
            if (left < sizeof(at))
                break;
            // A new session: the script's answers start again.
            opened_ = true;
            received_ = 0;
            blocks_.clear();
            indexes_.clear();
            answer(text("$$AT\x18\r\n"), now_ms + 2);
            i += sizeof(at);
            continue;
        }
        if (starts((const uint8_t *)"$$SX", 4)) {
            if (left < 9)
                break;
            uint32_t L = rd32(b + 5);
            // L covers index (4), CRC (4) and data, so these limits mean 1 to 128 data bytes. L =
            // 9 is a frame of 21 bytes with its one data byte at 17 and the XOR byte at 18.
            if (L < 9 || L > 136) {
                refused_.push_back("panel: bad packet length");
                i++;
                continue;
            }
            if (left < L + 12)
                break;
            LBytes f(b, b + L + 12);
            packets_.push_back(f);
            // Counted before the checks, so a damaged packet also uses up a number in
            // answer_after.
            received_++;
            uint8_t x = 0;
            for (uint32_t k = 0; k <= 8 + L; k++)
                x ^= f[k];
            uint32_t idx = rd32(&f[9]);
            // Index 0 is refused because blocks are numbered from 1, where the assembly below
            // starts.
            if (!opened_ || x != f[9 + L] || f[10 + L] != '\r' || f[11 + L] != '\n' || idx == 0) {
                refused_.push_back("panel: damaged packet");
                i += L + 12;
                continue;
            }
            indexes_.push_back(idx);
            // Stored by index whatever the answer will be, so a resent block replaces its earlier
            // copy instead of lengthening the image.
            blocks_[idx] = LBytes(f.begin() + 17, f.begin() + 9 + L);
            int32_t a = 0;
            auto it = s_.answer_after.find(received_);
            if (it != s_.answer_after.end())
                a = it->second;
            uint8_t ab[4];
            memcpy(ab, &a, 4);
            answer(LBytes{'$', '$', 'S', 'X', 0x15, 0x04, ab[0], ab[1], ab[2], ab[3], '\r', '\n'}, now_ms + 2);
            // A nonzero scripted answer to the closing packet puts off the assembly until that
            // packet comes again and is answered with 0.
            if (f[4] == 0x11 && a == 0) {
                // The whole image, its CRC chained block by block as the
                // packets' CRC fields carry it.
                image_.clear();
                uint32_t crc = 0;
                crc_ok_ = true;
                // Runs up to the closing packet's own index, so its data is the image's last part,
                // unlike the radio's. A gap in the numbers ends the loop and fails the image.
                for (uint32_t k = 1; k <= idx; k++) {
                    auto bl = blocks_.find(k);
                    if (bl == blocks_.end()) {
                        crc_ok_ = false;
                        break;
                    }
                    image_.insert(image_.end(), bl->second.begin(), bl->second.end());
                    crc = loader_crc32(bl->second.data(), bl->second.size(), crc);
                }
                crc_ok_ = crc_ok_ && crc == rd32(&f[13]);
                // A negative sc_delay_ms withholds "$$SC" even though the image is good.
                if (crc_ok_ && s_.sc_delay_ms >= 0)
                    answer(text("$$SC\r\n"), now_ms + s_.sc_delay_ms);
            }
            i += L + 12;
            continue;
        }
        refused_.push_back("panel: unknown byte");
        i++;
    }
    in_.erase(in_.begin(), in_.begin() + (long)i);
}
