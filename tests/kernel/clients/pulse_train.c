/* A train of pulses sent with lgTxPulse (lgpio's pulse thread times them),
   and how long the program measures it to take on its own clock (lguTime,
   the time of day), from the call until lgTxBusy says it is done. Prints
   "asked <seconds> s, took <seconds> s"; status 1 when the chip, the line or
   the pulses cannot be had. */
#include <lgpio.h>
#include <stdio.h>

enum { kLine = 5, kOnMicros = 500, kOffMicros = 500, kCycles = 200 }; /* 200 ms of 1 kHz */

int main(void) {
  const int chip = lgGpiochipOpen(0);
  if (chip < 0) {
    fprintf(stderr, "pulse_train: gpiochip0: %s\n", lguErrorText(chip));
    return 1;
  }
  const int claimed = lgGpioClaimOutput(chip, 0, kLine, 0);
  if (claimed < 0) {
    fprintf(stderr, "pulse_train: line %d: %s\n", kLine, lguErrorText(claimed));
    return 1;
  }
  const double start = lguTime();
  const int queued = lgTxPulse(chip, kLine, kOnMicros, kOffMicros, 0, kCycles);
  if (queued < 0) {
    fprintf(stderr, "pulse_train: lgTxPulse: %s\n", lguErrorText(queued));
    return 1;
  }
  while (lgTxBusy(chip, kLine, LG_TX_PWM) == 1) lguSleep(0.001);
  const double took = lguTime() - start;
  printf("asked %.6f s, took %.6f s\n", kCycles * (kOnMicros + kOffMicros) * 1e-6, took);
  lgGpiochipClose(chip);
  return 0;
}
