# Arpeggio: the chip's one voice plays a whole major chord by moving to its
# next note every frame, the classic chiptune chord.
from tobrelund import *

program.index = 12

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
