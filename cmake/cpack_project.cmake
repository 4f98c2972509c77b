# Read by cpack before each package it makes. A package of one commit has the same bytes
# whenever and wherever it is made: its files are dated at the commit (SOURCE_DATE_EPOCH, the
# last commit's time unless the caller sets it), and times are UTC for the formats that store
# local time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CPACK_KTSR_SOURCE_DIR}"
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(WARNING "No commit date (not a git tree?): set SOURCE_DATE_EPOCH for a reproducible package")
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
set(ENV{TZ} UTC)
