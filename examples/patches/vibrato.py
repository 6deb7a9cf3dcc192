# Delayed vibrato lead: a plain square at first, then the pitch swings around the note.
# Controls: alpha sets the vibrato's depth (none to double); pitch bend follows the host's bend.
# The swing sets in after a moment, as a singer's or a violinist's does on a
# held note.
import math

from tobrelund import *

program.index = 1
program.name = 'Delayed vibrato lead'
program.family = 'Leads'

DELAY = 15     # frames of steady pitch before the vibrato sets in
SPEED = 6.0    # swings a second
DEPTH = 0.3    # semitones either side, at the middle of the alpha control


def on():
    # note.alpha (-1 to 1, the plug-in's alpha control port, 0 when not
    # connected) scales the depth from none to double.
    depth = DEPTH * (1 + note.alpha)
    seconds = max(0, note.onframe - DELAY) / program.rate
    A.toneflag = 1
    A.toneperiod = (note + depth * math.sin(2 * math.pi * SPEED * seconds)).toneperiod()
    A.level = 13


def off():
    on()  # keep swinging while it fades
    A.level = max(0, 11 - 2 * note.offframe)
    A.toneflag = A.level > 0  # level 0 still sounds: silence needs the tone off
