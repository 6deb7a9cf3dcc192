# Velocity-sensitive keys: how hard the key is struck sets how loud the note starts.
# Controls: velocity sets the starting level (4 to 15); pitch bend follows the host's bend.
# From level 4 for the softest touch to 15 for the hardest.
from tobrelund import *

program.index = 2
program.name = 'Velocity keys'
program.family = 'Leads'


def loudness():
    # note.velocity runs from 0.0 to 1.0; a slow decay of one level every 8 frames.
    start = 4 + round(11 * note.velocity)
    return max(0, start - note.onframe // 8)


def on():
    A.toneperiod = note.toneperiod()
    A.level = loudness()
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off


def off():
    A.level = max(0, loudness() - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
