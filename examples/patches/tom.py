# Tom: a thump at the key's pitch that sags a fourth as it dies, so toms can be played up the keyboard.
# Controls: velocity sets how loud it hits; the key sets the drum's pitch (GM's tom notes 41 to 50 sound as low to high toms); pitch bend bends it.
# A drum's pitch falls as its skin loosens after the hit: here the tone starts
# at the key and slides five semitones down, with a frame of noise for the stick.
from tobrelund import *

program.index = 46
program.name = 'Tom'
program.family = 'Percussion'

fall = Poly('0 12>-5')                           # semitones from the key, per frame
levels = Poly('15 14 13 12 11 10 9 7 5 3 1 0')


def on():
    frame = note.onframe
    A.toneperiod = (note + 12 + fall[frame]).toneperiod()   # an octave up: GM's tom keys are low
    A.level = levels[frame] * (0.6 + 0.4 * note.velocity)
    A.toneflag = A.level >= 0.5
    chip.noiseperiod = 4
    A.noiseflag = frame == 0                     # the stick: tone gated by noise, one frame
