# SPDX-License-Identifier: GPL-2.0-or-later
# Writes OUT, the header with the version dssi-render --version reports: what
# git describe says of the checkout at SOURCE, or outside one (a source
# package, a tarball) FALLBACK, the project's version.
# The header is rewritten only when the version changes.
execute_process(COMMAND git -C "${SOURCE}" describe --always --tags --dirty
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR version STREQUAL "")
  set(version "${FALLBACK}")
endif()
set(text "#define DSSI_RENDER_VERSION \"${version}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
