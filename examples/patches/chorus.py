# Chorus lead: a square that moves a few cents sharp and flat of the key, frame by frame, a shimmering double.
# Controls: mod wheel sets the detune (5 to 20 cents either side); velocity the level; pitch bend follows the host's bend.
# Two players never quite agree on a pitch: swapping between two slightly
# different ones every frame sounds like both at once, from one voice.
from tobrelund import *

program.index = 11
program.name = 'Chorus lead'
program.family = 'Leads'

# Cents either side, in turn: sharp, in tune, flat, in tune.
steps = (1, 0, -1, 0)


def pitch():
    cents = 5 + 15 * note.mod
    # note + s is s semitones up: a cent is a hundredth of one.
    return (note + steps[note.onframe % len(steps)] * cents / 100).toneperiod()


def on():
    A.toneflag = 1
    A.toneperiod = pitch()
    A.level = 10 + round(4 * note.velocity)


def off():
    A.toneperiod = pitch()
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
