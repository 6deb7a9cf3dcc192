# Detuned pad: one square stepping between a little sharp and a little flat at every frame, a warbling chorus.
# Controls: velocity sets the level; beta sets the detune, from 2 (-1) to 22 (1) cents either side; pitch bend follows the host's bend.
# Two oscillators a few cents apart beat against each other; the chip has one,
# so the patch alternates between them fifty times a second. The ear hears the
# average pitch, the key's, with a shimmer around it.
from tobrelund import *

program.index = 36
program.name = 'Detuned pad'
program.family = 'Pads'

attack = Poly('4 6 8 10 11 12')


def detune():
    cents = 12 + 10 * note.beta
    side = 1 if note.onframe % 2 else -1     # sharp, flat, sharp, flat...
    return side * cents / 100                # semitones


def on():
    A.toneflag = 1
    A.toneperiod = (note + detune()).toneperiod()
    A.level = attack[note.onframe] * (0.7 + 0.3 * note.velocity)


def off():
    on()
    A.level = max(0, A.level - 0.5 * (note.offframe + 1))
    A.toneflag = A.level > 0.5
