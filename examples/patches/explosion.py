# Explosion: a blast of low noise that rumbles away for up to a second and a half.
# Controls: velocity sets how big the blast is, louder and longer; alpha sets how deep the rumble falls (1 deepest).
# The noise period sets how coarse the noise is: it starts bright for the blast
# and grows to the chip's largest, 31, a deep rumble, while the level dies away.
from tobrelund import *

program.index = 57
program.name = 'Explosion'
program.family = 'Effects'


def on():
    frames = 40 + 40 * note.velocity              # frames to silence
    left = max(0, 1 - note.onframe / frames)
    deepest = 24 + 7 * note.alpha                 # noise period at the end: 17 to 31
    chip.noiseperiod = 4 + (deepest - 4) * (1 - left) ** 0.5
    A.level = 15 * left ** 0.5
    A.noiseflag = A.level >= 0.5


# No off(): the explosion plays out whatever the key does.
