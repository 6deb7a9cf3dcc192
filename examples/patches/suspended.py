# Suspended arpeggio: root, fourth, fifth and octave, a chord that wants to resolve.
# Controls: velocity sets the level; pitch bend follows the host's bend.
# The fourth stands where the third would be.
from tobrelund import *

program.index = 22
program.name = 'Suspended arpeggio'
program.family = 'Arpeggios'

# Semitones above the key, one a frame.
chord = (0, 5, 7, 12)


def on():
    A.toneflag = 1
    # note + s is the note s semitones higher, with its own toneperiod().
    A.toneperiod = (note + chord[note.onframe % len(chord)]).toneperiod()
    A.level = 10 + round(4 * note.velocity)  # note.velocity: 0.0 to 1.0


def off():
    on()  # the chord keeps cycling while it fades
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
