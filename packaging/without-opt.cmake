# Run by CPack after it made the package: takes the entry of /opt itself out of the package's files.
# CPack lists every parent folder of what it packs; dpkg then counts /opt as ours and at a purge tries to
# remove it, warning that it is not empty. /opt is the system's (it exists on every Debian system), so the
# package ships /opt/Tillmark/... only.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar t "${deb}" OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  # Packed again from its files, entry by entry in the same order, without ./opt/ (GNU tar's --delete
  # garbles the archive CPack writes).
  file(MAKE_DIRECTORY "${work}/root")
  execute_process(COMMAND tar -xpf data.tar.xz -C root WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar -tf data.tar.xz OUTPUT_FILE entries WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS "${work}/entries" entries)
  list(REMOVE_ITEM entries "./opt/")
  list(JOIN entries "\n" kept)
  file(WRITE "${work}/kept" "${kept}\n")
  file(REMOVE "${work}/data.tar.xz")
  execute_process(COMMAND tar -C root --no-recursion --owner=0 --group=0 --numeric-owner -T "${work}/kept" -cJf
                          data.tar.xz WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  # The same members in the same order: dpkg requires debian-binary first, then control, then data.
  file(REMOVE "${deb}")
  execute_process(COMMAND ar rc "${deb}" ${members} WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
