# Kick drum: a tone that falls from 200 Hz to 40 Hz in a fifth of a second, the chip's classic bass drum.
# Controls: none: every key plays the same drum at the same level.
from tobrelund import *

program.index = 42
program.name = 'Kick drum'
program.family = 'Percussion'

pitch = Poly('200 10>40')            # Hz per frame: a straight fall over ten frames
levels = Poly('15x4 14 13 12 10 8 6 4 2 0')


def on():
    A.toneperiod = note.toneperiod(pitch[note.onframe])  # any pitch, not just the note's
    A.level = levels[note.onframe]
    # Level 0 still sounds, 47 dB down: a 40 Hz square until the next note.
    # The tone goes off with the last level.
    A.toneflag = A.level > 0
