# Square lead: the chip's plain square wave at the key, as loud as the key is struck.
# Controls: velocity sets the level (9 to 15); pitch bend follows the host's bend.
# The simplest lead there is: one tone, one level, a short fade at the release.
from tobrelund import *

program.index = 3
program.name = 'Square lead'
program.family = 'Leads'


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()  # follows the bend at every frame
    # note.velocity runs from 0.0 to 1.0.
    A.level = 9 + round(6 * note.velocity)


def off():
    A.toneperiod = note.toneperiod()
    # Two levels a frame down from where the note was.
    A.level = max(0, 9 + round(6 * note.velocity) - 2 * (note.offframe + 1))
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
