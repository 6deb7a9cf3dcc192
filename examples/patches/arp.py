# Major arpeggio: the chip's one voice plays a whole major chord, a note a frame.
# Controls: pitch bend follows the host's bend.
# Moving to the chord's next note every frame is the classic chiptune chord.
from tobrelund import *

program.index = 12
program.name = 'Major arpeggio'
program.family = 'Arpeggios'

# Semitones above the key: root, major third, fifth, octave.
chord = (0, 4, 7, 12)
level = Poly('14 13x10 12')


def on():
    step = chord[note.onframe % len(chord)]
    A.toneflag = 1
    # note + s is the note s semitones higher, with its own toneperiod().
    A.toneperiod = (note + step).toneperiod()
    A.level = level[note.onframe]


def off():
    on()  # the chord keeps cycling while it fades
    A.level = max(0, 11 - 3 * note.offframe)
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
