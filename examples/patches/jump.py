# Jump: a square that slides up an octave from the key, quickly and then slowing, the sound of a jump.
# Controls: velocity sets how loud it is; mod wheel sets the height of the jump, one (0) to two (1) octaves; pitch bend bends it.
# A rising slide, quick at first and slowing at the top: the square root of time
# in semitones. The level falls once the slide is over.
from tobrelund import *

program.index = 56
program.name = 'Jump'
program.family = 'Effects'
program.rate = 100

levels = Poly('13x12 12 10 8 6 4 2 0')


def on():
    frame = note.onframe
    height = 12 + 12 * note.mod
    A.toneperiod = (note + height * min(1, frame / 14) ** 0.5).toneperiod()
    A.level = levels[frame] * (0.6 + 0.4 * note.velocity)
    A.toneflag = A.level >= 0.5
