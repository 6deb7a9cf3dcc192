# Power-up: a fast climb up the major chord for two octaves, the sound of a prize collected.
# Controls: velocity sets the level; alpha sets the speed, a step every 1 (1) to 3 (-1) frames; pitch bend bends it.
# The climb is the arpeggio's trick with the notes in a row: root, third, fifth
# and octave, then the same an octave higher, each for a frame or two.
from tobrelund import *

program.index = 61
program.name = 'Power-up'
program.family = 'Effects'

steps = (0, 4, 7, 12, 16, 19, 24, 28, 31, 36)


def on():
    every = round(2 - note.alpha)                  # frames per step
    step = note.onframe // every
    A.toneperiod = (note + steps[min(step, len(steps) - 1)]).toneperiod()
    A.level = (12 if step < len(steps) else max(0, 12 - 2 * (step - len(steps)))) * (0.7 + 0.3 * note.velocity)
    A.toneflag = A.level >= 0.5


# No off(): the climb plays out whatever the key does.
