// The GPIO library's C entry points, answered by the board on Linux's own
// interfaces.
#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>

#include "linuxboard/board.h"
#include "linuxboard/i2c_bus.h"

extern "C" {

// C linkage keeps the names unmangled, so callers of the C headers link to these definitions.
int wiringPiSetupGpio(void) { return linuxboard::board().setup_gpio(); }
int wiringPiI2CSetup(const int devId) { return linuxboard::board().i2c_setup(devId); }
// The register transfers do not go through board(): they act on the descriptor passed in, and a
// failure comes back as -1 with errno set.
int wiringPiI2CReadReg8(int fd, int reg) { return linuxboard::smbus_read_byte(fd, reg); }
int wiringPiI2CReadReg16(int fd, int reg) { return linuxboard::smbus_read_word(fd, reg); }
int wiringPiI2CWriteReg8(int fd, int reg, int data) { return linuxboard::smbus_write_byte(fd, reg, data); }
// Only the low 16 bits of data are sent.
int wiringPiI2CWriteReg16(int fd, int reg, int data) { return linuxboard::smbus_write_word(fd, reg, data); }
void pinMode(int pin, int mode) { linuxboard::board().pin_mode(pin, mode); }
void pullUpDnControl(int pin, int pud) { linuxboard::board().pull_up_dn_control(pin, pud); }
int digitalRead(int pin) { return linuxboard::board().digital_read(pin); }
int softPwmCreate(int pin, int value, int range) { return linuxboard::board().soft_pwm_create(pin, value, range); }
void softPwmWrite(int pin, int value) { linuxboard::board().soft_pwm_write(pin, value); }
void delay(unsigned int howLong) { linuxboard::board().delay(howLong); }
// With a 32-bit unsigned int the range is about 49.7 days; unsigned subtraction of two readings
// still gives the right span across one wrap.
unsigned int millis(void) { return linuxboard::board().millis(); }

}
