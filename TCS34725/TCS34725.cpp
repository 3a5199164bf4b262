// TCS34725 driver: command framing, start-up, RGBC acquisition, the
// interrupt check, the light and the colour conversions.
#include "TCS34725.h"

#include <softPwm.h>
#include <wiringPi.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Start-up configuration.
static const uint16_t TCS34725_INIT_THRESHOLD_H = 0xFF00;
static const uint16_t TCS34725_INIT_THRESHOLD_L = 0x00FF;
// Persistence code 2: two out-of-range conversions in a row raise the interrupt.
static const uint8_t TCS34725_INIT_PERSISTENCE = 2;
static const uint16_t TCS34725_INIT_LIGHT = 40;
// Time the sensor needs after each power/enable step.
static const unsigned int TCS34725_ENABLE_SETTLE_MS = 3;

// The light's PWM range: duty values run from 0 to this.
static const uint16_t TCS34725_LIGHT_MAX = 100;

// Colour conversion: channels at or below this count are black.
static const uint16_t TCS34725_BLACK_LEVEL = 30;

// Colour temperature from the blue/red ratio: slope and offset in kelvin.
static const double TCS34725_CCT_SLOPE = 3810.0;
static const double TCS34725_CCT_OFFSET = 1391.0;
// Length of one integration cycle.
static const double TCS34725_CYCLE_MS = 2.4;
// Lux from the compensated channels; green counts with weight 1.
static const double TCS34725_LUX_RED = 0.136;
static const double TCS34725_LUX_BLUE = -0.444;
// Device factor of the counts per lux.
static const float TCS34725_DEVICE_FACTOR = 310.0f;

TCS34725IntegrationTime_t IntegrationTime_t = TCS34725_INTEGRATIONTIME_700MS;
TCS34725Gain_t Gain_t = TCS34725_GAIN_60X;

// Failed transfers are told on standard error without flooding a log that
// runs for months: the first at once; while failures go on, at most one count
// per interval; once an interval has passed without failure, that transfers
// work again and how many failed in all. Time is the library's millis(); the
// accounting asks it only while failures are being followed.
static const unsigned int TCS34725_REPORT_INTERVAL_MS = 10000;

static struct {
    int failing;                    // failures are being followed
    unsigned long long failed;      // failed transfers since the first
    unsigned long long unreported;  // failed transfers since the last line
    unsigned int last_line_ms;      // when the last line was written
    unsigned int last_failure_ms;
} TCS34725_bus_report;

// Failed transfers since the process started: a step of the configuration
// failed when this grew during it.
static unsigned long long TCS34725_failures;

// The sensor's configuration is checked at the start of an acquisition: at
// most once per interval on a healthy bus; at every acquisition while
// failures are being followed, and at the next one after transfers work
// again, since a sensor that lost its power during an outage comes back with
// its power-on registers.
static const unsigned int TCS34725_CHECK_INTERVAL_MS = 1000;
// The ENABLE bits of a configured sensor; a power-on reset clears them all.
static const uint8_t TCS34725_ENABLE_CONFIGURED = TCS34725_ENABLE_PON | TCS34725_ENABLE_AEN | TCS34725_ENABLE_AIEN;
// The fields of CONTROL and PERS that the driver writes; their other bits are
// reserved, so a read-back compares only these.
static const uint8_t TCS34725_CONTROL_GAIN_MASK = 0x03;
static const uint8_t TCS34725_PERS_MASK = 0x0F;

// The configuration is written in steps, in this order. A step in which a
// transfer failed is where the next attempt resumes, so that a bus failing
// every other transfer still gets the configuration written in the end.
enum TCS34725_Step {
    TCS34725_STEP_INTEGRATION_TIME,
    TCS34725_STEP_GAIN,
    TCS34725_STEP_THRESHOLDS,
    TCS34725_STEP_PERSISTENCE,
    TCS34725_STEP_POWER_ON,
    TCS34725_STEP_INTERRUPT_ENABLE,
    TCS34725_STEP_READ_BACK,  // then one step per register of TCS34725_READ_BACK
};
// Read back, one byte each, once every step has been written. A power-on reset
// before the ENABLE writes leaves ENABLE set over registers at their power-on
// values: only this read-back finds it. ENABLE comes last, so that a reset
// between two of these reads shows in it.
static const uint8_t TCS34725_READ_BACK[] = {TCS34725_ATIME, TCS34725_CONTROL, TCS34725_AILTL, TCS34725_AILTH,
                                             TCS34725_AIHTL, TCS34725_AIHTH,   TCS34725_PERS,  TCS34725_ENABLE};
