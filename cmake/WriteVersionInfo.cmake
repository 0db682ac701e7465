# Writes OUTPUT from TEMPLATE with VERSION and the commit that SOURCE_DIR is checked out at.
# Run as a script: cmake -DSOURCE_DIR=... -DVERSION=... -DTEMPLATE=... -DOUTPUT=... -P this file.
#
# The commit is the abbreviated hash of HEAD, with "-dirty" when the checkout holds changes that
# are not committed. It is left empty when SOURCE_DIR is not the top of a git checkout (an
# unpacked source archive, even one inside some other checkout) or when git is missing.
set(CORVELL_COMMIT "")
find_program(CORVELL_GIT git)
if(CORVELL_GIT)
  execute_process(
    COMMAND ${CORVELL_GIT} --no-optional-locks rev-parse --show-toplevel
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE top
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    # --no-optional-locks: a build never takes the index lock away from a git command the user
    # runs at the same time. --exclude: the plain hash, whatever tags the history has.
    execute_process(
      COMMAND ${CORVELL_GIT} --no-optional-locks describe --always --dirty --abbrev=12
              --exclude=*
      WORKING_DIRECTORY ${SOURCE_DIR}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE commit
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(status EQUAL 0)
      set(CORVELL_COMMIT "${commit}")
    endif()
  endif()
endif()
set(CORVELL_VERSION "${VERSION}")
# configure_file leaves OUTPUT untouched when its text stays the same.
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
