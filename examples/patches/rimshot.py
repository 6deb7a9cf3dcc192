# Rimshot: a hard click of high tone and noise, over in a few hundredths of a second.
# Controls: velocity sets how hard it hits.
# At 100 frames a second (program.rate) each step is 10 ms: two frames of tone
# for the crack of the rim, then noise for the rattle of the snares.
from tobrelund import *

program.index = 50
program.name = 'Rimshot'
program.family = 'Percussion'
program.rate = 100

levels = Poly('15 13 10 7 4 2 0')


def on():
    frame = note.onframe
    A.level = levels[frame] * (0.5 + 0.5 * note.velocity)
    A.toneperiod = note.toneperiod(1700)
    A.toneflag = frame < 2 and A.level >= 0.5
    chip.noiseperiod = 3
    A.noiseflag = frame >= 1 and A.level >= 0.5
