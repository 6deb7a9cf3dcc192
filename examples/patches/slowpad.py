# Slow pad: a plain square that fades in over a second and fades out as slowly.
# Controls: velocity sets the loudest level; alpha sets the fade-in, from instant (-1) to two seconds (1); pitch bend follows the host's bend.
# The chip has no envelope of its own for a tone's loudness: the patch makes one,
# a straight line of levels, one step per frame.
from tobrelund import *

program.index = 34
program.name = 'Slow pad'
program.family = 'Pads'

held = 0  # the level the fade-in had reached: where the fade-out starts


def on():
    global held
    peak = 6 + 8 * note.velocity               # 6 to 14
    attack = 1 + 50 * (1 + note.alpha)         # frames to the peak: 1 to 101
    held = peak * min(1, (note.onframe + 1) / attack)
    A.toneflag = 1
    A.toneperiod = note.toneperiod()           # bent by the host's pitch bend
    A.level = held


def off():
    A.toneperiod = note.toneperiod()
    A.level = max(0, held - note.offframe / 4)  # one level every four frames
    A.toneflag = A.level > 0.5                  # the last level rounds to 0: tone off with it
