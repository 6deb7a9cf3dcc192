# Alarm: two notes a fourth apart, taken in turn for as long as the key is held.
# Controls: velocity sets the level; mod wheel sets how fast it alternates, 2 (0) to 8 (1) times a second; the key sets the lower note; pitch bend bends it.
# A note ends its release at once: the alarm stops with the key.
from tobrelund import *

program.index = 58
program.name = 'Alarm'
program.family = 'Effects'


def on():
    rate = 2 + 6 * note.mod                          # changes a second
    high = int(note.onframe * rate / program.rate) % 2
    A.toneflag = 1
    A.toneperiod = (note + 5 * high).toneperiod()
    A.level = 10 + 4 * note.velocity


def off():
    A.toneflag = 0                                   # level 0 alone would go on sounding
    A.level = 0
