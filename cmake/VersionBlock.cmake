# embed_version_block(<target> DESCRIPTION <text>)
# Embeds the version block (FileVersion, FileDescription) that AppInfo reads back from an executable.
function(embed_version_block target)
  cmake_parse_arguments(A "" "DESCRIPTION" "" ${ARGN})
  # Filled in with the version block generator.
endfunction()
