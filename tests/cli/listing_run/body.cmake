# Writes the method of a listing (from its ninth line on) to OUT: its first eight lines are
# prose and the declaration meant for the class.
file(READ "${IN}" text)
foreach(i RANGE 1 8)
  string(FIND "${text}" "\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${IN}: fewer than nine lines")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 text)
endforeach()
file(WRITE "${OUT}" "${text}")
