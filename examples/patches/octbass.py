# Octave bass: the key and the octave above, four frames each, the bouncing bass of dance music.
# Controls: velocity sets the level; alpha the frames a note (2 to 6); pitch bend follows the host's bend.
# The lower note is the key: the octave jump only adds motion above it.
from tobrelund import *

program.index = 30
program.name = 'Octave bass'
program.family = 'Basses'


def on():
    frames = 4 + round(2 * note.alpha)
    up = 12 if note.onframe // frames % 2 else 0
    A.toneflag = 1
    A.toneperiod = (note + up).toneperiod()
    A.level = 11 + round(4 * note.velocity) - (1 if up else 0)


def off():
    on()
    A.level = max(0, A.level - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
