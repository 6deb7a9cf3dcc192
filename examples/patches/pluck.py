# Plucked square lead: bright at the key, then falling as a plucked string does.
# Controls: pitch bend follows the host's bend.
# The level falls frame by frame while the key is held, and fades out quickly
# after the release.
from tobrelund import *

program.index = 0
program.name = 'Plucked lead'
program.family = 'Leads'

# One level per frame (50 frames a second): 15 at the pluck, then ever longer
# steps down, holding 6 while the key stays down. Poly's words: V is a value,
# VxN repeats V N times, N>V ramps to V in N frames.
decay = Poly('15 14 13 12x2 11x2 10x3 9x4 8x5 7x6 6')
release = Poly('4 2 1 0')


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()  # a square at the note's pitch
    A.level = decay[note.onframe]


def off():
    # The release never gets louder than the decay had come to.
    A.level = min(release[note.offframe], decay[note.onframe])
    # Level 0 is not silence (the quietest level is still about 47 dB below
    # full scale): once the release reaches it, the tone goes off too.
    A.toneflag = A.level > 0