#define TCS34725_READ_BACK_COUNT ((int)(sizeof TCS34725_READ_BACK / sizeof TCS34725_READ_BACK[0]))
static const int TCS34725_STEPS = TCS34725_STEP_READ_BACK + TCS34725_READ_BACK_COUNT;
// Read at each check (and by TCS34725_Configuration_Intact), one byte each:
// the registers that nothing but a configuration writes again. The
// thresholds are left out: every interrupt check writes them.
static const uint8_t TCS34725_CHECKED[] = {TCS34725_ATIME, TCS34725_CONTROL, TCS34725_PERS, TCS34725_ENABLE};
#define TCS34725_CHECKED_COUNT ((int)(sizeof TCS34725_CHECKED / sizeof TCS34725_CHECKED[0]))

static struct {
    int watching;          // the sensor should hold the configuration in force
    int clock_started;     // last_check_ms holds a time
    int due;               // check at the next acquisition
    unsigned int last_check_ms;
    int unfinished;        // a configuration is being written: its steps from next_step on are to go
    int next_step;
    int await_conversion;  // written again: the next acquisition waits for its first conversion
    uint8_t read_back[TCS34725_READ_BACK_COUNT];
} TCS34725_config_check;

// What the driver last asked the sensor to hold, beside the integration time
// and gain (IntegrationTime_t, Gain_t) and ENABLE.
static struct {
    uint16_t threshold_h;
    uint16_t threshold_l;
    uint8_t persistence;
} TCS34725_asked = {TCS34725_INIT_THRESHOLD_H, TCS34725_INIT_THRESHOLD_L, TCS34725_INIT_PERSISTENCE};

// A lost configuration is told like failed transfers: at most one line per
// interval; the next line after it says how many losses it held back.
static struct {
    int told;                       // a line has been written
    unsigned int last_line_ms;
    unsigned long long held_back;  // losses since the last line
} TCS34725_loss_report;

// Outcome of the last acquisition (TCS34725_Get_Reading_Status).
static uint8_t TCS34725_reading_status = TCS34725_READING_FAILED;
// The last TCS34725_Configuration_Intact could not read the configuration.
static uint8_t TCS34725_config_unread = 0;

// One line on standard error: "program: message".
static void TCS34725_Report(const char *format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, message);
}

static void TCS34725_Transfer_Failed(const char *operation, uint8_t command, int err)
{
    unsigned int now = millis();
    TCS34725_failures++;
    if (!TCS34725_bus_report.failing) {
        TCS34725_bus_report.failing = 1;
        TCS34725_bus_report.failed = 1;
        TCS34725_bus_report.unreported = 0;
        TCS34725_bus_report.last_line_ms = now;
        TCS34725_Report("I2C %s of register 0x%02X at address 0x%02X failed: %s", operation, command,
                        TCS34725_ADDRESS, strerror(err));
    } else {
        TCS34725_bus_report.failed++;
        TCS34725_bus_report.unreported++;
        // Unsigned differences stay right across the wrap of millis().
        unsigned int since_line = now - TCS34725_bus_report.last_line_ms;
        if (since_line >= TCS34725_REPORT_INTERVAL_MS) {
            TCS34725_Report("%llu more I2C transfers at address 0x%02X failed in the last %u.%u s",
                            TCS34725_bus_report.unreported, TCS34725_ADDRESS, since_line / 1000,
                            since_line % 1000 / 100);
            TCS34725_bus_report.unreported = 0;
            TCS34725_bus_report.last_line_ms = now;
        }
    }
    TCS34725_bus_report.last_failure_ms = now;
}

static void TCS34725_Transfer_Worked(void)
{
    if (!TCS34725_bus_report.failing) {
        return;
    }
    unsigned int now = millis();
    if (now - TCS34725_bus_report.last_failure_ms >= TCS34725_REPORT_INTERVAL_MS) {
        TCS34725_Report("I2C transfers at address 0x%02X work again: %llu failed in all", TCS34725_ADDRESS,
                        TCS34725_bus_report.failed);
        TCS34725_bus_report.failing = 0;
        TCS34725_config_check.due = 1;
    }
}

// Follows the outcome of the transfer the device layer has just made.
static void TCS34725_Account(const char *operation, uint8_t command)
{
    int err = DEV_I2C_Error();
    if (err != 0) {
        TCS34725_Transfer_Failed(operation, command, err);
    } else {
        TCS34725_Transfer_Worked();
    }
}

// The command byte for register add: bit 7 of add gives way to the command bit.
static uint8_t TCS34725_Command(uint8_t add)
{
    return TCS34725_CMD_BIT | (add & 0x7F);
}

