#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The patch library's page (docs/patches.md) is the generator's, made from the
patches as they are now, with a picture for every patch: the docs cannot drift
from the library."""
import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
_loader = importlib.machinery.SourceFileLoader('patch_gallery', os.path.join(SOURCE, 'tools', 'patch-gallery'))
gallery = importlib.util.module_from_spec(importlib.util.spec_from_loader('patch_gallery', _loader))
_loader.exec_module(gallery)

PATCH = """# {description}
# Controls: {controls}
# How it works.
from tobrelund import *

program.index = {index}
program.name = '{name}'   # the name hosts list
program.family = "{family}"
"""


class CommittedPage(unittest.TestCase):
    def test_docs_are_what_the_patches_make(self):
        library = gallery.patches(os.path.join(SOURCE, 'examples', 'patches'))
        self.assertTrue(gallery.check(library, os.path.join(SOURCE, 'docs'), gallery.page(library)),
                        'docs/patches.md or a picture is out of step with examples/patches: run make gallery')


class Generator(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.patches = os.path.join(self._tmp.name, 'patches')
        self.docs = os.path.join(self._tmp.name, 'docs')
        os.makedirs(self.patches)
        os.makedirs(os.path.join(self.docs, 'gallery'))
        self.write('zap', description='Zap: a falling tone.', controls='velocity sets the level.',
                   index=54, name='Zap', family='Effects')
        self.write('pad', description='Pad: slow | soft.', controls='alpha sets the fade-in.',
                   index=34, name='Soft pad', family='Pads')
        self.write('hat', description='Hat: a hiss.', controls='none.', index=44, name='Hat', family='Percussion')

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, stem, **fields):
        with open(os.path.join(self.patches, stem + '.py'), 'w') as f:
            f.write(PATCH.format(**fields))

    def generate(self):
        library = gallery.patches(self.patches)
        text = gallery.page(library)
        with open(os.path.join(self.docs, 'patches.md'), 'w') as f:
            f.write(text)
        for p in library:
            open(os.path.join(self.docs, 'gallery', p.stem + '.png'), 'w').close()
        return text

    def in_step(self):
        library = gallery.patches(self.patches)
        return gallery.check(library, self.docs, gallery.page(library))

    def test_rows_grouped_by_family_in_the_library_order(self):
        text = self.generate()
        self.assertLess(text.index('## Pads'), text.index('## Percussion'))
        self.assertLess(text.index('## Percussion'), text.index('## Effects'))
        self.assertIn('| 34 | Soft pad (`pad.py`) | Pads | Pad: slow \\| soft. | alpha sets the fade-in. '
                      '| <img src="gallery/pad.png"', text)
        self.assertNotIn('## Leads', text)

    def test_a_patch_without_the_convention_is_listed_apart(self):
        with open(os.path.join(self.patches, 'bare.py'), 'w') as f:
            f.write('from tobrelund import *\nprogram.index = 7\n')
        text = self.generate()
        self.assertIn('## Without a family', text)
        self.assertIn('| 7 | bare (`bare.py`) | Without a family |  |  |', text)
        self.assertEqual(gallery.Patch(os.path.join(self.patches, 'bare.py')).problems,
                         ['no name', 'no family', 'no description on its first line', 'no "# Controls:" line second'])

    def test_changes_to_the_patches_are_caught(self):
        self.generate()
        self.assertTrue(self.in_step())
        cases = {
            'description': lambda: self.write('zap', description='Zap: a rising tone.', controls='velocity sets the level.',
                                              index=54, name='Zap', family='Effects'),
            'new patch': lambda: self.write('boom', description='Boom.', controls='none.', index=55, name='Boom',
                                            family='Effects'),
            'missing picture': lambda: os.remove(os.path.join(self.docs, 'gallery', 'hat.png')),
            'missing page': lambda: os.remove(os.path.join(self.docs, 'patches.md')),
        }
        for change, make in cases.items():
            with self.subTest(change):
                make()
                self.assertFalse(self.in_step())
                self.tearDown()
                self.setUp()
                self.generate()


if __name__ == '__main__':
    unittest.main()
