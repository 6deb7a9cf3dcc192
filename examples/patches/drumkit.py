# Drum kit: a whole kit on one program, the General MIDI drum notes each playing its drum.
# Controls: velocity sets how hard each drum is hit; the key chooses the drum (35-36 kick, 37 rim, 38/40 snare, 39 clap, 42/44 closed hat, 46 open hat, 49/52/55/57 crash, 51/53/59 ride, 56 cowbell; any other key a tom at its own pitch).
# Each drum is three sequences, one value per frame: the tone's pitch in Hz
# (0: no tone), the noise period (0: no noise) and the level. on() looks the
# drum up by note.key at every frame and plays its sequences.
from tobrelund import *

program.index = 53
program.name = 'Drum kit'
program.family = 'Percussion'

drums = {
    'kick': (Poly('200 10>40'), Poly('0'), Poly('15x4 14 13 12 10 8 6 4 2 0')),
    'rim': (Poly('1700 0'), Poly('0 3'), Poly('15 10 4 0')),
    'snare': (Poly('220 150 0'), Poly('3 5 8 10 12'), Poly('15 14 12 11 10 8 6 4 2 0')),
    'clap': (Poly('0'), Poly('5'), Poly('13 0 13 11 9 7 5 3 1 0')),
    'hat': (Poly('0'), Poly('1'), Poly('12 9 6 3 0')),
    'open': (Poly('0'), Poly('1'), Poly('12 24>0')),
    'crash': (Poly('0'), Poly('1 3 2 1 3 2 1 3 2 2'), Poly('15 70>0')),
    'ride': (Poly('3000'), Poly('2'), Poly('13 12 11 40>0')),
    'cowbell': (Poly('670'), Poly('0'), Poly('14 12>0')),
}
kit = {35: 'kick', 36: 'kick', 37: 'rim', 38: 'snare', 39: 'clap', 40: 'snare', 42: 'hat', 44: 'hat',
       46: 'open', 49: 'crash', 52: 'crash', 55: 'crash', 57: 'crash', 51: 'ride', 53: 'ride', 59: 'ride',
       56: 'cowbell'}
tom = (Poly('0 12>-5'), Poly('4 0'), Poly('15 14 13 12 11 10 9 7 5 3 1 0'))  # pitch in semitones from the key


def on():
    frame = note.onframe
    name = kit.get(note.key)
    pitch, noise, levels = drums[name] if name else tom
    hz = pitch[frame] if name else (note + 12 + pitch[frame]).freq
    A.level = levels[frame] * (0.6 + 0.4 * note.velocity)
    sounding = A.level >= 0.5
    A.toneflag = sounding and hz > 0
    if hz > 0:
        A.toneperiod = note.toneperiod(hz)
    A.noiseflag = sounding and noise[frame] > 0
    chip.noiseperiod = noise[frame] or 1
