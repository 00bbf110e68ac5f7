// The modem SDK's view of an I2C bus.
#ifndef QL_I2C_H
#define QL_I2C_H

#ifdef __cplusplus
extern "C" {
#endif

// Opens I2C bus number nNo; a handle (positive) or negative on failure.
int Ql_I2C_Init(unsigned char nNo);

#ifdef __cplusplus
}
#endif

#endif
