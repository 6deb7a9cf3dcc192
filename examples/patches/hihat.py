# Closed hi-hat: the highest noise, gone in a tenth of a second.
from tobrelund import *

program.index = 6

levels = Poly('12 9 6 3 0')


def on():
    A.noiseflag = 1
    chip.noiseperiod = 1  # the shortest period: the brightest hiss
    A.level = levels[note.onframe]
