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
// A test's hook run at the start of every sleep of the seam (real or virtual),
// in the sleeping thread, with the sleep's length; NULL removes it. A test whose
// simulated peers run in real time uses it to let them catch up before the
// program's wait goes by, so that a loaded machine cannot stretch the peers'
// answers past the program's waits.
void plat_clock_set_sleep_hook(void (*hook)(uint64_t us));

#endif
