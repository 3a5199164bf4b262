// Device configuration layer on top of the GPIO/I2C library.
#include "DEV_Config.h"

#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The light runs on a PWM range of 100, so a duty value is a percentage.
static const int DEV_LIGHT_RANGE = 100;
// Duty the light starts at before the sensor is brought up.
static const int DEV_LIGHT_INITIAL = 10;

int fd = 0;

// The last handle this layer opened, -1 if none. Only that one is ever
// closed: before any set-up fd is 0, the process's standard input.
static int DEV_fd_opened = -1;

// errno of the last register transfer, 0 after a success.
static int DEV_transfer_error = 0;

// errno after a library call that failed; EIO where the library left none.
static int DEV_Failure_Errno(void)
{
    return errno != 0 ? errno : EIO;
}

// One line on standard error, as the Linux GPIO and I2C tools write them:
// "program: what failed: reason".
static void DEV_Report_Failure(const char *what, int err)
{
    fprintf(stderr, "%s: %s failed: %s\n", program_invocation_short_name, what, strerror(err));
}

// Open a fresh handle for Add and let it replace the current one, releasing
// the replaced handle if this layer opened it.
static void DEV_Replace_Handle(uint8_t Add)
{
    errno = 0;
    int opened = wiringPiI2CSetup(Add);
    if (opened < 0) {
        char what[40];
        snprintf(what, sizeof what, "I2C open of address 0x%02X", Add);
        DEV_Report_Failure(what, DEV_Failure_Errno());
    }
    if (fd >= 0 && fd == DEV_fd_opened && fd != opened) {
        close(fd);
    }
    fd = opened;
    DEV_fd_opened = opened;
}

// puts of a set-up message; 1, after one line on standard error, when it
// cannot be written. A write cut short by a signal (EINTR: the program's
// stop, ending a write that blocked) is no failure: the program stops.
static int DEV_Puts(const char *text)
{
    errno = 0;
    if (puts(text) == EOF && errno != EINTR) {
        fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name,
                strerror(DEV_Failure_Errno()));
        return 1;
    }
    return 0;
}

uint8_t DEV_ModuleInit(void)
{
    errno = 0;
    if (wiringPiSetupGpio() < 0) {
        DEV_Report_Failure("GPIO library set-up", DEV_Failure_Errno());
        DEV_Puts("set wiringPi lib failed\t!!! \r");
        return 1;
    }
    if (DEV_Puts("set wiringPi lib success  !!! \r") != 0) {
        return 1;
    }

    DEV_Replace_Handle(TCS34725_ADDRESS);
    softPwmCreate(DEV_LIGHT_PIN, DEV_LIGHT_INITIAL, DEV_LIGHT_RANGE);
    pinMode(DEV_INT_PIN, INPUT);
    pullUpDnControl(DEV_INT_PIN, PUD_UP);
    return 0;
}

void DEV_ModuleExit(void)
{
    // Everything acquired at set-up is held until the process ends.
}

void DEV_Set_I2CAddress(uint8_t Add)
{
    DEV_Replace_Handle(Add);
}

// Notes the outcome of a transfer the library has just made; errno was
// cleared before it, so that a stale value is never taken for its reason.
static int DEV_Note_Transfer(int result)
{
    DEV_transfer_error = result < 0 ? DEV_Failure_Errno() : 0;
    return result;
}

void DEV_I2C_WriteByte(uint8_t add_, uint8_t data_)
{
    errno = 0;
    DEV_Note_Transfer(wiringPiI2CWriteReg8(fd, add_, data_));
}

void DEV_I2C_WriteWord(uint8_t add_, uint16_t data_)
{
    errno = 0;
    DEV_Note_Transfer(wiringPiI2CWriteReg16(fd, add_, data_));
}

uint8_t DEV_I2C_ReadByte(uint8_t add_)
{
    // A failed transfer (-1) arrives as 0xFF.
    errno = 0;
    return (uint8_t)DEV_Note_Transfer(wiringPiI2CReadReg8(fd, add_));
}

uint16_t DEV_I2C_ReadWord(uint8_t add_)
{
    // A failed transfer (-1) arrives as 0xFFFF.
    errno = 0;
    return (uint16_t)DEV_Note_Transfer(wiringPiI2CReadReg16(fd, add_));
}

int DEV_I2C_Error(void)
{
    return DEV_transfer_error;
}
