# Pulse lead: the square tone shaped by the envelope's saw at the note's pitch, a hollow, reedy lead.
# Controls: mod wheel moves the saw an octave up, for a brighter, narrower pulse; pitch bend follows the host's bend.
# In level mode the envelope sets the level: while the tone is high the output
# follows the falling saw, so each cycle is a pulse with a sloped top.
from tobrelund import *

program.index = 11
program.name = 'Pulse lead'
program.family = 'Leads'


def on():
    if note.onframe == 0:
        chip.envshape = desc_saw  # assigning a shape restarts the envelope
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.levelmode = 1
    octave = 12 if note.mod > 0.5 else 0
    chip.envperiod = (note + octave).envperiod()


def off():
    # A short fade at fixed levels, then both sources off.
    A.levelmode = 0
    A.level = max(0, 10 - 3 * note.offframe)
    A.toneflag = A.level > 0
