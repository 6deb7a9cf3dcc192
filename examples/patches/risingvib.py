# Rising vibrato lead: the vibrato waits, then grows deeper the longer the key is held.
# Controls: beta sets the wait (none to a second); mod wheel adds depth; pitch bend follows the host's bend.
# A depth that grows over a second sounds more like a player than a swing that
# starts at full depth.
import math

from tobrelund import *

program.index = 5
program.name = 'Rising vibrato lead'
program.family = 'Leads'

SPEED = 5.5  # swings a second


def on():
    wait = round(25 * (1 + note.beta))  # frames: 0 to 50, 25 with beta at rest
    grown = min(1, max(0, note.onframe - wait) / program.rate)  # 0 to 1 over a second
    depth = grown * (0.25 + 0.35 * note.mod)  # semitones either side
    swing = depth * math.sin(2 * math.pi * SPEED * note.onframe / program.rate)
    A.toneflag = 1
    A.toneperiod = (note + swing).toneperiod()
    A.level = 13


def off():
    on()
    A.level = max(0, 12 - 2 * note.offframe)
    A.toneflag = A.level > 0
