# Install step of the systemd units (packaging/CMakeLists.txt): each unit from packaging/, with the
# program, document and configuration paths it names moved to where this install puts them.
# In: CENTRALA_UNIT_SOURCES, CENTRALA_UNIT_STAGING, CENTRALA_BINDIR, CENTRALA_DOCDIR (relative to
# the prefix, or absolute), CENTRALA_SYSCONFDIR (absolute); CMAKE_INSTALL_PREFIX as given to this
# install.
foreach(kind BINDIR DOCDIR)
  if(IS_ABSOLUTE "${CENTRALA_${kind}}")
    set(${kind} "${CENTRALA_${kind}}")
  else()
    set(${kind} "${CMAKE_INSTALL_PREFIX}/${CENTRALA_${kind}}")
  endif()
endforeach()

# A staging directory per destination, so that two installs of one build tree never share a file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${CENTRALA_UNIT_STAGING}/${destination}")
file(MAKE_DIRECTORY "${staging}")
set(staged)
foreach(source IN LISTS CENTRALA_UNIT_SOURCES)
  get_filename_component(name "${source}" NAME)
  file(READ "${source}" unit)
  string(REPLACE "/usr/bin/centrala" "${BINDIR}/centrala" unit "${unit}")
  string(REPLACE "/usr/share/doc/centrala" "${DOCDIR}" unit "${unit}")
  string(REPLACE "/etc/centrala" "${CENTRALA_SYSCONFDIR}/centrala" unit "${unit}")
  file(WRITE "${staging}/${name}" "${unit}")
  list(APPEND staged "${staging}/${name}")
endforeach()
file(INSTALL ${staged} DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
