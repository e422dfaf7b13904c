# The Windows build's run-time layout. Every program is in bin/; the pedal's
# stand-in for libusb-1.0.dll is in pedal/, apart from it. Windows looks for a
# DLL beside the program first and along PATH later, so PATH picks the pedal
# or the real library: the tests of the virtual pedal put pedal/ first, and
# every program they start inherits it, as a preload is inherited on Linux.
set(LP07_PEDAL_DIR ${CMAKE_BINARY_DIR}/pedal)
if(NOT LP07_WINDOWS_PREFIX)
  message(FATAL_ERROR "LP07_WINDOWS_PREFIX: the folder of scripts/windows-deps")
endif()

# The libraries' include folder is searched as /usr/include is on Linux
# (<libusb-1.0/libusb.h> as well as <libusb.h>).
include_directories(SYSTEM ${LP07_WINDOWS_PREFIX}/include)

# M_PI and its kin, which MinGW's math.h keeps behind this in strict C++.
add_compile_definitions(_USE_MATH_DEFINES)

# A folder of this machine as Wine names it (its Z: drive is /).
function(lp07_wine_path out unix_path)
  string(REPLACE "/" "\\" p "${unix_path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()

if(CMAKE_CROSSCOMPILING)
  # The MinGW runtime (libstdc++, libgcc_s_seh, libwinpthread) the compiler links against.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE LP07_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                  OUTPUT_VARIABLE LP07_MINGW_PTHREAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(LP07_MINGW_RUNTIME_DIR "${LP07_MINGW_STDCXX}" DIRECTORY)
  get_filename_component(LP07_MINGW_PTHREAD_DIR "${LP07_MINGW_PTHREAD}" REALPATH)
  get_filename_component(LP07_MINGW_PTHREAD_DIR "${LP07_MINGW_PTHREAD_DIR}" DIRECTORY)
  lp07_wine_path(LP07_WINE_DEPS_PATH "${LP07_WINDOWS_PREFIX}/bin")
  lp07_wine_path(LP07_WINE_RUNTIME_PATH "${LP07_MINGW_RUNTIME_DIR}")
  lp07_wine_path(LP07_WINE_PTHREAD_PATH "${LP07_MINGW_PTHREAD_DIR}")
  lp07_wine_path(LP07_WINE_PEDAL_PATH "${LP07_PEDAL_DIR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
