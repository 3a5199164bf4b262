// Board simulator: core GPIO interface of the Raspberry Pi GPIO library.
// Declares only the calls and constants the monitor uses, with the library's
// C signatures, so the program sources build unchanged against either.
#ifndef SIM_WIRINGPI_H
#define SIM_WIRINGPI_H

// Pin modes.
#define INPUT 0
#define OUTPUT 1

// Logic levels.
#define LOW 0
#define HIGH 1

// Pull-up / pull-down resistor settings.
#define PUD_OFF 0
#define PUD_DOWN 1
#define PUD_UP 2

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetupGpio(void);
void pinMode(int pin, int mode);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);
void delay(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif
