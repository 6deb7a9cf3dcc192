# A square an octave above the note, as loud as the default program.
from tobrelund import *

program.index = 1


def on():
    A.toneflag = 1
    A.level = 13
    A.toneperiod = (note + 12).toneperiod()


def off():
    A.toneflag = 0
