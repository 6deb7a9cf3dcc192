# SPDX-License-Identifier: GPL-2.0-or-later
# Writes OUT, the header with the version dssi-render --version reports: the
# project's VERSION, and after it what git describe says of the checkout at
# SOURCE when it is one. The header is rewritten only when the version changes.
execute_process(COMMAND git -C "${SOURCE}" describe --always --tags --dirty
                OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
set(version "${VERSION}")
if(rc EQUAL 0 AND NOT described STREQUAL "")
  string(APPEND version " (${described})")
endif()
set(text "#define DSSI_RENDER_VERSION \"${version}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
