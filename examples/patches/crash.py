# Crash cymbal: a burst of bright noise that shimmers away over a second and a half.
# Controls: velocity sets how loud it crashes; alpha sets how long it rings, half a second (-1) to two and a half (1).
# The noise period steps between three bright values at every frame, which the
# ear hears as a cymbal's shifting shimmer rather than a steady hiss.
from tobrelund import *

program.index = 48
program.name = 'Crash cymbal'
program.family = 'Percussion'

shimmer = (1, 3, 2)


def on():
    frames = 75 * (1 + 0.66 * note.alpha)         # frames to silence
    start = 10 + 5 * note.velocity                 # 10 to 15
    chip.noiseperiod = shimmer[note.onframe % len(shimmer)]
    A.level = max(0, start * (1 - note.onframe / frames))
    A.noiseflag = A.level >= 0.5


# No off(): a cymbal rings out whatever the key does.
