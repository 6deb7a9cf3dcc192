# Breathy pad: a soft tone that starts with a breath of noise, like a flute's chiff.
# Controls: velocity sets the level; alpha sets how long the breath lasts, from none (-1) to half a second (1); pitch bend follows the host's bend.
# With tone and noise both on, the channel plays the tone gated by the noise: a
# rough, airy square. The noise goes off once the breath is over, leaving the
# clean tone at the key's pitch.
from tobrelund import *

program.index = 41
program.name = 'Breathy pad'
program.family = 'Pads'

attack = Poly('5 8>11')


def on():
    breath = 12 * (1 + note.alpha)              # frames of noise: 0 to 24
    chip.noiseperiod = 2                        # a high hiss
    A.noiseflag = note.onframe < breath
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = attack[note.onframe] * (0.7 + 0.3 * note.velocity)


def off():
    A.noiseflag = 0
    A.toneperiod = note.toneperiod()
    A.level = max(0, 11 - note.offframe)
    A.toneflag = A.level > 0
