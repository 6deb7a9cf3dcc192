# Closed hi-hat: the highest noise, gone in a tenth of a second.
from tobrelund import *

program.index = 44

levels = Poly('12 9 6 3 0')


def on():
    chip.noiseperiod = 1  # the shortest period: the brightest hiss
    A.level = levels[note.onframe]
    A.noiseflag = A.level > 0  # level 0 still hisses, 47 dB down: the noise goes off with it
