# Wobble bass: a square whose level swings up and down, faster as the mod wheel goes up.
# Controls: mod wheel sets the wobble's speed (2 to 10 a second); alpha its depth; pitch bend follows the host's bend.
# A level that rises and falls in a rhythm is a tremolo; slow and deep on a
# bass it is a wobble.
import math

from tobrelund import *

program.index = 32
program.name = 'Wobble bass'
program.family = 'Basses'

phase = 0.0  # kept between frames, so a change of speed does not jump


def wobble():
    global phase
    if note.onframe == 0:
        phase = 0.0
    phase += (2 + 8 * note.mod) / program.rate
    depth = 3 + 2 * note.alpha  # levels: 1 to 5
    return round(depth * (1 + math.cos(2 * math.pi * phase)) / 2)


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = 15 - wobble()


def off():
    on()
    A.level = max(0, A.level - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
