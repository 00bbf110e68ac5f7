// Encoders of the GNSS board's frame kinds, written from the protocols, for
// tests that need valid (or deliberately damaged) frames.
#ifndef VINTO_TEST_FRAME_ENCODERS_H
#define VINTO_TEST_FRAME_ENCODERS_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// CRC-32 of board frames (reflected 0xEDB88320, start 0, no final inversion).
uint32_t enc_crc32(const uint8_t *p, size_t n);
// CRC-24Q of RTCM 3.
uint32_t enc_crc24q(const uint8_t *p, size_t n);

// Board binary log: AA 44 12, 28-byte header (id at 4, body length at 8, GPS week
// at 14, milliseconds of week at 16), body, little-endian CRC-32.
Bytes enc_binary(uint16_t id, const Bytes &body, uint16_t week = 2000, uint32_t ms = 0);

// RTCM 3: D3, 10-bit body length, body (message number in its first 12 bits),
// CRC-24Q. The body is the message number followed by payload.
Bytes enc_rtcm3(uint16_t number, const Bytes &payload);

// RTCM 2 in the 6-of-8 byte format: header words with preamble 0x66, message
// type, station, modified Z-count, sequence, length N and health, then the N
// data words (24 bits each); parity per word, data complemented after a word
// whose D30 is set. prev_d29/prev_d30 are the last two bits sent before.
// The last two parity bits of the message are returned through *d29/*d30.
Bytes enc_rtcm2(int type, int station, const std::vector<uint32_t> &data_words, int prev_d29 = 0,
                int prev_d30 = 0, int *d29 = nullptr, int *d30 = nullptr);

// CMR: 02 00 93 n, n data bytes, (0x93 + n + data) mod 256, 03.
Bytes enc_cmr(const Bytes &data);

// NMEA sentence with its checksum: "$" body "*" XX CR LF.
std::string enc_nmea(const std::string &body);

inline Bytes to_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

#endif
