# Hardware pluck bass: a square whose decay the chip's envelope plays, smooth in 32 steps.
# Controls: mod wheel sets the decay's length (0.4 to 1.6 seconds); pitch bend follows the host's bend.
# desc_hold falls once and holds at its bottom: restarted at each note, it is a
# pluck that the patch never has to step. Its fall of 32 steps lasts
# 256 x period / clock seconds, so a fall of T seconds takes period T x clock / 256.
from tobrelund import *

program.index = 33
program.name = 'Hardware pluck bass'
program.family = 'Basses'


def on():
    if note.onframe == 0:
        chip.envshape = desc_hold  # restart the one fall at the note-on
        chip.envperiod = (0.4 + 1.2 * note.mod) * chip.clock / 256
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.levelmode = 1


def off():
    # The envelope ends at level 0, which is not silence: the tone goes off.
    A.toneflag = 0
    A.levelmode = 0
    A.level = 0
