# Cowbell: two tones, 540 Hz and 800 Hz, taken in turn so fast that one voice rings like the bell's two.
# Controls: velocity sets how loud it rings.
# A cowbell's clang is two inharmonic tones at once; one channel plays one at a
# time, so this patch runs 400 frames a second (program.rate) and swaps at each.
from tobrelund import *

program.index = 51
program.name = 'Cowbell'
program.family = 'Percussion'
program.rate = 400

tones = (540, 800)


def on():
    frame = note.onframe
    A.toneperiod = note.toneperiod(tones[frame % 2])
    A.level = max(0, 14 - frame / 8) * (0.6 + 0.4 * note.velocity)   # a level every 20 ms
    A.toneflag = A.level >= 0.5
