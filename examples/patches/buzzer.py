# Buzzer: the square tone cut by the envelope's saw, for a hard, reedy buzz.
# Controls: pitch bend follows the host's bend.
# The square tone and the envelope together: the envelope's saw at the note's
# pitch shapes a tone an octave above.
from tobrelund import *

program.index = 25
program.name = 'Buzzer'
program.family = 'Basses'


def on():
    if note.onframe == 0:
        chip.envshape = desc_saw
    A.levelmode = 1
    A.toneflag = 1
    A.toneperiod = (note + 12).toneperiod()
    chip.envperiod = note.envperiod()


def off():
    A.toneflag = 0  # level 0 alone still buzzes, 47 dB down
    A.levelmode = 0
    A.level = 0
