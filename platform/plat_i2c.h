// The one I2C transfer of the program: on the instrument a single I2C_RDWR
// ioctl on the opened bus device; on a PC the simulated bus.
#ifndef PLAT_I2C_H
#define PLAT_I2C_H

#include <linux/i2c.h>

// Runs nmsgs messages as one combined transfer on the bus opened as file.
// Returns nmsgs on success, -1 with errno set on failure (ENXIO: no answer).
int plat_i2c_rdwr(int file, struct i2c_msg *msgs, unsigned int nmsgs);

#endif
