# The same sources give the same bytes, whatever the build directory, the time, the time zone,
# the locale and the umask: file names in the program and its debugging information relative to
# the source root (and to the build directory for generated files; both are "."),
# SOURCE_DATE_EPOCH for the packages' times, taken from the last commit when it is not set
# (dpkg-buildpackage sets it from debian/changelog), fixed modes in the packages, and UTC for the
# zip's local times.
add_compile_options("-ffile-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_CURRENT_BINARY_DIR}=.")

set(VELMORA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(VELMORA_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C "${CMAKE_CURRENT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE VELMORA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(VELMORA_SOURCE_DATE_EPOCH "")
    message(STATUS "Neither SOURCE_DATE_EPOCH nor git: the packages carry the build's times")
  endif()
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by cpack when it runs, so that its process has the time and the time zone; then the
# staged directories' modes, and the .deb's members, fixed.
configure_file(cmake/cpack_environment.cmake.in cpack_environment.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/cpack_environment.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_fixed_modes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_deb_members.cmake")
