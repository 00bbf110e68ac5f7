// The cloud frame from its description, for the tests, the fuzz target and
// the benchmark of the received stream: a bit-wise CRC-32, a frame encoder,
// and the frames a run of received bytes holds, found the plain way (each
// start tried in turn on the bytes themselves).
#ifndef VINTO_TEST_KWB_REFERENCE_H
#define VINTO_TEST_KWB_REFERENCE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// Reflected CRC-32, polynomial 0xEDB88320, initial value 0, no final inversion.
inline uint32_t ref_crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// A frame as the cloud sends it; msg_len and h_len may be forged.
inline std::vector<uint8_t> ref_frame(uint16_t id, const std::string &body, int h_len = 28,
                                      int msg_len = -1, bool good_crc = true)
{
    std::vector<uint8_t> f(28, 0);
    f[0] = 0xCC;
    f[1] = 0x66;
    f[2] = 0x12;
    f[3] = (uint8_t)h_len;
    f[4] = (uint8_t)(id >> 8);
    f[5] = (uint8_t)id;
    f[8] = 3;
    uint16_t len = (uint16_t)(msg_len < 0 ? body.size() : (size_t)msg_len);
    f[9] = (uint8_t)(len >> 8);
    f[10] = (uint8_t)len;
    f[11] = 2;
    f[26] = 0;
    f[27] = 101;
    f.resize(28 + body.size());
    if (!body.empty())
        memcpy(f.data() + 28, body.data(), body.size());
    uint32_t crc = ref_crc32(f.data(), f.size()) ^ (good_crc ? 0u : 1u);
    for (int s = 24; s >= 0; s -= 8)
        f.push_back((uint8_t)(crc >> s));
    return f;
}

// The frames of one run of received bytes (between two cuts of the stream),
// in order. A frame starts at CC 66 12; it holds 28 as its header length at
// byte 3, its body length big-endian at bytes 9-10, and after header and
// body the big-endian CRC-32 of both; it is at most 10,239 bytes long and
// lies within the run. A start that does not begin such a frame is passed
// over by one byte. Bytes of a frame are not searched, but the last two of
// them may begin the next start (the search keeps the last three bytes).
inline std::vector<std::vector<uint8_t>> ref_frames(const std::vector<uint8_t> &run)
{
    std::vector<std::vector<uint8_t>> out;
    size_t from = 0;
    for (;;) {
        size_t s = from;
        while (s + 3 <= run.size() && !(run[s] == 0xCC && run[s + 1] == 0x66 && run[s + 2] == 0x12))
            s++;
        if (s + 3 > run.size())
            return out;
        from = s + 1;
        if (s + 11 > run.size() || run[s + 3] != 28)
            continue;
        size_t total = 28 + ((size_t)run[s + 9] << 8 | run[s + 10]) + 4;
        if (total > 10239 || s + total > run.size())
            continue;
        size_t n = total - 4;
        uint32_t crc = (uint32_t)run[s + n] << 24 | (uint32_t)run[s + n + 1] << 16 | (uint32_t)run[s + n + 2] << 8 |
                       run[s + n + 3];
        if (crc != ref_crc32(run.data() + s, n))
            continue;
        out.emplace_back(run.begin() + (long)s, run.begin() + (long)(s + total));
        from = s + total - 2;
    }
}

// Streams that make the search work hardest. n bytes in which a frame
// starts every `every` bytes (11 or more), each with header length 28 and
// claiming a body of `body` bytes (10,207 is the longest), whose CRC never
// holds: each start is refused only after its whole claimed length.
inline std::vector<uint8_t> forged_starts(size_t n, size_t every, uint16_t body = 10207)
{
    std::vector<uint8_t> out(n, 0);
    for (size_t s = 0; s + 11 <= n; s += every) {
        const uint8_t head[11] = {0xCC, 0x66, 0x12, 28, 0, 25, 0, 1, 2, (uint8_t)(body >> 8), (uint8_t)body};
        memcpy(&out[s], head, sizeof(head));
    }
    return out;
}

// n bytes of pattern over and over.
inline std::vector<uint8_t> repeated(const std::vector<uint8_t> &pattern, size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = pattern[i % pattern.size()];
    return out;
}

#endif
