#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# The built manual pages as man shows them: each renders with no warning from
# groff, names its page in NAME, and a command's page carries every option its
# --help names and the project's version, which --version reports too.
# Usage: man_test.py MAN_DIR VERSION COMMAND=EXECUTABLE...
import os
import re
import subprocess
import sys
import unittest

MAN_DIR, VERSION = sys.argv[1], sys.argv[2]
COMMANDS = dict(arg.split("=", 1) for arg in sys.argv[3:])
del sys.argv[1:]


def render(page):
    """The page as text, and groff's warnings."""
    run = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-rLL=100n", "-P-c", "-P-b", "-P-u", page],
                         capture_output=True, text=True, env={**os.environ, "LANG": "C.UTF-8"})
    assert run.returncode == 0, run.stderr
    # groff's hyphen and minus signs, as the ASCII ones --help prints.
    return re.sub("[\u2010\u2011\u2212]", "-", run.stdout), run.stderr


class ManPages(unittest.TestCase):
    def test_command_pages_carry_their_help(self):
        for command, executable in COMMANDS.items():
            with self.subTest(command):
                text, warnings = render(f"{MAN_DIR}/{command}.1")
                self.assertEqual(warnings, "")
                self.assertRegex(text, rf"NAME\n\s+{re.escape(command)} - \w")
                helped = subprocess.run([executable, "--help"], capture_output=True, text=True, check=True).stdout
                options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", helped))
                self.assertGreater(len(options), 2, helped)
                for option in sorted(options):
                    self.assertIn(option, text)
                for section in ("SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
                    self.assertRegex(text, rf"\n{section}\n")
                self.assertIn(VERSION, text)
                shown = subprocess.run([executable, "--version"], capture_output=True, text=True, check=True).stdout
                self.assertEqual(shown.split()[:2], [command, VERSION], shown)

    def test_patches_page_is_the_writing_patches_page(self):
        text, warnings = render(f"{MAN_DIR}/tobrelund-patches.7")
        self.assertEqual(warnings, "")
        self.assertRegex(text, r"NAME\n\s+tobrelund-patches - \w")
        # The Markdown's sections as the page's, its code as code, nothing of its syntax left.
        for section in ("Patches in Python", "The tracer", "The patch workbench", "SEE ALSO"):
            self.assertRegex(text, rf"\n{section}\n")
        self.assertIn("from tobrelund import *", text)
        self.assertNotRegex(text, r"(?m)\]\(|^#|`")


if __name__ == "__main__":
    unittest.main()
