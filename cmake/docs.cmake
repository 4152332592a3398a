# The manual pages centrala(1), centrala-sim(1) and centrala.conf(5), the bash completion of both
# programs and the example configuration file. centrala-docs writes them at build time from the
# programs' own command-line definitions (cli::WithDefinition, sim::WithDefinition), so they say
# what --help says; the pages are then gzipped as man-db reads them.
#
#   build/<preset>/man/*.1, *.5 and *.gz     build/<preset>/completion/centrala, centrala-sim
#   build/<preset>/conf/centrala.conf

add_library(centrala-docs-core STATIC
  docs/generator/command_model.cpp
  docs/generator/completion.cpp
  docs/generator/example_config.cpp
  docs/generator/pages.cpp
  docs/generator/roff.cpp
)
target_include_directories(centrala-docs-core PUBLIC ${PROJECT_SOURCE_DIR}/docs/generator)
target_link_libraries(centrala-docs-core PUBLIC centrala-host-core centrala-sim-core)

add_executable(centrala-docs docs/generator/main.cpp)
target_link_libraries(centrala-docs PRIVATE centrala-docs-core)
target_compile_definitions(centrala-docs PRIVATE
  CENTRALA_VERSION="${PROJECT_VERSION}"
  CENTRALA_SYSCONFDIR="${CMAKE_INSTALL_FULL_SYSCONFDIR}"
  CENTRALA_LIBDIR="${CMAKE_INSTALL_FULL_LIBDIR}")

# The pages' date: SOURCE_DATE_EPOCH when it is set (string(TIMESTAMP) honours it), else today.
string(TIMESTAMP centrala_docs_date "%Y-%m-%d" UTC)

set(CENTRALA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(CENTRALA_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
set(CENTRALA_EXAMPLE_CONFIG ${CMAKE_BINARY_DIR}/conf/centrala.conf)
set(centrala_pages ${CENTRALA_MAN_DIR}/centrala.1 ${CENTRALA_MAN_DIR}/centrala-sim.1
  ${CENTRALA_MAN_DIR}/centrala.conf.5)
set(centrala_completions ${CENTRALA_COMPLETION_DIR}/centrala ${CENTRALA_COMPLETION_DIR}/centrala-sim)
add_custom_command(
  OUTPUT ${centrala_pages} ${centrala_completions} ${CENTRALA_EXAMPLE_CONFIG}
  COMMAND centrala-docs ${CMAKE_BINARY_DIR} ${centrala_docs_date}
  DEPENDS centrala-docs
  COMMENT "Writing the manual pages, the bash completion and the example configuration"
  VERBATIM)
set(centrala_gzipped_pages)
foreach(page IN LISTS centrala_pages)
  # -n: no name or time stamp in the archive, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${page}.gz COMMAND gzip -n -9 -k -f ${page} DEPENDS ${page} VERBATIM)
  list(APPEND centrala_gzipped_pages ${page}.gz)
endforeach()
add_custom_target(centrala-docs-files ALL
  DEPENDS ${centrala_gzipped_pages} ${centrala_completions} ${CENTRALA_EXAMPLE_CONFIG})

install(FILES ${CENTRALA_MAN_DIR}/centrala.1.gz ${CENTRALA_MAN_DIR}/centrala-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CENTRALA_MAN_DIR}/centrala.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${centrala_completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CENTRALA_EXAMPLE_CONFIG} DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/centrala)