static void TCS34725_WriteByte(uint8_t add, uint8_t data)
{
    DEV_I2C_WriteByte(TCS34725_Command(add), data);
    TCS34725_Account("byte write", TCS34725_Command(add));
}

static uint8_t TCS34725_ReadByte(uint8_t add)
{
    uint8_t value = DEV_I2C_ReadByte(TCS34725_Command(add));
    TCS34725_Account("byte read", TCS34725_Command(add));
    return value;
}

static uint16_t TCS34725_ReadWord(uint8_t add)
{
    uint16_t value = DEV_I2C_ReadWord(TCS34725_Command(add));
    TCS34725_Account("word read", TCS34725_Command(add));
    return value;
}

// Read-modify-write of ENABLE. When the read fails nothing is written: the
// all-ones it returns would set bits that nobody asked for.
static void TCS34725_Modify_Enable(uint8_t set, uint8_t clear)
{
    uint8_t reg = TCS34725_ReadByte(TCS34725_ENABLE);
    if (DEV_I2C_Error() != 0) {
        return;
    }
    TCS34725_WriteByte(TCS34725_ENABLE, (uint8_t)((reg & ~clear) | set));
}

// Float to count: truncate toward zero into 32 bits; NaN and negative values
// give 0, values of 2^32 or more give 2^32 - 1.
static uint32_t TCS34725_Float_To_U32(float value)
{
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 4294967296.0f) {
        return 0xFFFFFFFFu;
    }
    return (uint32_t)value;
}

// An estimate as a count: like TCS34725_Float_To_U32, but anything of 65535 or
// more reads 65535 rather than wrapping.
static uint16_t TCS34725_Float_To_Estimate(float value)
{
    uint32_t count = TCS34725_Float_To_U32(value);
    return count > 0xFFFF ? 0xFFFF : (uint16_t)count;
}

static void TCS34725_Enable(void)
{
    TCS34725_WriteByte(TCS34725_ENABLE, TCS34725_ENABLE_PON);
    delay(TCS34725_ENABLE_SETTLE_MS);
    TCS34725_WriteByte(TCS34725_ENABLE, TCS34725_ENABLE_PON | TCS34725_ENABLE_AEN);
    delay(TCS34725_ENABLE_SETTLE_MS);
}

void TCS34725_Disable(void)
{
    // Off on purpose: the configuration is no longer watched.
    TCS34725_config_check.watching = 0;
    TCS34725_Modify_Enable(0, TCS34725_ENABLE_PON | TCS34725_ENABLE_AEN);
}

// A register of the configuration written by a caller with a value other
// than the one asked before (the configuration's own steps write the values
// in force, so never come here).
// When that write failed, the sensor may hold either value: the configuration
// is written again from that register's step on, at the next acquisition,
// without a word (the sensor lost nothing). When it worked while a
// configuration is being written, what was read back before it is read again.
static void TCS34725_Asked_Anew(int step, int failed)
{
    if (failed) {
        if (!TCS34725_config_check.unfinished || TCS34725_config_check.next_step > step) {
            TCS34725_config_check.next_step = step;
        }
        TCS34725_config_check.unfinished = 1;
    } else if (TCS34725_config_check.unfinished && TCS34725_config_check.next_step > TCS34725_STEP_READ_BACK) {
        TCS34725_config_check.next_step = TCS34725_STEP_READ_BACK;
    }
}

// A range change is one register write; the checks expect the new value.
void TCS34725_Set_Integration_Time(TCS34725IntegrationTime_t time)
{
    const unsigned long long failures = TCS34725_failures;
    const int anew = (uint8_t)time != (uint8_t)IntegrationTime_t;
    TCS34725_WriteByte(TCS34725_ATIME, (uint8_t)time);
    IntegrationTime_t = time;
    if (anew) {
        TCS34725_Asked_Anew(TCS34725_STEP_INTEGRATION_TIME, TCS34725_failures != failures);
    }
}

void TCS34725_Set_Gain(TCS34725Gain_t gain)
{
    const unsigned long long failures = TCS34725_failures;
    const int anew = ((uint8_t)gain & TCS34725_CONTROL_GAIN_MASK) != ((uint8_t)Gain_t & TCS34725_CONTROL_GAIN_MASK);
    TCS34725_WriteByte(TCS34725_CONTROL, (uint8_t)gain);
    Gain_t = gain;
    if (anew) {
        TCS34725_Asked_Anew(TCS34725_STEP_GAIN, TCS34725_failures != failures);
    }
}

