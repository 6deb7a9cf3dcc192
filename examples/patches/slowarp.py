# Slow arpeggio: a major chord broken up and down, each note plucked and held for four frames.
# Controls: alpha sets the frames a note (2 to 6); velocity the level; pitch bend follows the host's bend.
# Slow enough to hear each note as a note: a broken chord, not a buzzing chord.
from tobrelund import *

program.index = 17
program.name = 'Slow arpeggio'
program.family = 'Arpeggios'

# Up and down again: root, third, fifth, octave, fifth, third.
chord = (0, 4, 7, 12, 7, 4)
pluck = Poly('14 12 11 10')  # each note's own decay, frame by frame


def on():
    hold = round(4 + 2 * note.alpha)
    step, within = divmod(note.onframe, hold)
    A.toneflag = 1
    A.toneperiod = (note + chord[step % len(chord)]).toneperiod()
    A.level = pluck[within] - round(3 * (1 - note.velocity))


def off():
    on()
    A.level = max(0, A.level - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
