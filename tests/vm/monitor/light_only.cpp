// The light alone on the Linux board, through the library's own calls, as the
// monitor drives it: the PWM started at the duty given (default 60), then
// delay() over and over, as the monitor's measurements wait, until the
// process is ended. No other line is requested, so that what the board does
// with the light's line is all that a test sees.
//
//   light_only [DUTY]
#include <softPwm.h>
#include <wiringPi.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const int duty = argc > 1 ? std::atoi(argv[1]) : 60;
    if (wiringPiSetupGpio() < 0 || softPwmCreate(18, duty, 100) != 0) {
        return 1;
    }
    for (;;) {
        delay(100);
    }
}
