# SPDX-License-Identifier: GPL-2.0-or-later
# Writes OUT, the manual page tobrelund-patches(7), from IN, the Markdown page on
# writing patches: its title becomes NAME, its sections the page's, and the links
# into the source tree give way to their text.
file(READ "${IN}" text)
# The title line goes; every other heading moves up a level (## is a section).
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
string(REGEX REPLACE "\n#(#+ )" "\n\\1" text "${text}")
# Pictures say nothing on a terminal.
string(REGEX REPLACE "\n!\\[[^\n]*\\]\\([^)\n]*\\)\n" "\n" text "${text}")
set(body "${OUT}.md")
file(WRITE "${body}" "${text}")
execute_process(COMMAND "${LOWDOWN}" -Tman --nroff-nolinks "${body}" OUTPUT_VARIABLE roff RESULT_VARIABLE rc)
file(REMOVE "${body}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lowdown failed on ${IN}")
endif()
# lowdown puts a heading on the line after .SH or .SS; man's index wants it on the same line.
string(REGEX REPLACE "(^|\n)\\.(SH|SS)\n([^\n]*)" "\\1.\\2 \"\\3\"" roff "${roff}")
file(WRITE "${OUT}" ".TH TOBRELUND-PATCHES 7 \"\" \"Tobrelund ${VERSION}\" \"Tobrelund\"
.SH NAME
tobrelund-patches \\- writing patches for the Tobrelund synthesiser in Python
.SH DESCRIPTION
${roff}.SH \"SEE ALSO\"
.BR tobrelund-workbench (1),
.BR tobrelund-trace (1),
.BR dssi-render (1)
.PP
The patch library, with a page on each patch: share/tobrelund/patches of the installation.
")