static void TCS34725_Interrupt_Enable(void)
{
    TCS34725_Modify_Enable(TCS34725_ENABLE_AIEN, 0);
}

void TCS34725_Interrupt_Disable(void)
{
    TCS34725_config_check.watching = 0;
    TCS34725_Modify_Enable(0, TCS34725_ENABLE_AIEN);
}

static void TCS34725_Set_Interrupt_Persistence_Reg(uint8_t TCS34725_PER)
{
    if (TCS34725_PER > TCS34725_PERS_MAX) {
        TCS34725_PER = TCS34725_PERS_MAX;
    }
    const unsigned long long failures = TCS34725_failures;
    const int anew = TCS34725_PER != TCS34725_asked.persistence;
    TCS34725_asked.persistence = TCS34725_PER;
    TCS34725_WriteByte(TCS34725_PERS, TCS34725_PER);
    if (anew) {
        TCS34725_Asked_Anew(TCS34725_STEP_PERSISTENCE, TCS34725_failures != failures);
    }
}

static void TCS34725_Set_Interrupt_Threshold(uint16_t Threshold_H, uint16_t Threshold_L)
{
    const unsigned long long failures = TCS34725_failures;
    const int anew = Threshold_H != TCS34725_asked.threshold_h || Threshold_L != TCS34725_asked.threshold_l;
    TCS34725_asked.threshold_h = Threshold_H;
    TCS34725_asked.threshold_l = Threshold_L;
    TCS34725_WriteByte(TCS34725_AILTL, Threshold_L & 0xFF);
    TCS34725_WriteByte(TCS34725_AILTH, Threshold_L >> 8);
    TCS34725_WriteByte(TCS34725_AIHTL, Threshold_H & 0xFF);
    TCS34725_WriteByte(TCS34725_AIHTH, Threshold_H >> 8);
    if (anew) {
        TCS34725_Asked_Anew(TCS34725_STEP_THRESHOLDS, TCS34725_failures != failures);
    }
}

static void TCS34725_Clear_Interrupt_Flag(void)
{
    TCS34725_WriteByte(TCS34725_CMD_SPECIAL | TCS34725_SF_CLEAR_INT, 0x00);
}

// What a configured sensor holds in register reg (its fields the driver
// writes), and whether value is that.
static uint8_t TCS34725_Field(uint8_t reg, uint8_t value)
{
    switch (reg) {
    case TCS34725_ENABLE: return value & TCS34725_ENABLE_CONFIGURED;
    case TCS34725_CONTROL: return value & TCS34725_CONTROL_GAIN_MASK;
    case TCS34725_PERS: return value & TCS34725_PERS_MASK;
    default: return value;
    }
}

static uint8_t TCS34725_Expected(uint8_t reg)
{
    switch (reg) {
    case TCS34725_ENABLE: return TCS34725_ENABLE_CONFIGURED;
    case TCS34725_ATIME: return (uint8_t)IntegrationTime_t;
    case TCS34725_CONTROL: return TCS34725_Field(reg, (uint8_t)Gain_t);
    case TCS34725_AILTL: return TCS34725_asked.threshold_l & 0xFF;
    case TCS34725_AILTH: return TCS34725_asked.threshold_l >> 8;
    case TCS34725_AIHTL: return TCS34725_asked.threshold_h & 0xFF;
    case TCS34725_AIHTH: return TCS34725_asked.threshold_h >> 8;
    case TCS34725_PERS: return TCS34725_Field(reg, TCS34725_asked.persistence);
    default: return 0;
    }
}

static int TCS34725_Holds(uint8_t reg, uint8_t value)
{
    return TCS34725_Field(reg, value) == TCS34725_Expected(reg);
}

static const char *TCS34725_Register_Name(uint8_t reg)
{
    switch (reg) {
    case TCS34725_ENABLE: return "ENABLE";
    case TCS34725_ATIME: return "ATIME";
    case TCS34725_CONTROL: return "CONTROL";
    case TCS34725_AILTL: return "AILTL";
    case TCS34725_AILTH: return "AILTH";
    case TCS34725_AIHTL: return "AIHTL";
    case TCS34725_AIHTH: return "AIHTH";
    case TCS34725_PERS: return "PERS";
    default: return "?";
    }
}

