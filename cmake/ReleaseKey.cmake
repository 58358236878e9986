# The release public key as the build takes it: standard Base64 of a 32-byte
# Ed25519 key, 44 characters ending in "=". CMake's regular expressions know
# no "{n}" counts, so the length and the alphabet are checked apart. The
# character before the "=" carries only 4 bits of the key; its 2 low bits are
# zero in the one canonical encoding, which `base64` always writes.
#
#   veltrano_check_release_key(<key> <result variable>)
# sets the result to "" for a good key, otherwise to the reason.
function(veltrano_check_release_key key out)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 44)
    set(${out} "it is ${length} characters long, not 44" PARENT_SCOPE)
  elseif(NOT key MATCHES "^[A-Za-z0-9+/]+=$")
    set(${out} "it holds characters outside standard Base64 or does not end in one \"=\"" PARENT_SCOPE)
  elseif(NOT key MATCHES "[AEIMQUYcgkosw048]=$")
    set(${out} "it is not the canonical encoding of 32 bytes" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
