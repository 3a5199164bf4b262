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

uint8_t DEV_ModuleInit(void);
void DEV_ModuleExit(void);

void DEV_Set_I2CAddress(uint8_t Add);
void DEV_I2C_WriteByte(uint8_t add_, uint8_t data_);
void DEV_I2C_WriteWord(uint8_t add_, uint16_t data_);
uint8_t DEV_I2C_ReadByte(uint8_t add_);
uint16_t DEV_I2C_ReadWord(uint8_t add_);

#endif