// Tells a lost configuration found at board time now in the count registers
// of regs, which hold values (ENABLE among them): ENABLE as it was, then every
// other register that differs from what was written. At most one line per
// interval; the next one says how many it held back.
static void TCS34725_Report_Loss(unsigned int now, const uint8_t *regs, const uint8_t *values, int count)
{
    if (TCS34725_loss_report.told && now - TCS34725_loss_report.last_line_ms < TCS34725_REPORT_INTERVAL_MS) {
        TCS34725_loss_report.held_back++;
        return;
    }
    char found[192];
    size_t len = 0;
    for (int n = 0; n < count; n++) {
        if (regs[n] == TCS34725_ENABLE) {
            len += (size_t)snprintf(found, sizeof found, "ENABLE 0x%02X", values[n]);
        }
    }
    for (int n = 0; n < count && len < sizeof found; n++) {
        if (regs[n] != TCS34725_ENABLE && !TCS34725_Holds(regs[n], values[n])) {
            len += (size_t)snprintf(found + len, sizeof found - len, ", %s 0x%02X", TCS34725_Register_Name(regs[n]),
                                    values[n]);
        }
    }
    if (TCS34725_loss_report.held_back > 0 && len < sizeof found) {
        unsigned int since_line = now - TCS34725_loss_report.last_line_ms;
        snprintf(found + len, sizeof found - len, "; %llu more held back in the last %u.%u s",
                 TCS34725_loss_report.held_back, since_line / 1000, since_line % 1000 / 100);
    }
    TCS34725_Report("sensor at address 0x%02X lost its configuration (%s): configuring it again", TCS34725_ADDRESS,
                    found);
    TCS34725_loss_report.told = 1;
    TCS34725_loss_report.last_line_ms = now;
    TCS34725_loss_report.held_back = 0;
}

static void TCS34725_Run_Step(int step)
{
    switch (step) {
    case TCS34725_STEP_INTEGRATION_TIME: TCS34725_Set_Integration_Time(IntegrationTime_t); break;
    case TCS34725_STEP_GAIN: TCS34725_Set_Gain(Gain_t); break;
    case TCS34725_STEP_THRESHOLDS:
        TCS34725_Set_Interrupt_Threshold(TCS34725_asked.threshold_h, TCS34725_asked.threshold_l);
        break;
    case TCS34725_STEP_PERSISTENCE: TCS34725_Set_Interrupt_Persistence_Reg(TCS34725_asked.persistence); break;
    case TCS34725_STEP_POWER_ON: TCS34725_Enable(); break;
    case TCS34725_STEP_INTERRUPT_ENABLE: TCS34725_Interrupt_Enable(); break;
    default: {
        const int n = step - TCS34725_STEP_READ_BACK;
        TCS34725_config_check.read_back[n] = TCS34725_ReadByte(TCS34725_READ_BACK[n]);
        break;
    }
    }
}

// Outcomes of writing the configuration.
enum {
    TCS34725_CONFIGURED,  // every step went through and the sensor holds it all
    TCS34725_CUT_SHORT,   // a transfer failed: the next attempt resumes at its step
    TCS34725_LOST,        // the read-back found a register other than written: lost again
};

// A configuration in force (integration time, gain, thresholds, persistence
// as last asked), to be written from its first step.
static void TCS34725_Start_Configuration(void)
{
    TCS34725_config_check.unfinished = 1;
    TCS34725_config_check.next_step = 0;
}

// Writes the steps still to go, stopping after a step in which a transfer
// failed (the transfer accounting has told it). Failures only ever grow, so a
// count taken before a step tells whether it failed.
static int TCS34725_Continue_Configuration(void)
{
    while (TCS34725_config_check.next_step < TCS34725_STEPS) {
        const unsigned long long failures = TCS34725_failures;
        TCS34725_Run_Step(TCS34725_config_check.next_step);
        if (TCS34725_failures != failures) {
            return TCS34725_CUT_SHORT;
        }
        TCS34725_config_check.next_step++;
    }
    TCS34725_config_check.unfinished = 0;
    for (int n = 0; n < TCS34725_READ_BACK_COUNT; n++) {
        if (!TCS34725_Holds(TCS34725_READ_BACK[n], TCS34725_config_check.read_back[n])) {
            return TCS34725_LOST;
        }
    }
    return TCS34725_CONFIGURED;
}

// The read-back of the configuration just written found it lost: told, and
// written again from the start.
static void TCS34725_Lost_At_Read_Back(unsigned int now)
{
    TCS34725_Report_Loss(now, TCS34725_READ_BACK, TCS34725_config_check.read_back, TCS34725_READ_BACK_COUNT);
    TCS34725_Start_Configuration();
}

