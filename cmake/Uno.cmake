# UNO, the office's component interface, for the libraries that call it (shared_office, rxbook_office).
# The SDK ships no headers for the office's own types (com/sun/star/sheet/...); cppumaker writes them into the
# build folder from the installed type libraries, once for every library that calls UNO.
set(LO_PROGRAM_DIR /usr/lib/libreoffice/program CACHE PATH "LibreOffice program folder (types, UNO libraries)")
set(LO_SDK_DIR /usr/lib/libreoffice/sdk CACHE PATH "LibreOffice SDK folder (cppumaker, link libraries)")
set(LO_INCLUDE_DIR /usr/include/libreoffice CACHE PATH "LibreOffice SDK headers")

set(UNO_HEADERS_DIR ${CMAKE_BINARY_DIR}/uno_headers)
set(uno_stamp ${UNO_HEADERS_DIR}/.generated)
add_custom_command(OUTPUT ${uno_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${UNO_HEADERS_DIR}
  COMMAND ${LO_SDK_DIR}/bin/cppumaker -Gc -O${UNO_HEADERS_DIR} ${LO_PROGRAM_DIR}/types.rdb ${LO_PROGRAM_DIR}/types/offapi.rdb
  COMMAND ${CMAKE_COMMAND} -E touch ${uno_stamp}
  DEPENDS ${LO_PROGRAM_DIR}/types.rdb ${LO_PROGRAM_DIR}/types/offapi.rdb
  COMMENT "Generating UNO headers with cppumaker"
  VERBATIM)
add_custom_target(uno_headers DEPENDS ${uno_stamp})

# tm_calls_uno(<target>): the target's own sources call UNO. Its headers and defines stay private to the
# target, so that its users see only Qt types; the UNO libraries are linked for it.
function(tm_calls_uno target)
  add_dependencies(${target} uno_headers)
  target_include_directories(${target} SYSTEM PRIVATE ${UNO_HEADERS_DIR} ${LO_INCLUDE_DIR})
  target_compile_definitions(${target} PRIVATE LINUX UNX CPPU_ENV=gcc3)
  set_target_properties(${target} PROPERTIES TM_CALLS_UNO ON)
  target_link_directories(${target} PUBLIC ${LO_SDK_DIR}/lib)
  target_link_libraries(${target} PRIVATE uno_cppuhelpergcc3 uno_cppu uno_sal)
  # The UNO libraries live in the office's program folder, not on the loader's path.
  target_link_options(${target} INTERFACE "LINKER:-rpath,${LO_PROGRAM_DIR}")
endfunction()
