# Ride cymbal: a high tone broken up by noise, a metallic ping over a long, quiet wash.
# Controls: velocity sets how loud the ping is; beta tunes the bell, 2 kHz (-1) to 4 kHz (1).
# With both tone and noise on, the channel sounds only where both are high: a
# tone chopped at random, which has the clang of struck metal.
from tobrelund import *

program.index = 49
program.name = 'Ride cymbal'
program.family = 'Percussion'

levels = Poly('14 13 12 11 10 40>0')               # a ping, then 40 frames of wash


def on():
    A.toneperiod = note.toneperiod(3000 + 1000 * note.beta)   # a fixed pitch, whatever the key
    chip.noiseperiod = 2
    A.level = levels[note.onframe] * (0.6 + 0.4 * note.velocity)
    A.toneflag = A.noiseflag = A.level >= 0.5