uint8_t TCS34725_Init(void)
{
    TCS34725_config_check.watching = 0;
    DEV_Set_I2CAddress(TCS34725_ADDRESS);

    // Read past the transfer accounting: a failure here is told once, as the
    // start-up failure it is.
    uint8_t id = DEV_I2C_ReadByte(TCS34725_Command(TCS34725_ID));
    int err = DEV_I2C_Error();
    if (err != 0) {
        TCS34725_Report("identity read at address 0x%02X failed: %s", TCS34725_ADDRESS, strerror(err));
        return 1;
    }
    if (id != TCS34725_ID_TCS34721_5 && id != TCS34725_ID_TCS34723_7) {
        TCS34725_Report("unrecognised sensor at address 0x%02X: identity 0x%02X, expected 0x%02X or 0x%02X",
                        TCS34725_ADDRESS, id, TCS34725_ID_TCS34721_5, TCS34725_ID_TCS34723_7);
        return 1;
    }

    // The start-up configuration becomes the one in force.
    IntegrationTime_t = TCS34725_INTEGRATIONTIME_154MS;
    Gain_t = TCS34725_GAIN_60X;
    TCS34725_asked.threshold_h = TCS34725_INIT_THRESHOLD_H;
    TCS34725_asked.threshold_l = TCS34725_INIT_THRESHOLD_L;
    TCS34725_asked.persistence = TCS34725_INIT_PERSISTENCE;
    TCS34725_config_check.await_conversion = 0;
    TCS34725_Start_Configuration();
    int outcome = TCS34725_Continue_Configuration();
    // A sensor reset in the middle of its start-up is told and configured
    // once more here; should it lose that too, the acquisitions go on with it.
    // Its counts until then may come from what it lost: the first
    // acquisition waits for its first conversion.
    if (outcome == TCS34725_LOST) {
        TCS34725_Lost_At_Read_Back(millis());
        outcome = TCS34725_Continue_Configuration();
        if (outcome == TCS34725_LOST) {
            TCS34725_Lost_At_Read_Back(millis());
        }
        TCS34725_config_check.await_conversion = 1;
    }
    if (outcome == TCS34725_CUT_SHORT) {
        return 1;
    }
    TCS34725_SetLight(TCS34725_INIT_LIGHT);
    TCS34725_config_check.watching = 1;
    TCS34725_config_check.clock_started = 0;
    TCS34725_config_check.due = 0;
    return 0;
}

// How long one acquisition waits after reading the channels. The waits are the
// nominal times the settings are named after; a value that is no known setting
// gets no wait.
static unsigned int TCS34725_Acquisition_Wait_Ms(uint32_t time)
{
    switch (time) {
    case TCS34725_INTEGRATIONTIME_2_4MS: return 3;
    case TCS34725_INTEGRATIONTIME_24MS: return 24;
    case TCS34725_INTEGRATIONTIME_50MS: return 50;
    case TCS34725_INTEGRATIONTIME_101MS: return 101;
    case TCS34725_INTEGRATIONTIME_154MS: return 154;
    case TCS34725_INTEGRATIONTIME_700MS: return 700;
    default: return 0;
    }
}

// Time from the AEN write to the end of the first conversion: one 2.4 ms
// initialisation cycle, then the integration, in whole milliseconds rounded up.
static unsigned int TCS34725_First_Conversion_Ms(void)
{
    uint32_t cycles = 256u - (IntegrationTime_t & 0xFF) + 1;
    return (unsigned int)((cycles * 24 + 9) / 10);
}

// Outcomes of a check of the configuration.
enum {
    TCS34725_CHECK_SKIPPED,     // not watched, or not due
    TCS34725_CHECK_INTACT,      // read back: the sensor holds it
    TCS34725_CHECK_UNREAD,      // a read failed: nothing is known
    TCS34725_CHECK_WRITTEN,     // written again in full: its first conversion is to come
    TCS34725_CHECK_UNFINISHED,  // being written again, cut short by a failed transfer
};

// The sensor found without its configuration at board time now: told, and
// written again from the start.
static int TCS34725_Configure_Again(unsigned int now)
{
    TCS34725_Start_Configuration();
    int outcome = TCS34725_Continue_Configuration();
    if (outcome == TCS34725_LOST) {
        TCS34725_Lost_At_Read_Back(now);
    }
    if (outcome != TCS34725_CONFIGURED) {
        return TCS34725_CHECK_UNFINISHED;
    }
    TCS34725_config_check.await_conversion = 1;
    return TCS34725_CHECK_WRITTEN;
}

