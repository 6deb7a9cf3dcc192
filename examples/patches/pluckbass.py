# Plucked bass: a hard attack that decays to a quiet hold, as a picked bass string does.
# Controls: velocity sets how hard the pluck is; mod wheel how long it rings; pitch bend follows the host's bend.
# The decay is worked out per frame, not read from a table, so the wheel can
# stretch it while a note rings.
from tobrelund import *

program.index = 27
program.name = 'Plucked bass'
program.family = 'Basses'


def loudness():
    top = 11 + round(4 * note.velocity)
    frames_a_level = 1 + round(3 * note.mod)  # one level lost every 1 to 4 frames
    return max(5, top - note.onframe // frames_a_level)


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = loudness()


def off():
    A.toneperiod = note.toneperiod()
    A.level = max(0, min(loudness(), 6) - 2 * (note.offframe + 1))
    A.toneflag = A.level > 0
