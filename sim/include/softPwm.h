// Board simulator: software PWM of the GPIO library.
#ifndef SIM_SOFTPWM_H
#define SIM_SOFTPWM_H

#ifdef __cplusplus
extern "C" {
#endif

int softPwmCreate(int pin, int value, int range);
void softPwmWrite(int pin, int value);

#ifdef __cplusplus
}
#endif

#endif
