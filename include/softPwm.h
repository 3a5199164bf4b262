// Our stand-in declarations of the GPIO library's software PWM, shared by
// the boards that answer it.
#ifndef TCS_STANDIN_SOFTPWM_H
#define TCS_STANDIN_SOFTPWM_H

#ifdef __cplusplus
extern "C" {
#endif

int softPwmCreate(int pin, int value, int range);
void softPwmWrite(int pin, int value);

#ifdef __cplusplus
}
#endif

#endif
