/*
 * The stand-in for lgpio's header: the subset of the lgpio API that the
 * board access layer calls, with the real library's prototypes, constants
 * and error codes. It is on the include path of the virtual build only; a
 * Raspberry Pi build uses the system's own <lgpio.h>. The stand-in's calls
 * go to the board installed behind it (lgpio/backend.h).
 */
#ifndef EPD_SIM_LGPIO_H
#define EPD_SIM_LGPIO_H

#include <stdint.h>

#define LG_SET_PULL_UP 32

#define LG_RISING_EDGE 1
#define LG_FALLING_EDGE 2
#define LG_BOTH_EDGES 3

#define LG_OKAY 0
#define LG_BAD_HANDLE (-5)
#define LG_I2C_OPEN_FAILED (-26)
#define LG_SERIAL_OPEN_FAILED (-27)
#define LG_SPI_OPEN_FAILED (-28)
#define LG_BAD_I2C_ADDR (-30)
#define LG_BAD_SERIAL_PARAM (-40)
#define LG_BAD_SPI_COUNT (-43)
#define LG_SERIAL_READ_NO_DATA (-46)
#define LG_BAD_POINTER (-49)
#define LG_BAD_GPIO_NUMBER (-73)
#define LG_CANNOT_OPEN_CHIP (-78)
#define LG_GPIO_BUSY (-79)
#define LG_GPIO_NOT_ALLOCATED (-80)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint64_t timestamp; /* alert time in nanoseconds */
  uint8_t chip;       /* gpiochip device number */
  uint8_t gpio;       /* offset into gpio device */
  uint8_t level;      /* 0=low, 1=high, 2=watchdog */
  uint8_t flags;      /* none defined, ignore report if non-zero */
} lgGpioReport_t;

typedef struct lgGpioAlert_s {
  lgGpioReport_t report;
  int nfyHandle;
} lgGpioAlert_t, *lgGpioAlert_p;

typedef void (*lgGpioAlertsFunc_t)(int num_alerts, lgGpioAlert_p alerts, void* userdata);

int lgGpiochipOpen(int gpioDev);
int lgGpiochipClose(int handle);
int lgGpioClaimInput(int handle, int lFlags, int gpio);
int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level);
int lgGpioFree(int handle, int gpio);
int lgGpioRead(int handle, int gpio);
int lgGpioWrite(int handle, int gpio, int level);
/* Alerts: on the virtual board the callback is called in the sleep
 * (lguSleep) that passed the edge, on the sleeper's thread, where lgpio
 * calls it on a thread of its own. */
int lgGpioClaimAlert(int handle, int lFlags, int eFlags, int gpio, int nfyHandle);
int lgGpioSetDebounce(int handle, int gpio, int debounce_us);
int lgGpioSetAlertsFunc(int handle, int gpio, lgGpioAlertsFunc_t cbf, void* userdata);
int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset, int pwmCycles);

int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags);
int lgSpiClose(int handle);
int lgSpiRead(int handle, char* rxBuf, int count);
int lgSpiWrite(int handle, const char* txBuf, int count);

int lgSerialOpen(const char* serDev, int serBaud, int serFlags);
int lgSerialWriteByte(int handle, int byteVal);
int lgSerialReadByte(int handle);
int lgSerialWrite(int handle, const char* txBuf, int count);
int lgSerialRead(int handle, char* rxBuf, int count);

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags);

void lguSleep(double sleepSecs);
uint64_t lguTimestamp(void);
const char* lguErrorText(int error);

/* Not lgpio's: the virtual board's wall clock, nanoseconds since 1970 (the
 * machine's at the board's start, moved on with the board's clock and by
 * EPD_SIM_WALL_STEPS). lguTimestamp here is the board's own clock. */
int64_t epdSimWallTimestamp(void);

#ifdef __cplusplus
}
#endif

#endif
