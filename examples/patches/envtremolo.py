# Envelope tremolo pad: the chip's envelope, a slow triangle, sweeps the tone's level for a deep tremolo.
# Controls: alpha sets the tremolo's speed, 2 (-1) to 8 (1) swings a second; pitch bend follows the host's bend.
# In level mode the envelope drives the level instead of A.level. Its triangle
# repeats every 64 steps of clock / (8 x period): the period that makes it
# repeat at a few hertz is a large one. The release hands the level back to the
# patch, which fades it out.
from tobrelund import *

program.index = 39
program.name = 'Envelope tremolo'
program.family = 'Pads'


def on():
    if note.onframe == 0:
        chip.envshape = desc_tri                 # starts the triangle at the key
        speed = 5 + 3 * note.alpha               # swings a second
        chip.envperiod = chip.clock / (8 * desc_tri.wavelength * speed)
    A.levelmode = 1
    A.toneflag = 1
    A.toneperiod = note.toneperiod()


def off():
    A.levelmode = 0                              # the level is the patch's again
    A.toneperiod = note.toneperiod()
    A.level = max(0, 10 - note.offframe)
    A.toneflag = A.level > 0
