// TCS34725 colour light-to-digital sensor driver.
#ifndef TCS34725_H
#define TCS34725_H

#include <stdint.h>

#include "DEV_Config.h"

// Command byte: bit 7 marks a command, bits 6..5 select the transfer type.
#define TCS34725_CMD_BIT 0x80
#define TCS34725_CMD_AUTO_INCREMENT 0x20  // read/write successive registers
#define TCS34725_CMD_SPECIAL 0x60         // special function in bits 4..0

// Register numbers (without the command bit).
#define TCS34725_ENABLE 0x00  // power and function enables
#define TCS34725_ENABLE_PON 0x01   // power on
#define TCS34725_ENABLE_AEN 0x02   // RGBC conversions enabled
#define TCS34725_ENABLE_AIEN 0x10  // interrupt output enabled
#define TCS34725_ATIME 0x01    // integration time, 256 - cycles of 2.4 ms
#define TCS34725_AILTL 0x04    // clear low threshold, low byte
#define TCS34725_AILTH 0x05    // clear low threshold, high byte
#define TCS34725_AIHTL 0x06    // clear high threshold, low byte
#define TCS34725_AIHTH 0x07    // clear high threshold, high byte
#define TCS34725_PERS 0x0C     // interrupt persistence filter, 0..15
#define TCS34725_PERS_MAX 0x0F
#define TCS34725_CONTROL 0x0F  // analog gain
#define TCS34725_ID 0x12       // identity
#define TCS34725_ID_TCS34721_5 0x44  // TCS34721 / TCS34725
#define TCS34725_ID_TCS34723_7 0x4D  // TCS34723 / TCS34727
#define TCS34725_CDATAL 0x14   // clear count, low byte first
#define TCS34725_RDATAL 0x16   // red count
#define TCS34725_GDATAL 0x18   // green count
#define TCS34725_BDATAL 0x1A   // blue count
#define TCS34725_SF_CLEAR_INT 0x06  // special function: clear channel interrupt

// One RGBC reading: raw counts of the red, green, blue and clear channels.
typedef struct {
    uint16_t R;
    uint16_t G;
    uint16_t B;
    uint16_t C;
} RGB;

// ATIME register values: 256 minus the number of 2.4 ms integration cycles.
enum TCS34725IntegrationTime_t : uint32_t {
    TCS34725_INTEGRATIONTIME_2_4MS = 0xFF,
    TCS34725_INTEGRATIONTIME_24MS = 0xF6,
    TCS34725_INTEGRATIONTIME_50MS = 0xEB,
    TCS34725_INTEGRATIONTIME_101MS = 0xD5,
    TCS34725_INTEGRATIONTIME_154MS = 0xC0,
    TCS34725_INTEGRATIONTIME_700MS = 0x00,
};

// CONTROL register gain codes.
enum TCS34725Gain_t : uint32_t {
    TCS34725_GAIN_1X = 0,
    TCS34725_GAIN_4X = 1,
    TCS34725_GAIN_16X = 2,
    TCS34725_GAIN_60X = 3,
};

// The integration time and gain in force: as last set (TCS34725_Init sets
// 154 ms and 60x). The configuration checks expect them, and a configuration
// written again after a loss writes them.
extern TCS34725IntegrationTime_t IntegrationTime_t;
extern TCS34725Gain_t Gain_t;

// Every register transfer of the driver is followed: a failed one is told on
// standard error, the first at once, then at most one count per 10 s while
// failures go on, and one line when transfers work again.

// Opens a fresh handle for the sensor, checks its identity, configures it
// (154 ms, 60x, thresholds, persistence), powers it on with its interrupt
// enabled, reads the configuration back and sets the light to 40. 0 on
// success; 1, with nothing written to the sensor, when the identity read
// fails or gives an unknown identity (one line on standard error tells
// which); 1 also when a transfer of the configuration fails: the steps stop
// there, the light is left alone, and the failed transfer is told on standard
// error. A read-back that finds the configuration lost (a reset during the
// start-up) is told and the configuration written once more. After a success
// the configuration is watched by the acquisitions (TCS34725_Get_RGBData).
uint8_t TCS34725_Init(void);
// Powers the sensor off, keeping its other ENABLE bits; writes nothing when
// the read of ENABLE fails. The configuration is no longer watched, until the
// next TCS34725_Init; TCS34725_Interrupt_Disable likewise.
void TCS34725_Disable(void);
// A range change: one register write, and the value in force from then on.
// A write that fails has the configuration written again, from it, at the
// next acquisition, without a loss told.
void TCS34725_Set_Integration_Time(TCS34725IntegrationTime_t time);
void TCS34725_Set_Gain(TCS34725Gain_t gain);
// Disarms the interrupt, keeping the other ENABLE bits; writes nothing when
// the read of ENABLE fails.
void TCS34725_Interrupt_Disable(void);
// Reads clear, red, green and blue, then waits the integration time; a failed
// read shows as 0xFFFF in its channel. Before the reads it asks millis() and,
// at most once a second (at every acquisition while failed transfers are
// being followed, and at the next one after they work again), reads ATIME,
// CONTROL, PERS and ENABLE back, one byte each. A sensor without all of PON,
// AEN and AIEN, or with another integration time, gain or persistence than
// in force, has lost its configuration: one line on standard error (at most
// one per 10 s; the next says how many it held back), the configuration in
// force written again and read back, and a wait until its first conversion
// has completed before the channels are read. A configuration cut short by a
// failed transfer is finished at the next acquisitions, from the step that
// failed, without a word.
RGB TCS34725_Get_RGBData(void);
// What the last TCS34725_Get_RGBData gave, for callers that keep readings.
#define TCS34725_READING_OK 0      // every read worked, on a sensor last found configured
#define TCS34725_READING_FAILED 1  // a transfer of the acquisition failed
#define TCS34725_READING_STALE 2   // the configuration, found lost or cut short, is not yet written again whole
uint8_t TCS34725_Get_Reading_Status(void);
// Reads the configuration back now, what the acquisitions' check reads (four
// bytes, and it counts as that check): 1 when the sensor holds what the driver
// wrote; 0 when it does not (told and written again, as the acquisitions' own
// check does; the next acquisition waits for the first conversion), when a
// configuration cut short is still being finished (it goes on with it), or
// when a read failed. A caller that keeps readings drops those taken since the
// last check that found it intact.
uint8_t TCS34725_Configuration_Intact(void);
// Whether the last TCS34725_Configuration_Intact gave 0 because a read of
// the configuration failed (1), so that nothing is known of it, rather than
// for a loss or a configuration still being finished (0).
uint8_t TCS34725_Configuration_Unread(void);
uint8_t TCS34725_GetLux_Interrupt(uint16_t Threshold_H, uint16_t Threshold_L);
uint32_t TCS34725_GetRGB888(RGB rgb);
uint16_t TCS34725_GetRGB565(RGB rgb);
void TCS34725_SetLight(uint16_t value);

// Estimates from one reading: correlated colour temperature in kelvin and
// illuminance in lux (the latter at the current integration time and gain).
uint16_t TCS34725_Get_ColorTemp(RGB rgb);
uint16_t TCS34725_Get_Lux(RGB rgb);

#endif
