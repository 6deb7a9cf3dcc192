# Closed hi-hat: the highest noise, gone in a tenth of a second.
# Controls: none: every key plays the same drum at the same level.
from tobrelund import *

program.index = 44
program.name = 'Closed hi-hat'
program.family = 'Percussion'

levels = Poly('12 9 6 3 0')


def on():
    chip.noiseperiod = 1  # the shortest period: the brightest hiss
    A.level = levels[note.onframe]
    A.noiseflag = A.level > 0  # level 0 still hisses, 47 dB down: the noise goes off with it
