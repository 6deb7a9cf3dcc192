# Major or minor arpeggio: alpha switches the chord between major and minor, beta sets its speed.
# Controls: alpha below 0 plays minor, above it major; beta sets the frames a note (1 to 3); velocity the level; pitch bend follows the host's bend.
# Two control ports a host can automate: the chord's quality and its speed,
# without a new program.
from tobrelund import *

program.index = 19
program.name = 'Major or minor arpeggio'
program.family = 'Arpeggios'


def on():
    third = 3 if note.alpha < 0 else 4
    chord = (0, third, 7, 12)
    frames = 2 + round(note.beta)  # 1, 2 or 3 frames a note
    A.toneflag = 1
    A.toneperiod = (note + chord[note.onframe // frames % len(chord)]).toneperiod()
    A.level = 10 + round(4 * note.velocity)


def off():
    on()
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
