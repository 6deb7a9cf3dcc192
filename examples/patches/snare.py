# Noise snare: a two-frame thump of falling tone under a burst of noise whose pitch drops as it decays.
# Controls: none: every key plays the same drum at the same level.
# Drums ignore the key's pitch.
from tobrelund import *

program.index = 43
program.name = 'Noise snare'
program.family = 'Percussion'

levels = Poly('15 14 12 11 10 8 6 4 2 0')
noise = Poly('3 5 8 10 12')   # noise period: larger is lower
thump = Poly('220 150')       # Hz, the tone's two frames


def on():
    frame = note.onframe
    A.level = levels[frame]
    # Level 0 still hisses, 47 dB down: the noise goes off with the last level.
    A.noiseflag = A.level > 0
    A.toneflag = frame < 2
    A.toneperiod = note.toneperiod(thump[frame])
    chip.noiseperiod = noise[frame]


# No off(): a drum plays out whatever the key does, so on() goes on after
# the release too.