// The check, when due or asked for (on_demand): a configuration cut short is
// finished, without a word, since what it left is the driver's own doing;
// otherwise TCS34725_CHECKED are read back, and a sensor that does not hold
// them has lost its configuration: told and configured again.
static int TCS34725_Check_Configuration(int on_demand)
{
    if (!TCS34725_config_check.watching) {
        return TCS34725_CHECK_SKIPPED;
    }
    unsigned int now = millis();
    if (TCS34725_config_check.unfinished) {
        TCS34725_config_check.clock_started = 1;
        TCS34725_config_check.due = 0;
        TCS34725_config_check.last_check_ms = now;
        int outcome = TCS34725_Continue_Configuration();
        if (outcome == TCS34725_LOST) {
            TCS34725_Report_Loss(now, TCS34725_READ_BACK, TCS34725_config_check.read_back,
                                 TCS34725_READ_BACK_COUNT);
            return TCS34725_Configure_Again(now);
        }
        if (outcome == TCS34725_CUT_SHORT) {
            return TCS34725_CHECK_UNFINISHED;
        }
        TCS34725_config_check.await_conversion = 1;
        return TCS34725_CHECK_WRITTEN;
    }
    if (!on_demand) {
        if (!TCS34725_config_check.clock_started) {
            TCS34725_config_check.clock_started = 1;
            TCS34725_config_check.last_check_ms = now;
            return TCS34725_CHECK_SKIPPED;
        }
        if (!TCS34725_config_check.due && !TCS34725_bus_report.failing &&
            now - TCS34725_config_check.last_check_ms < TCS34725_CHECK_INTERVAL_MS) {
            return TCS34725_CHECK_SKIPPED;
        }
    }
    TCS34725_config_check.clock_started = 1;
    TCS34725_config_check.due = 0;
    TCS34725_config_check.last_check_ms = now;

    uint8_t values[TCS34725_CHECKED_COUNT];
    for (int n = 0; n < TCS34725_CHECKED_COUNT; n++) {
        values[n] = TCS34725_ReadByte(TCS34725_CHECKED[n]);
        if (DEV_I2C_Error() != 0) {
            return TCS34725_CHECK_UNREAD;  // failures make the next acquisition check again
        }
    }
    for (int n = 0; n < TCS34725_CHECKED_COUNT; n++) {
        if (!TCS34725_Holds(TCS34725_CHECKED[n], values[n])) {
            TCS34725_Report_Loss(now, TCS34725_CHECKED, values, TCS34725_CHECKED_COUNT);
            return TCS34725_Configure_Again(now);
        }
    }
    return TCS34725_CHECK_INTACT;
}

RGB TCS34725_Get_RGBData(void)
{
    const int check = TCS34725_Check_Configuration(0);
    if (TCS34725_config_check.await_conversion) {
        // Until its first conversion completes the sensor holds zero counts,
        // which would pass for darkness.
        TCS34725_config_check.await_conversion = 0;
        delay(TCS34725_First_Conversion_Ms());
    }
    const unsigned long long failures = TCS34725_failures;

    RGB rgb;
    rgb.C = TCS34725_ReadWord(TCS34725_CDATAL | TCS34725_CMD_AUTO_INCREMENT);
    rgb.R = TCS34725_ReadWord(TCS34725_RDATAL | TCS34725_CMD_AUTO_INCREMENT);
    rgb.G = TCS34725_ReadWord(TCS34725_GDATAL | TCS34725_CMD_AUTO_INCREMENT);
    rgb.B = TCS34725_ReadWord(TCS34725_BDATAL | TCS34725_CMD_AUTO_INCREMENT);
    if (check == TCS34725_CHECK_UNFINISHED) {
        TCS34725_reading_status = TCS34725_READING_STALE;
    } else if (TCS34725_failures != failures) {
        TCS34725_reading_status = TCS34725_READING_FAILED;
    } else {
        TCS34725_reading_status = TCS34725_READING_OK;
    }

    unsigned int wait = TCS34725_Acquisition_Wait_Ms(IntegrationTime_t);
    if (wait > 0) {
        delay(wait);
    }
    return rgb;
}

uint8_t TCS34725_Get_Reading_Status(void)
{
    return TCS34725_reading_status;
}

uint8_t TCS34725_Configuration_Intact(void)
{
    TCS34725_config_unread = 0;
    if (TCS34725_config_check.watching) {
        const int check = TCS34725_Check_Configuration(1);
        TCS34725_config_unread = check == TCS34725_CHECK_UNREAD;
        return check == TCS34725_CHECK_INTACT ? 1 : 0;
    }
    // Not watched (off on purpose, or not started): compared, nothing told or written.
    for (int n = 0; n < TCS34725_CHECKED_COUNT; n++) {
        uint8_t value = TCS34725_ReadByte(TCS34725_CHECKED[n]);
        if (DEV_I2C_Error() != 0) {
            TCS34725_config_unread = 1;
            return 0;
        }
        if (!TCS34725_Holds(TCS34725_CHECKED[n], value)) {
            return 0;
        }
    }
    return 1;
}

