# SPDX-License-Identifier: GPL-2.0-or-later
# Writes IN as a C++ string constant named SYMBOL into OUT.
file(READ ${IN} text)
set(delimiter "TOBRELUND_RAW")
file(WRITE ${OUT} "extern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = R\"${delimiter}(${text})${delimiter}\";\n")
