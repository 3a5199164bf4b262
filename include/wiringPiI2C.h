// Our stand-in declarations of the GPIO library's SMBus register transfers,
// shared by the boards that answer them. Each returns -1 with errno set when
// the transfer fails.
#ifndef TCS_STANDIN_WIRINGPII2C_H
#define TCS_STANDIN_WIRINGPII2C_H

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiI2CSetup(const int devId);
int wiringPiI2CReadReg8(int fd, int reg);
int wiringPiI2CReadReg16(int fd, int reg);
int wiringPiI2CWriteReg8(int fd, int reg, int data);
int wiringPiI2CWriteReg16(int fd, int reg, int data);

#ifdef __cplusplus
}
#endif

#endif
