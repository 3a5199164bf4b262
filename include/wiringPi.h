// Our stand-in declarations of the Raspberry Pi GPIO library's core
// interface, shared by the boards that answer it (sim/ and linuxboard/).
// Declares only the calls and constants the monitor uses, with the library's
// C signatures, so the program sources build unchanged against any of them.
#ifndef TCS_STANDIN_WIRINGPI_H
#define TCS_STANDIN_WIRINGPI_H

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
// Milliseconds since the library was set up; wraps after about 49 days.
unsigned int millis(void);

#ifdef __cplusplus
}
#endif

#endif
