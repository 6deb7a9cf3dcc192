# Engine: a motor's buzz from the chip's envelope, a saw at the key's pitch, revved up by the mod wheel.
# Controls: mod wheel opens the throttle, up to an octave above the key; alpha sets how rough it runs (1 roughest); pitch bend bends it.
# No tone at all: in level mode the envelope's falling saw, repeated at the
# engine's speed, is the sound (as in the saw bass). The speed wobbles a little
# from frame to frame, as a real engine's does. The release hands the level
# back and sets it to 0; with tone and noise off that is silence.
import math

from tobrelund import *

program.index = 59
program.name = 'Engine'
program.family = 'Effects'


def on():
    if note.onframe == 0:
        chip.envshape = desc_saw
    A.levelmode = 1
    wobble = (0.3 + 0.3 * note.alpha) * math.sin(note.onframe * 2.1)   # semitones
    chip.envperiod = (note + 12 * note.mod + wobble).envperiod()


def off():
    A.levelmode = 0
    A.level = 0
