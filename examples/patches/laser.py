# Laser: a zap that dives from far above the key down to it in about a tenth of a second.
# Controls: velocity sets how loud it fires; alpha sets the length of the shot, 60 (-1) to 180 (1) ms; the key sets where the dive ends; pitch bend bends it.
# A dive of three octaves in a few frames needs more frames than the usual 50 a
# second to sound smooth: this patch runs 200 (program.rate).
from tobrelund import *

program.index = 54
program.name = 'Laser'
program.family = 'Effects'
program.rate = 200


def on():
    frames = 24 * (1 + 0.5 * note.alpha)           # frames in one shot: 12 to 36
    left = max(0, 1 - note.onframe / frames)       # 1 at the start, 0 at the end
    A.toneperiod = (note + 36 * left).toneperiod() # three octaves down to the key
    A.level = 15 * left ** 0.3 * (0.6 + 0.4 * note.velocity)
    A.toneflag = left > 0


# No off(): one shot, fired whatever the key does.
