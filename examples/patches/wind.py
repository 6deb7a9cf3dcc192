# Wind: a soft hiss that rises and falls in gusts, its pitch following its strength.
# Controls: velocity sets how loud it blows; mod wheel makes it stormier, louder gusts and higher noise; alpha sets how often it gusts.
# Two slow sines a little out of step make gusts that never quite repeat. A
# stronger gust is louder and brighter (a shorter noise period).
import math

from tobrelund import *

program.index = 60
program.name = 'Wind'
program.family = 'Effects'

strength = 0  # kept between frames: the release fades from it


def on():
    global strength
    t = note.onframe / program.rate * (1 + 0.5 * note.alpha)
    gust = 0.5 + 0.25 * math.sin(2.3 * t) + 0.25 * math.sin(1.3 * t + 1)   # 0 to 1
    strength = min(1, note.onframe / 25) * (0.4 + 0.6 * gust)               # grows in over half a second
    chip.noiseperiod = 20 - 12 * strength - 6 * note.mod
    A.level = (5 + 5 * note.velocity + 3 * note.mod) * strength
    A.noiseflag = A.level >= 0.5


def off():
    A.level = max(0, (5 + 5 * note.velocity + 3 * note.mod) * strength - 0.3 * (note.offframe + 1))
    A.noiseflag = A.level >= 0.5
