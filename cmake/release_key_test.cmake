# cmake -P cmake/release_key_test.cmake: veltrano_check_release_key against a
# public key made now with openssl, and spoilt copies of it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseKey.cmake)

execute_process(
  COMMAND sh -c "openssl genpkey -algorithm ed25519 | openssl pkey -pubout -outform DER | tail -c 32 | base64"
  OUTPUT_VARIABLE good OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR good STREQUAL "")
  message(FATAL_ERROR "openssl could not make a key (${rc})")
endif()

string(SUBSTRING "${good}" 0 42 body)   # the 42 characters before the last one
string(SUBSTRING "${good}" 1 43 tail)   # all but the first
set(failed 0)
# name | key | expected: "" or a part of the reason
foreach(case
    "good|${good}|"
    "one short|${body}=|44"
    "one long|A${good}|44"
    "no padding|${body}AA|Base64"
    "url-safe alphabet|-${tail}|Base64"
    "space inside| ${tail}|Base64"
    "two pads|${body}==|Base64"
    "non-canonical last character|${body}B=|canonical")
  string(REPLACE "|" ";" parts "${case}")
  list(LENGTH parts n)
  list(GET parts 0 name)
  list(GET parts 1 key)
  set(want "")
  if(n GREATER 2)
    list(GET parts 2 want)
  endif()
  veltrano_check_release_key("${key}" got)
  if(want STREQUAL "" AND NOT got STREQUAL "")
    message(SEND_ERROR "${name}: refused ${key}: ${got}")
    set(failed 1)
  elseif(NOT want STREQUAL "" AND NOT got MATCHES "${want}")
    message(SEND_ERROR "${name}: ${key} gave \"${got}\", want a reason with \"${want}\"")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "release key check failed")
endif()
message(STATUS "release key check: all cases pass (key ${good})")
