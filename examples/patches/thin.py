# Thin lead: the square mixed with the fastest noise, a narrower, nasal timbre like a pulse's.
# Controls: alpha lowers the noise from the brightest (a thin, nasal tone) to a grainy buzz; velocity the level; pitch bend follows the host's bend.
# The chip has no pulse width; mixing the tone with noise far above hearing
# takes half the energy out of each high half, and changes the tone's colour.
from tobrelund import *

program.index = 9
program.name = 'Thin lead'
program.family = 'Leads'


def on():
    A.toneflag = 1
    A.noiseflag = 1
    A.toneperiod = note.toneperiod()
    chip.noiseperiod = 1 + round(2 * (1 + note.alpha))  # 1 to 5: the higher, the smoother
    A.level = 11 + round(4 * note.velocity)


def off():
    on()
    A.level = max(0, 11 + round(4 * note.velocity) - 3 * (note.offframe + 1))
    A.toneflag = A.noiseflag = A.level > 0  # both sources off once the level is down
