# Sync buzz bass: the envelope's saw running faster than the square that gates it, a sweeping sync-like buzz.
# Controls: mod wheel sweeps the saw from two to four times the note (the sync sweep); pitch bend follows the host's bend.
# A synthesiser's hard sync restarts one wave at each cycle of another; here
# the square tone switches the envelope's saw on and off at the note's pitch,
# and the saw's own speed sets the timbre, as a synced oscillator's does.
from tobrelund import *

program.index = 29
program.name = 'Sync buzz bass'
program.family = 'Basses'


def on():
    if note.onframe == 0:
        chip.envshape = desc_saw
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.levelmode = 1
    ratio = 2 + 2 * note.mod  # whole multiples (wheel down or up) keep the cycle the note's
    chip.envperiod = note.envperiod() / ratio


def off():
    A.toneflag = 0  # level 0 alone still buzzes
    A.levelmode = 0
    A.level = 0
