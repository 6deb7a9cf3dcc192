# Tremolo pad: a held square whose level swings up and down six times a second.
# Controls: velocity sets the level; mod wheel sets the depth of the swing; alpha sets its speed, 3 to 9 swings a second; pitch bend follows the host's bend.
# A tremolo is only the level moving: a sine of time, added to a steady level and
# rounded to the chip's sixteen steps.
import math

from tobrelund import *

program.index = 35
program.name = 'Tremolo pad'
program.family = 'Pads'


def swing():
    speed = 6 + 3 * note.alpha                   # swings a second
    depth = 1 + 3 * note.mod                     # levels either side
    seconds = note.onframe / program.rate
    return depth * math.sin(2 * math.pi * speed * seconds)


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = 9 + 2 * note.velocity + swing()   # 11 at most, plus the swing
    A.level = min(15, A.level)


def off():
    on()  # keep swinging while it fades
    A.level = max(0, A.level - note.offframe)
    A.toneflag = A.level > 0.5  # silence needs the tone off, not only level 0
