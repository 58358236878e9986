# webembed's phone copies: a script's part marked for the settings page is
# left out of the phones' copy, and a marker without its pair stops the
# build with the line it is on.
#
#   cmake -DWEBEMBED=<tool> -DWORK=<scratch folder> -P webembed_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(embed name text rc_var out_var err_var)
  file(WRITE ${WORK}/${name} "${text}")
  execute_process(COMMAND ${WEBEMBED} ${WORK}/${name}.cpp app.js ${WORK}/${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
  set(generated "")
  if(EXISTS ${WORK}/${name}.cpp)
    file(READ ${WORK}/${name}.cpp generated)
  endif()
  set(${out_var} "${generated}" PARENT_SCOPE)
endfunction()

# A balanced script gets a phones' copy beside it (what the copy holds is
# the server tests' to check).
embed(good.js "const both = 1;\n  // @admin-only\nconst b = 2;\n  // @end-admin-only\nconst after = 3;\n" rc out err)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "a balanced script was refused: ${err}")
endif()
if(NOT out MATCHES "\"phone/app.js\"")
  message(SEND_ERROR "no phone copy was written")
endif()

# Markers without their pair, each named by its line.
set(cases
  "open.js|const a = 1\n// @admin-only\nconst b = 2\n|line 2: @admin-only is never closed"
  "close.js|const a = 1\n// @end-admin-only\n|line 2: @end-admin-only without @admin-only"
  "nested.js|// @admin-only\n// @admin-only\n// @end-admin-only\n|line 2: @admin-only inside the one opened on line 1")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  list(GET parts 2 want)
  string(REPLACE "\\n" "\n" text "${text}")
  embed(${name} "${text}" rc out err)
  if(rc EQUAL 0)
    message(SEND_ERROR "${name}: accepted, should stop with \"${want}\"")
  endif()
  string(FIND "${err}" "${want}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: said \"${err}\", not \"${want}\"")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
