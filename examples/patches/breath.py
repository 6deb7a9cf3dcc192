# Breathy lead: a chiff of noise at each attack, then a clean square, with breath from the mod wheel.
# Controls: mod wheel mixes noise into every other frame (a breathy flutter); beta sets the noise's pitch; pitch bend follows the host's bend.
# With tone and noise both on, the chip sounds only when both are high: the
# noise chops the square's high half, a rougher, thinner timbre.
from tobrelund import *

program.index = 8
program.name = 'Breathy lead'
program.family = 'Leads'

level = Poly('15 14 13 12')


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    # The noise period (1 to 31, larger is lower); beta at rest gives 4.
    chip.noiseperiod = round(4 + 3 * note.beta)
    chiff = note.onframe < 3
    breath = note.mod > 0.5 and note.onframe % 2 == 1
    A.noiseflag = chiff or breath
    A.level = level[note.onframe]


def off():
    on()
    A.level = max(0, 11 - 2 * note.offframe)
    A.toneflag = A.level > 0
    A.noiseflag = A.noiseflag and A.level > 0  # level 0 still hisses too
