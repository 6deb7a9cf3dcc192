# Swell: starts soft and grows louder for as long as the key is held, then dies away.
# Controls: velocity sets how loud it grows; alpha sets how long the swell takes, from one (-1) to five (1) seconds; pitch bend follows the host's bend.
# A crescendo is a slow level envelope: here an ever slower rise (a square root of
# time), so that the start is heard to grow and the top is reached gently.
from tobrelund import *

program.index = 37
program.name = 'Swell'
program.family = 'Pads'

level = 0  # kept between frames: the release starts from it


def on():
    global level
    seconds = 3 + 2 * note.alpha
    grown = min(1, note.onframe / (seconds * program.rate)) ** 0.5
    top = 9 + 6 * note.velocity                  # 9 to 15
    level = 3 + (top - 3) * grown
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = level


def off():
    A.toneperiod = note.toneperiod()
    A.level = max(0, level - 0.4 * (note.offframe + 1))
    A.toneflag = A.level > 0.5
