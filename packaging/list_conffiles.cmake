# CPack step before the package is made (packaging/CMakeLists.txt): every file staged under /etc
# becomes a conffile. The list goes to CPACK_CENTRALA_CONFFILES_LIST and, when it names any file,
# into the package's control files, beside the maintainer scripts; an empty conffiles file would be
# a fault of its own.
file(GLOB_RECURSE staged_etc LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
  "${CPACK_TEMPORARY_DIRECTORY}/etc/*")
list(SORT staged_etc)
set(conffiles "")
foreach(file IN LISTS staged_etc)
  string(APPEND conffiles "/${file}\n")
endforeach()
file(WRITE "${CPACK_CENTRALA_CONFFILES_LIST}" "${conffiles}")
if(staged_etc)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_CENTRALA_CONFFILES_LIST}")
endif()
