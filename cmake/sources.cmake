# Each library takes every source of its folder. A file's suffix chooses its
# platform: *_windows / *_winhttp only in the Windows build, *_posix / *_curl
# only in the native one. *_test.cpp files make up the folder's test program.
function(corvanthiel_sources out_sources out_tests dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(sources)
  set(tests)
  foreach(f IN LISTS all)
    get_filename_component(name "${f}" NAME_WE)
    if(WIN32 AND name MATCHES "_(posix|curl)(_test)?$")
      continue()
    endif()
    if(NOT WIN32 AND name MATCHES "_(windows|winhttp)(_test)?$")
      continue()
    endif()
    if(name MATCHES "_test$")
      list(APPEND tests "${f}")
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# Every test runs under scripts/watchdog.py: its output is streamed, and a
# test still running after its time is stopped with the name of the test
# under way and a backtrace of every thread in the log. CTest's own limit
# comes later, leaving the watchdog room to gather the backtraces.
set(CORVANTHIEL_WATCHDOG "${PROJECT_SOURCE_DIR}/scripts/watchdog.py")
set(CORVANTHIEL_WATCHDOG_ROOM 300)
if(CORVANTHIEL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
endif()

# corvanthiel_watched_test(NAME <name> SECONDS <limit> COMMAND <command...>)
function(corvanthiel_watched_test)
  cmake_parse_arguments(T "" "NAME;SECONDS" "COMMAND" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${Python3_EXECUTABLE} ${CORVANTHIEL_WATCHDOG} --timeout ${T_SECONDS} -- ${T_COMMAND})
  math(EXPR limit "${T_SECONDS} + ${CORVANTHIEL_WATCHDOG_ROOM}")
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${limit})
endfunction()

# One GoogleTest program per library, registered with CTest.
function(corvanthiel_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT CORVANTHIEL_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
    # Under Wine every process start costs most of a second, so the Windows
    # build runs each program once, as one CTest test, through the emulator.
    corvanthiel_watched_test(NAME ${name} SECONDS 600 COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  else()
    # Natively each test is a CTest test of its own; the watchdog runs the
    # listing and every test (CMake 3.29 calls this the test launcher).
    set(watch ${Python3_EXECUTABLE} ${CORVANTHIEL_WATCHDOG} --timeout 240 --)
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
      set_property(TARGET ${name} PROPERTY TEST_LAUNCHER ${watch})
    else()
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${watch})
    endif()
    math(EXPR limit "240 + ${CORVANTHIEL_WATCHDOG_ROOM}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${limit})
  endif()
endfunction()
