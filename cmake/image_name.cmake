# Gives the image the user's file name. The linker always writes the
# target's own name: link-time optimisation names its work files after the
# output in a makefile that a name such as a$(b breaks, and CMake hands
# $(...) in a command to Ninja unquoted. The user's name reaches only a file
# that copy_named_image.cmake reads, and a new name relinks, so that the
# copy is made again.
function(launcher_image_name target name)
  string(LENGTH "${name}.exe" name_bytes)
  if(name_bytes GREATER 255)
    message(FATAL_ERROR "LAUNCHER_OUTPUT_NAME is ${name_bytes} bytes long with .exe, "
      "more than the 255 that the build machine's file system holds in a name")
  endif()
  set(name_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_name.txt)
  set(written "")
  if(EXISTS ${name_file})
    file(READ ${name_file} written)
  endif()
  if(NOT "${written}" STREQUAL "${name}")
    file(WRITE ${name_file} "${name}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${name_file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}> -DNAME_FILE=${name_file}
      -P ${PROJECT_SOURCE_DIR}/cmake/copy_named_image.cmake
    VERBATIM)
endfunction()
