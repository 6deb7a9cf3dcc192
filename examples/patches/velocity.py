# Velocity-sensitive keys: how hard the key is struck sets how loud the note
# starts, from level 4 for the softest touch to 15 for the hardest.
from tobrelund import *

program.index = 8


def loudness():
    # note.velocity runs from 0.0 to 1.0; a slow decay of one level every 8 frames.
    start = 4 + round(11 * note.velocity)
    return max(0, start - note.onframe // 8)


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = loudness()


def off():
    A.level = max(0, loudness() - 3 * (note.offframe + 1))
