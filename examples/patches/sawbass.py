# Hardware-envelope bass: the chip's envelope, a falling saw, at the note's pitch.
# Controls: pitch bend follows the host's bend.
# No tone at all. The level follows the chip's envelope, a falling saw repeated
# at the note's own pitch: a bass with every harmonic, that costs the patch no
# work after its first frame.
from tobrelund import *

program.index = 24
program.name = 'Envelope saw bass'
program.family = 'Basses'


def on():
    if note.onframe == 0:
        chip.envshape = desc_saw  # assigning a shape restarts the envelope
    A.levelmode = 1  # level from the envelope, not from A.level
    # The envelope period at which one saw lasts one cycle of the note.
    chip.envperiod = note.envperiod()


def off():
    # Tone and noise were never on; with both off, level 0 is a constant
    # that the DC blocker takes away: silence.
    A.levelmode = 0
    A.level = 0
