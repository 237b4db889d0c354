/* A line toggled as fast as lgpio goes, and the rate the program measures
   on its own clock (CLOCK_MONOTONIC), as a benchmark of GPIO libraries
   measures it. Prints "<toggles> toggles in <seconds> s: <rate> toggles per
   second"; status 1 when the chip or the line cannot be had. */
#define _POSIX_C_SOURCE 200809L

#include <lgpio.h>
#include <stdio.h>
#include <time.h>

enum { kLine = 5, kToggles = 20000 }; /* a header line no panel is wired to */

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
  const int chip = lgGpiochipOpen(0);
  if (chip < 0) {
    fprintf(stderr, "toggle_count: gpiochip0: %s\n", lguErrorText(chip));
    return 1;
  }
  const int claimed = lgGpioClaimOutput(chip, 0, kLine, 0);
  if (claimed < 0) {
    fprintf(stderr, "toggle_count: line %d: %s\n", kLine, lguErrorText(claimed));
    return 1;
  }
  const double start = now();
  for (int i = 0; i < kToggles; ++i) lgGpioWrite(chip, kLine, (i & 1) == 0);
  const double took = now() - start;
  printf("%d toggles in %.6f s: %.0f toggles per second\n", kToggles, took, kToggles / took);
  lgGpiochipClose(chip);
  return 0;
}
