# Scoop lead: every note slides up into its pitch from below, and dives as it is let go.
# Controls: mod wheel sets how far below the scoop starts (one to five semitones); pitch bend follows the host's bend.
# A slide made of frames: a straight line in semitones, four frames long, then
# the key's own pitch for as long as it is held.
from tobrelund import *

program.index = 7
program.name = 'Scoop lead'
program.family = 'Leads'

scoop = Poly('1 4>0')      # how much of the scoop is left, frame by frame
dive = Poly('0 6>-7')      # semitones after the release: down a fifth and more
fade = Poly('11 10 8 6 4 2 0')


def on():
    below = 1 + 4 * note.mod
    A.toneflag = 1
    A.toneperiod = (note - below * scoop[note.onframe]).toneperiod()
    A.level = 13


def off():
    A.toneperiod = (note + dive[note.offframe]).toneperiod()
    A.level = fade[note.offframe]
    A.toneflag = A.level > 0