uint8_t TCS34725_Configuration_Unread(void)
{
    return TCS34725_config_unread;
}

uint8_t TCS34725_GetLux_Interrupt(uint16_t Threshold_H, uint16_t Threshold_L)
{
    TCS34725_Set_Interrupt_Threshold(Threshold_H, Threshold_L);
    if (digitalRead(DEV_INT_PIN) == 0) {
        TCS34725_Clear_Interrupt_Flag();
        TCS34725_Set_Interrupt_Persistence_Reg(TCS34725_INIT_PERSISTENCE);
        return 1;
    }
    return 0;
}

// Colour conversion shared by both packings: scale the brightest channel into
// 0..254, remove the black level and stretch the rest back over 0..253.
static void TCS34725_Scale_Color(RGB rgb, uint16_t *r, uint16_t *g, uint16_t *b)
{
    uint16_t max = rgb.R;
    if (rgb.G > max) {
        max = rgb.G;
    }
    if (rgb.B > max) {
        max = rgb.B;
    }
    float scale = (float)(max / 255 + 1);

    uint16_t channel[3] = {rgb.R, rgb.G, rgb.B};
    for (int n = 0; n < 3; n++) {
        uint16_t v = (uint16_t)TCS34725_Float_To_U32((float)channel[n] / scale);
        v = v > TCS34725_BLACK_LEVEL ? v - TCS34725_BLACK_LEVEL : 0;
        channel[n] = (uint16_t)(v * 255 / 225);
    }
    *r = channel[0];
    *g = channel[1];
    *b = channel[2];
}

uint32_t TCS34725_GetRGB888(RGB rgb)
{
    uint16_t r, g, b;
    TCS34725_Scale_Color(rgb, &r, &g, &b);
    return ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
}

uint16_t TCS34725_GetRGB565(RGB rgb)
{
    uint16_t r, g, b;
    TCS34725_Scale_Color(rgb, &r, &g, &b);
    return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

void TCS34725_SetLight(uint16_t value)
{
    if (value <= TCS34725_LIGHT_MAX) {
        softPwmWrite(DEV_LIGHT_PIN, value);
    }
}

// Infrared in the colour channels: half of what red, green and blue together
// exceed the clear channel by.
static uint32_t TCS34725_Infrared(RGB rgb)
{
    uint32_t sum = (uint32_t)rgb.R + rgb.G + rgb.B;
    return sum > rgb.C ? (sum - rgb.C) / 2 : 0;
}

// A channel with the infrared removed; never below 0.
static uint16_t TCS34725_Compensate(uint16_t channel, uint32_t ir)
{
    return channel > ir ? (uint16_t)(channel - ir) : 0;
}

uint16_t TCS34725_Get_ColorTemp(RGB rgb)
{
    uint32_t ir = TCS34725_Infrared(rgb);
    float r_comp = TCS34725_Compensate(rgb.R, ir);
    float b_comp = TCS34725_Compensate(rgb.B, ir);

    // Double-precision arithmetic from the single-precision counts, rounded
    // back to single precision before it becomes a count.
    float cct = (float)(TCS34725_CCT_SLOPE * (double)b_comp / (double)r_comp + TCS34725_CCT_OFFSET);
    return TCS34725_Float_To_Estimate(cct);
}

uint16_t TCS34725_Get_Lux(RGB rgb)
{
    float atime_ms = (float)((uint32_t)(256u - (uint32_t)IntegrationTime_t) * TCS34725_CYCLE_MS);

    uint32_t ir = TCS34725_Infrared(rgb);
    float r_comp = TCS34725_Compensate(rgb.R, ir);
    float g_comp = TCS34725_Compensate(rgb.G, ir);
    float b_comp = TCS34725_Compensate(rgb.B, ir);

    float Gain_temp;
    switch (Gain_t) {
    case TCS34725_GAIN_4X: Gain_temp = 4; break;
    case TCS34725_GAIN_16X: Gain_temp = 16; break;
    case TCS34725_GAIN_60X: Gain_temp = 60; break;
    default: Gain_temp = 1; break;  // 1x, and any unknown code
    }

    float cpl = atime_ms * Gain_temp / TCS34725_DEVICE_FACTOR;
    float lux = (float)((TCS34725_LUX_RED * (double)r_comp + (double)g_comp + TCS34725_LUX_BLUE * (double)b_comp) /
                        (double)cpl);
    return TCS34725_Float_To_Estimate(lux);
}
