#!/usr/bin/python3
"""One frame on the 7.5-inch black/white/red panel, as a maker's first script
draws it: python3-spidev for the link, python3-libgpiod for the lines (reset
17, data/command 25, busy 24, low while the controller works), time.sleep
for the waits, and the controller's command table for the bytes. The frame, on
white: the left quarter black, a red band across the right half; shown as
many times as the first argument says (once by default)."""
import sys
import time

import gpiod
import spidev

WIDTH, HEIGHT = 800, 480
ROW_BYTES = WIDTH // 8

chip = gpiod.Chip("gpiochip0")
reset, dc, busy = (chip.get_line(n) for n in (17, 25, 24))
reset.request(consumer="panel", type=gpiod.LINE_REQ_DIR_OUT, default_vals=[1])
dc.request(consumer="panel", type=gpiod.LINE_REQ_DIR_OUT, default_vals=[0])
busy.request(consumer="panel", type=gpiod.LINE_REQ_DIR_IN)
spi = spidev.SpiDev()
spi.open(0, 0)
spi.mode = 0
spi.max_speed_hz = 4_000_000


def command(code, data=b""):
    dc.set_value(0)
    spi.writebytes2([code])
    if data:
        dc.set_value(1)
        spi.writebytes2(bytes(data))


def wait_while_busy(limit=60):
    start = time.monotonic()
    while busy.get_value() == 0:
        if time.monotonic() - start > limit:
            raise SystemExit("the busy line stayed low for %d s" % limit)
        time.sleep(0.01)


reset.set_value(0)
time.sleep(0.01)
reset.set_value(1)
time.sleep(0.01)
command(0x01, [0x07, 0x07, 0x3F, 0x3F])  # power setting
command(0x04)  # power on
wait_while_busy()
command(0x00, [0x0F])  # panel setting: three colours, scan up, shift right
command(0x61, [WIDTH >> 8, WIDTH & 0xFF, HEIGHT >> 8, HEIGHT & 0xFF])  # resolution
command(0x15, [0x00])  # one data line
command(0x50, [0x11, 0x07])  # white border; red where plane 2 is 1, white where plane 1 is 1
black_row = b"\x00" * (ROW_BYTES // 4) + b"\xff" * (ROW_BYTES - ROW_BYTES // 4)
red_row = b"\x00" * (ROW_BYTES // 2) + b"\xff" * (ROW_BYTES // 2)
command(0x10, black_row * HEIGHT)
command(0x13, bytes(ROW_BYTES) * 160 + red_row * 160 + bytes(ROW_BYTES) * 160)
for _ in range(int(sys.argv[1]) if len(sys.argv) > 1 else 1):
    command(0x12)  # refresh
    time.sleep(0.1)
    wait_while_busy()
command(0x02)  # power off
wait_while_busy()
command(0x07, [0xA5])  # deep sleep
print("shown")
