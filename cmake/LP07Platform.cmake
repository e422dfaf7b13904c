# Platform code lives in pairs of files, name_posix.cpp and name_win.cpp, with
# the same behaviour behind one header. lp07_platform_sources(<list var>)
# takes the files of the other platform out of a globbed list.
function(lp07_platform_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
