// The one clock seam of the program: every sleep and time read used by a timing
// rule goes through here, so tests can run long timeouts on a virtual clock.
#ifndef PLAT_CLOCK_H
#define PLAT_CLOCK_H

#include <stdint.h>

// Milliseconds on the monotonic clock (virtual when the virtual clock is on).
uint64_t plat_monotonic_ms(void);
// Microseconds on the same clock, for pulse widths and logs.
uint64_t plat_monotonic_us(void);
// Sleeps; on the virtual clock they advance virtual time and return at once.
void plat_sleep_ms(uint32_t ms);
void plat_sleep_us(uint32_t us);

// Control API for tests.
void plat_clock_set_virtual(int on);
int plat_clock_is_virtual(void);
void plat_clock_advance_ms(uint64_t ms);

#endif
