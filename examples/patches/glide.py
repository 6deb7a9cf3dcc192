# Portamento lead: each note glides from the pitch of the note before it.
# Controls: alpha sets the glide's time (1 to 15 frames); velocity the level; pitch bend follows the host's bend.
# The module keeps its attributes between notes, so it can remember where the
# last note was: the glide moves in semitones, evenly, as a player's slide does.
from tobrelund import *

program.index = 6
program.name = 'Portamento lead'
program.family = 'Leads'

last = None  # the key of the note before, None before the first one
start = 0    # where the current note's glide starts, in semitones from its key


def on():
    global last, start
    if note.onframe == 0:
        start = 0 if last is None else last - note.key
        last = note.key
    frames = round(8 + 7 * note.alpha)
    left = max(0, 1 - note.onframe / frames) if frames else 0
    A.toneflag = 1
    A.toneperiod = (note + start * left).toneperiod()
    A.level = 10 + round(4 * note.velocity)


def off():
    on()
    A.level = max(0, 10 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.level > 0
