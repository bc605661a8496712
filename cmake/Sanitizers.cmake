# Sanitizer flavours build at -O1 with line tables only (-g1): the instrumented code is still optimised enough
# for the tests' timing, reports still name file and line, and ASan+UBSan compile about twice as fast as at
# -O2 with full debug information. These flags come after the build type's own, so they win.
if(PARVEL_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PARVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PARVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PARVEL_SANITIZE must be empty, 'address' or 'thread'")
endif()
