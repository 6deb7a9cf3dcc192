# Power chord arpeggio: root, fifth and octave, neither major nor minor.
# Controls: velocity sets the level; pitch bend follows the host's bend.
# Without the third the chord is open and hard, as a rock guitar plays it.
from tobrelund import *

program.index = 21
program.name = 'Power chord arpeggio'
program.family = 'Arpeggios'

# Semitones above the key, one a frame.
chord = (0, 7, 12)


def on():
    A.toneflag = 1
    # note + s is the note s semitones higher, with its own toneperiod().
    A.toneperiod = (note + chord[note.onframe % len(chord)]).toneperiod()
    A.level = 10 + round(4 * note.velocity)  # note.velocity: 0.0 to 1.0


def off():
    on()  # the chord keeps cycling while it fades
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
