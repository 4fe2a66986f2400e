# Copies the linked image IMAGE beside itself under the name that the file
# NAME_FILE holds, with .exe (none when that is the image's own name).
file(READ "${NAME_FILE}" name)
get_filename_component(folder "${IMAGE}" DIRECTORY)
get_filename_component(own "${IMAGE}" NAME)
if(NOT "${name}.exe" STREQUAL "${own}")
  file(COPY_FILE "${IMAGE}" "${folder}/${name}.exe")
endif()
