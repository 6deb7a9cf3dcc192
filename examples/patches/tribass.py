# Envelope triangle bass: the chip's envelope as a triangle at the note's pitch, soft and deep.
# Controls: pitch bend follows the host's bend.
# No tone: the level follows the envelope, which rises and falls once per
# cycle of the note. note.envperiod() knows a triangle takes twice the steps
# of a saw, so the bass sits at the key's own octave.
from tobrelund import *

program.index = 28
program.name = 'Envelope triangle bass'
program.family = 'Basses'


def on():
    if note.onframe == 0:
        chip.envshape = desc_tri  # assigning a shape restarts the envelope
    A.levelmode = 1  # level from the envelope, not from A.level
    chip.envperiod = note.envperiod()  # the bend moves it too


def off():
    # Tone and noise were never on: level 0 with both off is a constant the DC blocker removes.
    A.levelmode = 0
    A.level = 0
