"""The connection check written as a user's script on pyserial.

Run by the benchmark as a peer of the tool: each line on standard input
names a line speed and starts one check of the device given as the first
argument; each line on standard output gives the check's duration in ms,
from the start of opening to the end of the last reply, and "ok" when the
unit was identified. The interpreter's start-up is not part of it.
"""
import sys
import time

import serial

LIMIT_S = 0.05
# Command, reply length with its end mark, and the text the reply begins with.
EXCHANGES = (
    (b"?\r", 3, b"OK"),
    (b"U?\r", 4, b"KX7"),
    (b"V?\r", 5, b""),
    (b"F?\r", 3, b""),
    (b"D?\r", 7, b""),
)


def exchange(port, command, length, expected):
    port.reset_input_buffer()
    port.reset_output_buffer()
    port.write(command)
    reply = port.read(length)
    return len(reply) == length and reply.startswith(expected)


def check(device, baud):
    begin = time.perf_counter()
    port = serial.Serial(device, baud, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE, timeout=LIMIT_S)
    try:
        port.reset_input_buffer()
        port.reset_output_buffer()
        identified = all(exchange(port, *step) for step in EXCHANGES)
        return (time.perf_counter() - begin) * 1000, identified
    finally:
        port.close()


def main():
    device = sys.argv[1]
    for line in sys.stdin:
        ms, identified = check(device, int(line))
        print("%.4f %s" % (ms, "ok" if identified else "fail"), flush=True)


if __name__ == "__main__":
    main()
