#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The README and the pages under docs/ as a user reads them: every relative
link and picture leads to a file (and a heading) that is there, and the
commands they show run as written wherever a test can run them. A command
shown after `$ ` with its output prints that output; a command line of a code
block ends well and writes the file it names; `--help` and `--version` answer.

  readme_test.py --tool NAME=PATH ... --dssi-path DIR
"""
import argparse
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
PAGES = ['README.md'] + sorted(os.path.join('docs', name) for name in os.listdir(os.path.join(SOURCE, 'docs'))
                               if name.endswith('.md'))

# Commands the pages show that a test does not run, and why.
NOT_RUN = {
    'make': 'the build itself, and make install, which the install test covers',
    'export': 'sets the reader\'s own shell',
    'jack-dssi-host': 'needs a running JACK server',
    'oscsend': 'needs a running host',
    'tobrelund-workbench': 'serves until stopped, at a random port and token; the workbench tests drive it',
    'build/tools/tobrelund-workbench': 'as tobrelund-workbench',
    'mkdir': 'writes into the reader\'s home',
}
RUN = ('tobrelund-trace', 'dssi-render', 'tools/check-layout')
OPTIONS = None


def read(page):
    with open(os.path.join(SOURCE, page), encoding='utf-8') as f:
        return f.read()


def code_blocks(text):
    """The indented code blocks: lists of lines with the four spaces taken off."""
    blocks, current, previous_blank = [], None, True
    for line in text.split('\n'):
        if line.startswith('    ') and (current is not None or previous_blank):
            current = current if current is not None else []
            current.append(line[4:])
        elif current is not None and not line.strip():
            current.append('')
        else:
            if current is not None:
                blocks.append(current)
            current = None
        previous_blank = not line.strip()
    if current is not None:
        blocks.append(current)
    return blocks


def anchors(text):
    """GitHub's anchors for a page's headings."""
    found = set()
    for heading in re.findall(r'^#+\s+(.*)$', text, re.M):
        slug = re.sub(r'[^\w\- ]', '', heading.strip().lower()).replace(' ', '-')
        found.add(slug)
    return found


def command_word(line):
    return line.split()[0] if line.split() else ''


def midi_file(path):
    """A Standard MIDI File of format 0: two notes on channel 1, one on channel 2."""
    events = [(0, 0x90, 69, 100), (480, 0x80, 69, 0), (0, 0x91, 64, 90), (0, 0x90, 76, 100),
              (480, 0x80, 76, 0), (0, 0x81, 64, 0)]
    track = b''
    for delta, status, key, velocity in events:
        track += bytes([delta >> 7 | 0x80, delta & 0x7f] if delta > 127 else [delta]) + bytes([status, key, velocity])
    track += b'\x00\xff\x2f\x00'
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + b'MTrk' + struct.pack('>I', len(track)) + track)


class Pages(unittest.TestCase):
    def test_links_and_pictures_lead_somewhere(self):
        for page in PAGES:
            # Code spans are not links, though a regex in one may look like one.
            text = re.sub(r'`[^`]*`', '', read(page))
            for target in re.findall(r'\]\(([^)\s]+)\)', text):
                if re.match(r'[a-z]+:', target):
                    continue
                path, _, anchor = target.partition('#')
                with self.subTest(page=page, link=target):
                    resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, resolved)), resolved)
                    if anchor and resolved.endswith('.md'):
                        self.assertIn(anchor, anchors(read(resolved)))

    def test_every_shown_command_is_run_or_said_why_not(self):
        for page in PAGES:
            for block in code_blocks(read(page)):
                for line in block:
                    word = command_word(line[2:] if line.startswith('$ ') else line)
                    if line.startswith('$ ') or word in RUN or word in NOT_RUN:
                        with self.subTest(page=page, line=line):
                            self.assertTrue(word in RUN or word in NOT_RUN, word)


class Commands(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='readme-test-')
        self.addCleanup(shutil.rmtree, self.home)
        bin_dir = os.path.join(self.home, 'bin')
        os.mkdir(bin_dir)
        for name, path in OPTIONS.tool:
            os.symlink(os.path.abspath(path), os.path.join(bin_dir, name))
        # Commands run from the top of a checkout, whose files they read; what they write lands here.
        for name in ('examples', 'tools', 'src'):
            os.symlink(os.path.join(SOURCE, name), os.path.join(self.home, name))
        midi_file(os.path.join(self.home, 'tune.mid'))
        self.env = dict(os.environ, HOME=self.home, PATH=bin_dir + os.pathsep + os.environ.get('PATH', ''),
                        DSSI_PATH=os.path.abspath(OPTIONS.dssi_path))
        self.env.pop('TOBRELUND_LOGLEVEL', None)

    def run_shell(self, command):
        return subprocess.run(['bash', '-o', 'pipefail', '-c', command], cwd=self.home, env=self.env,
                              capture_output=True, text=True, timeout=120)

    def test_commands_with_their_output_print_it(self):
        for page in PAGES:
            for block in code_blocks(read(page)):
                for i, line in enumerate(block):
                    if not line.startswith('$ ') or command_word(line[2:]) not in RUN:
                        continue
                    shown = []
                    for after in block[i + 1:]:
                        if after.startswith('$ ') or not after.strip():
                            break
                        shown.append(after.rstrip())
                    with self.subTest(page=page, command=line):
                        done = self.run_shell(line[2:])
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual([out.rstrip() for out in done.stdout.rstrip('\n').split('\n')], shown)

    def test_command_lines_end_well_and_write_their_files(self):
        ran = 0
        for page in PAGES:
            for block in code_blocks(read(page)):
                for line in block:
                    if line.startswith('$ ') or command_word(line) not in RUN:
                        continue
                    command = line.split('   #')[0].strip()
                    words = shlex.split(command.split('|')[0])
                    if '|' in command and not shutil.which(command.split('|')[1].split()[0]):
                        continue
                    with self.subTest(page=page, command=command):
                        done = self.run_shell(command)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        written = [words[j + 1] for j, w in enumerate(words[:-1])
                                   if w in ('-o', '--plot', '--stems') and words[j + 1] != '-']
                        if '|' in command:
                            written += [w for w in shlex.split(command.split('|')[1]) if w.endswith('.wav')]
                        for name in written:
                            self.assertTrue(os.path.exists(os.path.join(self.home, name)), name)
                        ran += 1
        self.assertGreater(ran, 0)

    def test_help_and_version_answer(self):
        asked = set()
        for page in PAGES:
            asked.update(re.findall(r'`((?:tobrelund-trace|dssi-render|tobrelund-workbench) --(?:help|version))`',
                                    read(page)))
        self.assertTrue(asked)
        for command in sorted(asked):
            with self.subTest(command=command):
                done = self.run_shell(command)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.strip())


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--tool', action='append', default=[], type=lambda s: tuple(s.split('=', 1)))
    parser.add_argument('--dssi-path', required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
