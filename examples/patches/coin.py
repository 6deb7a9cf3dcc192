# Coin: the two-note chime of a collected coin, the key then a fourth above it.
# Controls: velocity sets how loud it chimes; the key sets the first note; pitch bend bends it.
# Two notes on the semitone grid: the first held for a few frames, the second
# (note + 5, a fourth up) rings and fades.
from tobrelund import *

program.index = 55
program.name = 'Coin'
program.family = 'Effects'

levels = Poly('14x4 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0')


def on():
    frame = note.onframe
    A.toneperiod = (note + (5 if frame >= 4 else 0)).toneperiod()
    A.level = levels[frame] * (0.6 + 0.4 * note.velocity)
    A.toneflag = A.level >= 0.5


# No off(): the chime plays out even for the shortest key press.
