# String pad: a slow bow-like attack, then a gentle vibrato that the mod wheel deepens.
# Controls: velocity sets the level; mod wheel sets the vibrato's depth, a tenth to half a semitone; pitch bend follows the host's bend.
# The vibrato waits until the note has grown, as a string player's does; it is a
# fraction of a semitone added to the note, note + s, at every frame.
import math

from tobrelund import *

program.index = 40
program.name = 'String pad'
program.family = 'Pads'

attack = Poly('2 15>12')   # from level 2 to 12 in fifteen frames


def vibrato():
    depth = 0.1 + 0.4 * note.mod
    seconds = max(0, note.onframe - 20) / program.rate
    return depth * math.sin(2 * math.pi * 5 * seconds)


def on():
    A.toneflag = 1
    A.toneperiod = (note + vibrato()).toneperiod()
    A.level = attack[note.onframe] * (0.75 + 0.25 * note.velocity)


def off():
    on()
    A.level = max(0, A.level - 0.6 * (note.offframe + 1))
    A.toneflag = A.level > 0.5
