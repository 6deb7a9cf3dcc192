# Slap bass: a frame of noise and a high click at the attack, then a square that decays at the key.
# Controls: velocity sets the slap's loudness; beta the click's pitch (one or two octaves up); pitch bend follows the host's bend.
# The attack's first frames are what the ear takes for the slap; after them
# it is a plain square bass.
from tobrelund import *

program.index = 31
program.name = 'Slap bass'
program.family = 'Basses'

decay = Poly('15 14 13 12 11x3 10x4 9')


def on():
    frame = note.onframe
    click = 24 if note.beta > 0 else 12
    A.toneflag = 1
    A.toneperiod = (note + (click if frame == 0 else 0)).toneperiod()
    A.noiseflag = frame < 2
    chip.noiseperiod = 6
    A.level = decay[frame] - round(4 * (1 - note.velocity)) * (frame < 2)


def off():
    A.noiseflag = 0
    A.toneperiod = note.toneperiod()
    A.level = max(0, 9 - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
