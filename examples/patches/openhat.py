# Open hi-hat: the highest noise, ringing on for half a second.
# Controls: velocity sets how loud it starts; mod wheel half-closes the hat, down to a fifth of a second.
# The chip's levels are steps of about 3 dB, so a level falling in a straight
# line is a sound dying away as a struck metal's does.
from tobrelund import *

program.index = 45
program.name = 'Open hi-hat'
program.family = 'Percussion'


def on():
    frames = 25 * (1 - 0.6 * note.mod)           # frames from the hit to silence
    start = 8 + 5 * note.velocity                # 8 to 13
    chip.noiseperiod = 1                         # the brightest hiss
    A.level = max(0, start * (1 - note.onframe / frames))
    A.noiseflag = A.level >= 0.5                 # the noise goes off with the last level


# No off(): the hat rings out whatever the key does.
