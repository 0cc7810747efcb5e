# Run by cpack once it has made the packages: the members of a .deb are written again in GNU ar's
# deterministic form (owner 0, mode 0644, time 0), as cpack gives them the umask's modes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    set(members "${package}.members")
    file(REMOVE_RECURSE "${members}")
    file(MAKE_DIRECTORY "${members}")
    execute_process(COMMAND ar x "${package}" WORKING_DIRECTORY "${members}"
      COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB names RELATIVE "${members}" "${members}/*")
    # dpkg wants the members in this order.
    set(order debian-binary control.tar.gz control.tar.xz control.tar.zst data.tar.gz data.tar.xz
      data.tar.zst)
    set(ordered "")
    foreach(name IN LISTS order)
      if(name IN_LIST names)
        list(APPEND ordered "${name}")
      endif()
    endforeach()
    file(REMOVE "${package}")
    execute_process(COMMAND ar rcSD "${package}" ${ordered} WORKING_DIRECTORY "${members}"
      COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${members}")
  endif()
endforeach()
