# Hand clap: three quick bursts of noise, hands not quite together, then a short tail.
# Controls: velocity sets how loud it claps; alpha spreads the hands, bursts 10 (-1) to 20 (1) ms apart.
# The bursts are a few milliseconds apart, shorter than the usual 20 ms frame:
# this patch runs 200 frames a second (program.rate), 5 ms each.
from tobrelund import *

program.index = 47
program.name = 'Hand clap'
program.family = 'Percussion'
program.rate = 200

tail = Poly('12 40>0')                             # the last clap's decay, 5 ms a step


def on():
    gap = round(2 + 1 * note.alpha) + 1            # frames from burst to burst: 2 to 4
    frame = note.onframe
    if frame < 3 * gap:                            # the three bursts: on for a frame, off for the rest
        level = 13 if frame % gap == 0 else 0
    else:
        level = tail[frame - 3 * gap]
    chip.noiseperiod = 5
    A.level = level * (0.6 + 0.4 * note.velocity)
    A.noiseflag = A.level >= 0.5
