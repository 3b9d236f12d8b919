# Shared target helpers: one place for warnings, sanitizers and the test layout.

set(TYX_WARNINGS -Wall -Wextra -Wpedantic)

if(TYX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TYX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TYX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TYX_SANITIZE must be empty, address or thread")
endif()

if(TYX_BUILD_FUZZ)
  # Instrument the libraries for coverage; the harnesses add -fsanitize=fuzzer at link.
  # Undefined behaviour stops the run like a crash does, so the fuzzer reports it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tyx_add_library(NAME <target> [QT] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Public headers live in <dir>/include, sources and private headers in <dir>/src.
function(tyx_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                           PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_compile_options(${ARG_NAME} PRIVATE ${TYX_WARNINGS})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
  add_library(tyx::${ARG_NAME} ALIAS ${ARG_NAME})
endfunction()

# tyx_add_test(NAME <binary> SOURCES ... LIBS ... [ENV VAR=value ...] [OWN_MAIN] [DISPLAY_TESTS filter])
# OWN_MAIN: the sources define main() (for a Qt application object that must outlive the tests).
# DISPLAY_TESTS: a GoogleTest filter of the cases that need a real display; they are left out of
# the offscreen run, and the caller runs them on a virtual display.
# One GoogleTest binary per library; each TEST becomes its own CTest case, discovered when
# CTest runs (not at build time) so a build never executes test code.
function(tyx_add_test)
  if(NOT TYX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_MAIN" "NAME;DISPLAY_TESTS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TYX_WARNINGS})
  target_include_directories(${ARG_NAME} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_OWN_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  # Test data sits in data/ beside the test sources, wherever the test is declared from; the
  # measured spectra, which tests of several modules read, in one folder under testing/.
  list(GET ARG_SOURCES 0 first_source)
  get_filename_component(test_dir "${first_source}" DIRECTORY)
  get_filename_component(test_dir "${test_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${ARG_NAME} PRIVATE
    TYX_TEST_DATA_DIR="${test_dir}/data"
    TYX_MEASURED_SPECTRA_DIR="${PROJECT_SOURCE_DIR}/testing/data/spectra"
    TYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(env QT_QPA_PLATFORM=offscreen ${ARG_ENV})
  set(filter)
  if(ARG_DISPLAY_TESTS)
    set(filter TEST_FILTER "-${ARG_DISPLAY_TESTS}")
  endif()
  gtest_discover_tests(${ARG_NAME} ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
