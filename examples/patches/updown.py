# Major seventh up and down: the dreamy major seventh chord climbing and falling, a note a frame.
# Controls: mod wheel fades the level in the chord's top notes (an accent on the root); velocity the level; pitch bend follows the host's bend.
# Up and down instead of round and round: the root comes once a cycle, not
# twice as a repeated chord would jump from the top back to it.
from tobrelund import *

program.index = 20
program.name = 'Major 7th up and down'
program.family = 'Arpeggios'

chord = (0, 4, 7, 11, 7, 4)


def level():
    step = chord[note.onframe % len(chord)]
    accent = round(4 * note.mod) if step else 0  # quieter away from the root
    return 10 + round(4 * note.velocity) - accent


def on():
    A.toneflag = 1
    A.toneperiod = (note + chord[note.onframe % len(chord)]).toneperiod()
    A.level = level()


def off():
    on()
    A.level = max(0, level() - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
