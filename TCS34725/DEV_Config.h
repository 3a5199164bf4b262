// Device configuration layer: sets up the GPIO/I2C library, owns the sensor's
// bus handle and offers byte and word register transfers on it.
#ifndef DEV_CONFIG_H
#define DEV_CONFIG_H

#include <stdint.h>

// 7-bit I2C address of the TCS34725 colour sensor.
#define TCS34725_ADDRESS 0x29
// Broadcom GPIO wired to the sensor's interrupt output (pull-up, low = asserted).
#define DEV_INT_PIN 17
// Broadcom GPIO driving the light by software PWM.
#define DEV_LIGHT_PIN 18

// Current I2C bus handle; every register transfer goes to it.
extern int fd;

// Sets the library up with Broadcom numbering, opens the sensor's handle,
// starts the light at duty 10 of 100 and makes the interrupt pin a pulled-up
// input. 0 on success; 1 when the library set-up failed, after one line on
// standard output and one on standard error (the reason); 1 also when its
// message cannot be written to standard output, after one line on standard
// error. A failed bus open
// is told on standard error and not counted as a failure.
uint8_t DEV_ModuleInit(void);
// Leaves everything as it is: the light, the sensor and the handle stay.
void DEV_ModuleExit(void);

// A fresh handle for the 7-bit address Add replaces the current one, which is
// closed if this layer opened it. A failed open is told on standard error,
// and fd then holds the library's -1.
void DEV_Set_I2CAddress(uint8_t Add);

// Register transfers on fd; add_ goes to the library unchanged. A failed read
// returns the low bits of the library's -1 (0xFF, 0xFFFF); DEV_I2C_Error tells
// a failure from a register that holds all ones.
void DEV_I2C_WriteByte(uint8_t add_, uint8_t data_);
void DEV_I2C_WriteWord(uint8_t add_, uint16_t data_);
uint8_t DEV_I2C_ReadByte(uint8_t add_);
uint16_t DEV_I2C_ReadWord(uint8_t add_);
// 0 when the last register transfer of this layer succeeded, else the errno
// it failed with (EIO where the library gave none).
int DEV_I2C_Error(void);

#endif
