# lp07_add_test(<name> SOURCES <files...> [LIBS <targets...>] [PEDAL] [FORKS] [ENV <VAR=value...>]
#               [TIMEOUT <s>] [LABELS <labels...>] [LAUNCHER <command...>] [ARGS <args...>])
#
# Builds one Qt Test executable and registers it with CTest. PEDAL runs it with
# the virtual pedal preloaded in front of the real libusb (the ASan runtime
# first where the build needs it). LAUNCHER runs it through a command (such as
# the usbfs transport, vpedal-umockdev). ARGS go to the test program (Qt Test
# function names, to run only some). Widgets run on the offscreen platform.
# FORKS: the test forks (QProcess) while threads of its own run, and the child
# or the test starts threads afterwards; ThreadSanitizer is told to allow it.
# LP07_SANITIZE tells a test which build it runs in.
# Environment, time-out (300 s unless given) and labels of one CTest run.
# Every run keeps its per-user files (slot record, pedal state, the editor's
# setting.ini, what Qt remembers of file dialogs, caches) in folders of its
# own in the build tree: never in the home folder of whoever runs it, and
# never in a file another run reads or removes at the same time. QSettings and
# the slot record create the folders when they first write.
function(_lp07_test_properties test env timeout labels)
  if(NOT timeout)
    set(timeout 300)
  endif()
  set(own ${CMAKE_CURRENT_BINARY_DIR}/${test}.home)
  set(env "XDG_DATA_HOME=${own}/data" "XDG_CONFIG_HOME=${own}/config" "XDG_CACHE_HOME=${own}/cache"
      "LP07_SETTINGS_DIR=${own}/settings" ${env})
  if(WIN32)
    # Qt follows no XDG variable on Windows: the user's data folder is named
    # directly, at the place it has under XDG_DATA_HOME (tests/support/userdata.h).
    list(PREPEND env "LP07_DATA_DIR=${own}/data/lp07-editor")
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout})
  if(labels)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# Wine hands a Windows program no QT_* variable of its Unix environment but
# WINEQT_* ones as QT_*. Without a console Qt Test and qDebug would write to
# the debugger, not to standard output and error where CTest reads them; the
# offscreen platform reads its fonts from a folder.
macro(_lp07_wine_env envvar)
  if(WIN32)
    list(TRANSFORM ${envvar} REPLACE "^QT_" "WINEQT_")
    lp07_wine_path(_lp07_fonts /usr/share/fonts/truetype/dejavu)
    list(APPEND ${envvar} "WINEQT_QPA_FONTDIR=${_lp07_fonts}" WINEQT_FORCE_STDERR_LOGGING=1)
  endif()
endmacro()

function(lp07_add_test name)
  cmake_parse_arguments(T "PEDAL;FORKS" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;LAUNCHER;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # vpedal_client: the pedal's control channel (tests/support/vpedal.h).
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS} vpedal_client)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  if(T_LAUNCHER)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> ${T_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  endif()
  set(sanitizer_env ${LP07_SANITIZER_ENV})
  if(T_FORKS)
    list(TRANSFORM sanitizer_env REPLACE "^(TSAN_OPTIONS=.*)$" "\\1:die_after_fork=0")
  endif()
  set(env QT_QPA_PLATFORM=offscreen ${sanitizer_env} "LP07_SANITIZE=${LP07_SANITIZE}" ${T_ENV})
  if(T_PEDAL AND WIN32)
    # The pedal's libusb-1.0.dll comes first along PATH (cmake/LP07Windows.cmake).
    list(APPEND env LP07_PEDAL=1)
    add_dependencies(${name} vpedal)
  elseif(T_PEDAL)
    list(APPEND env "LD_PRELOAD=${LP07_PRELOAD_PREFIX}$<TARGET_FILE:vpedal>")
    # Only preloaded, never linked: make sure a plain build of the test builds it.
    add_dependencies(${name} vpedal)
  endif()
  _lp07_wine_env(env)
  _lp07_test_properties(${name} "${env}" "${T_TIMEOUT}" "${T_LABELS}")
  set_property(TARGET ${name} PROPERTY LP07_TEST_ENV "${env}")
endfunction()

# lp07_add_test_run(<test> <target> [ARGS <args...>] [ENV <VAR=value...>] [TIMEOUT <s>]
#                   [LABELS <labels...>])
#
# One more CTest run of a program made by lp07_add_test, in its environment
# (the pedal preloaded where it was): one shard of slow rows, for example, so
# that the shards run side by side under ctest -j.
function(lp07_add_test_run test target)
  cmake_parse_arguments(T "" "TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  get_target_property(env ${target} LP07_TEST_ENV)
  add_test(NAME ${test} COMMAND ${target} ${T_ARGS})
  _lp07_wine_env(T_ENV)
  _lp07_test_properties(${test} "${env};${T_ENV}" "${T_TIMEOUT}" "${T_LABELS}")
endfunction()

# Environment for tests that run a command of their own (scripts, e2e drivers):
# the same sanitizer options plus the pieces a driver needs to find.
set(LP07_TEST_ENV ${LP07_SANITIZER_ENV}
    "LP07_PRELOAD_PREFIX=${LP07_PRELOAD_PREFIX}"
    "LP07_SANITIZE=${LP07_SANITIZE}")
