# tyx_query_source_revision(): what the source tree was checked out at, read when the build is
# configured. Sets in the caller's scope
#   TYX_SOURCE_REVISION  `git rev-parse --short HEAD` (empty outside a git checkout)
#   TYX_SOURCE_COMMIT    the first seven hexadecimal digits of HEAD (empty outside a checkout)
#   TYX_SOURCE_BRANCH    the checked-out branch, "HEAD" when detached (empty outside a checkout)
# and makes the caller's directory re-configure when HEAD or the checked-out branch moves, so
# that the generated files follow every commit. A tarball build has no git: all three are empty.
function(tyx_query_source_revision)
  set(revision "")
  set(commit "")
  set(branch "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      RESULT_VARIABLE result OUTPUT_VARIABLE full OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result EQUAL 0 AND full MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${full}" 0 7 commit)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE short OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(short MATCHES "^[0-9a-f]+$")
        set(revision "${short}")
      endif()
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --abbrev-ref HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE head_file
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE branch_ref
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(watch "${head_file}")
      if(branch_ref)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${branch_ref}"
          WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE ref_file
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        list(APPEND watch "${ref_file}")
      endif()
      foreach(watched IN LISTS watch)
        if(EXISTS "${watched}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${watched}")
        endif()
      endforeach()
    endif()
  endif()
  set(TYX_SOURCE_REVISION "${revision}" PARENT_SCOPE)
  set(TYX_SOURCE_COMMIT "${commit}" PARENT_SCOPE)
  set(TYX_SOURCE_BRANCH "${branch}" PARENT_SCOPE)
endfunction()

# tyx_cxx_string_literal(<out> <text>): <text> escaped for use between double quotes in C++.
function(tyx_cxx_string_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
