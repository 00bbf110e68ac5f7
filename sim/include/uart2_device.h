// A device on the serial line behind UART2 (the front panel, the internal
// radio). The program holding the line's master side feeds each device the
// bytes the receiver writes while the line is switched to it, and passes on
// what the device sends. One interface, so one program can hold the panel and
// the radio behind the same line and switch between them as the routing pins
// say.
#ifndef SIM_UART2_DEVICE_H
#define SIM_UART2_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

struct Uart2Device {
    virtual ~Uart2Device() {}
    // Bytes the receiver wrote while the line was switched to this device;
    // now_ms on the monotonic clock.
    virtual void feed(const uint8_t *p, size_t n, int64_t now_ms) = 0;
    // What the device sends at now_ms (empty when nothing); called on every
    // pass of the holder's loop, also while the line is switched away (the
    // holder then drops the bytes, as the wire would).
    virtual std::string output(int64_t now_ms) = 0;
    // The device's power as the receiver drives it.
    virtual void power(bool on, int64_t now_ms) { (void)on; (void)now_ms; }
    // "key value" lines for the holder's state file.
    virtual std::string state() const = 0;
    // Input the device did not know (refused and recorded).
    virtual unsigned refused() const = 0;
};

#endif
