// The GPIO library's C entry points, answered by the simulated board.
#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>

#include "board.h"
#include "monitor/board_info.h"
#include "setup_banner.h"

extern "C" {

int wiringPiSetupGpio(void)
{
    sim::say_setup_banner();
    return sim::board().wiringPiSetupGpio();
}
int wiringPiI2CSetup(const int devId) { return sim::board().wiringPiI2CSetup(devId); }
int wiringPiI2CReadReg8(int fd, int reg) { return sim::board().wiringPiI2CReadReg8(fd, reg); }
int wiringPiI2CReadReg16(int fd, int reg) { return sim::board().wiringPiI2CReadReg16(fd, reg); }
int wiringPiI2CWriteReg8(int fd, int reg, int data) { return sim::board().wiringPiI2CWriteReg8(fd, reg, data); }
int wiringPiI2CWriteReg16(int fd, int reg, int data) { return sim::board().wiringPiI2CWriteReg16(fd, reg, data); }
void pinMode(int pin, int mode) { sim::board().pinMode(pin, mode); }
void pullUpDnControl(int pin, int pud) { sim::board().pullUpDnControl(pin, pud); }
int digitalRead(int pin) { return sim::board().digitalRead(pin); }
int softPwmCreate(int pin, int value, int range) { return sim::board().softPwmCreate(pin, value, range); }
void softPwmWrite(int pin, int value) { sim::board().softPwmWrite(pin, value); }
void delay(unsigned int howLong) { sim::board().delay(howLong); }
unsigned int millis(void) { return sim::board().millis(); }

}

// The simulated board's part of monitor/board_info.h, asked of the board the
// library answers from: its own (virtual or scaled) clock or the wall
// clock's pace. Here, with the library, so that a program linked with the
// simulator in the GPIO library's place has it too.
bool monitor::board_clock_is_own()
{
    return !sim::board().clock().keeps_wall_time();
}
