# Echo lead: a plucked note that the program repeats, quieter each time, after the key too.
# Controls: alpha sets the echo's delay (4 to 12 frames); beta how much quieter each repeat is; pitch bend follows the host's bend.
# One channel cannot overlap a note with its echo, so the echoes are
# re-attacks: the pluck's decay starts again, lower, every delay frames.
from tobrelund import *

program.index = 10
program.name = 'Echo lead'
program.family = 'Leads'

pluck = Poly('15 13 11 10 9 8')
REPEATS = 4


def loudness(frame):
    delay = round(8 + 4 * note.alpha)
    drop = 3 + round(note.beta)  # levels lost at each repeat: 2 to 4
    repeat, within = divmod(frame, delay)
    if repeat > REPEATS:
        return 0
    return max(0, pluck[within] - drop * repeat)


def on():
    A.toneflag = 1
    A.toneperiod = note.toneperiod()
    A.level = loudness(note.onframe)


def off():
    # The echoes run out on their own; the release only cuts them short after a second.
    frame = note.onframe
    A.toneperiod = note.toneperiod()
    A.level = loudness(frame) if note.offframe < program.rate else 0
    A.toneflag = A.level > 0
