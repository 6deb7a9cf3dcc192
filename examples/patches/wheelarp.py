# Wheel chord arpeggio: the mod wheel chooses the chord, from a bare octave to a major ninth.
# Controls: mod wheel picks the chord (octave, fifth, major, major seventh, ninth); velocity the level; pitch bend follows the host's bend.
# The chord is looked up at every frame, so moving the wheel while the key is
# held changes the chord at once: one key, five chords.
from tobrelund import *

program.index = 18
program.name = 'Wheel chord arpeggio'
program.family = 'Arpeggios'

chords = (
    (0, 12),             # wheel down: the octave
    (0, 7, 12),          # a fifth
    (0, 4, 7, 12),       # major
    (0, 4, 7, 11),       # major seventh
    (0, 4, 7, 11, 14),   # major ninth
)


def on():
    chord = chords[min(len(chords) - 1, int(note.mod * len(chords)))]
    A.toneflag = 1
    A.toneperiod = (note + chord[note.onframe % len(chord)]).toneperiod()
    A.level = 10 + round(4 * note.velocity)


def off():
    on()
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
