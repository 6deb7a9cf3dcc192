# Wheel vibrato lead: a square whose vibrato the mod wheel dials in, from none to half a semitone.
# Controls: mod wheel sets the vibrato's depth; alpha its speed (3 to 9 swings a second); velocity the level; pitch bend follows the host's bend.
# With the wheel down it is a plain square; the swing starts the moment the
# wheel moves, as a keyboard player's vibrato does.
import math

from tobrelund import *

program.index = 4
program.name = 'Wheel vibrato lead'
program.family = 'Leads'


def pitch():
    # note.mod: the wheel, 0 to 1; note.alpha: the control port, -1 to 1.
    depth = 0.5 * note.mod
    speed = 6 + 3 * note.alpha
    seconds = note.onframe / program.rate
    # note + s is s semitones higher (fractions too), bend included.
    return (note + depth * math.sin(2 * math.pi * speed * seconds)).toneperiod()


def on():
    A.toneflag = 1
    A.toneperiod = pitch()
    A.level = 10 + round(4 * note.velocity)


def off():
    A.toneperiod = pitch()  # the vibrato goes on while it fades
    A.level = max(0, 10 + round(4 * note.velocity) - 2 * (note.offframe + 1))
    A.toneflag = A.level > 0
