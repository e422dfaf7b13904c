# Whole-build sanitizer flags. Every target of one build tree shares them, the
# virtual pedal included, so its own threads are checked as well.
if(LP07_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(LP07_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT LP07_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LP07_SANITIZE must be empty, address or thread")
endif()

# A preloaded library goes before the program's own, so an ASan program that
# preloads the virtual pedal must name the ASan runtime first.
set(LP07_PRELOAD_PREFIX "")
if(LP07_SANITIZE STREQUAL "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LP07_PRELOAD_PREFIX "${_asan_rt}:")
endif()

# history_size: a report whose earlier access was made long before (a queued
# signal's argument copied on one thread, read much later on another) shows
# "failed to restore the stack" with the default history, and a suppression
# that names the copying frame (QMetaType::construct) cannot match it.
set(LP07_SANITIZER_ENV
    "ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=4:print_suppressions=0")
