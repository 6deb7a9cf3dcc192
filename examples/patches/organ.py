# Swell-pedal organ: a steady organ tone whose loudness follows how hard the held keys are pressed.
# Controls: velocity sets the level to start from; channel or key pressure (aftertouch) swells it up to level 15; pitch bend follows the host's bend.
# note.pressure (0 to 1) is read afresh at every frame, so the level follows the
# pressure while the key is held, as an organ's swell pedal opens. The level moves
# at most one step a frame, so that a sudden press does not click.
from tobrelund import *

program.index = 38
program.name = 'Pressure organ'
program.family = 'Pads'

level = 0  # where the level stands: it follows its target a step a frame


def on():
    global level
    target = 7 + 3 * note.velocity + 5 * note.pressure   # 7 to 15
    level = target if note.onframe == 0 else level + max(-1, min(1, target - level))
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = level


def off():
    A.toneperiod = note.toneperiod()
    A.level = max(0, level - 2 * (note.offframe + 1))
    A.toneflag = A.level > 0.5
