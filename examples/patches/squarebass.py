# Square bass: the plain square at the key, full and round in the low octaves.
# Controls: velocity sets the level (10 to 15); pitch bend follows the host's bend.
# The square's odd harmonics carry a low note even on small speakers.
from tobrelund import *

program.index = 26
program.name = 'Square bass'
program.family = 'Basses'


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()  # C1 (32.7 Hz) is period 3822, well inside the 4095 limit
    A.level = 10 + round(5 * note.velocity)


def off():
    A.toneperiod = note.toneperiod()
    A.level = max(0, 10 + round(5 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
