# Syn drum: the electronic drum's long falling zap, a tone that starts at the key and sweeps down.
# Controls: velocity sets how loud it hits; mod wheel sets how far it sweeps, one (0) to three (1) octaves; pitch bend bends it.
# The sweep is a straight line in semitones, a pitch falling at an even musical
# rate, which note - s gives directly.
from tobrelund import *

program.index = 52
program.name = 'Syn drum'
program.family = 'Percussion'

levels = Poly('15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0')


def on():
    frame = note.onframe
    depth = 12 + 24 * note.mod                     # semitones over the sweep
    A.toneperiod = (note - depth * min(1, frame / 15)).toneperiod()
    A.level = levels[frame] * (0.6 + 0.4 * note.velocity)
    A.toneflag = A.level >= 0.5
