# cmake --install: headers under include/querndb, the component libraries, the client
# libraries and qdbinit (installed by their own folders), a CMake package
# (find_package(QuernDB) gives QuernDB::QdbHost, QuernDB::QdbPack4, QuernDB::QdbSa4, ...)
# and pkg-config files: querndb.pc, and querndb3.pc for the earlier-host build.
include(CMakePackageConfigHelpers)

# Public headers keep their repository folders, so "host/Variant.h" resolves against
# include/querndb as it does against the source tree. X_p.h headers stay private.
set(qdb_header_folders host core dataset design asa)
list(TRANSFORM qdb_header_folders PREPEND ${PROJECT_SOURCE_DIR}/)
install(DIRECTORY ${qdb_header_folders} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/querndb
  FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/client/include/qdb_esql.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/querndb)

# The headers need C++20; consumers of the CMake package get it from the targets.
set_property(TARGET QdbHost APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)

# Installed libraries find each other, and the client library that the host's loader
# opens by bare name, in their own folder.
set(qdb_installed_libraries QdbHost ${QDB_PACKAGE_TARGETS})
set_target_properties(${qdb_installed_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${qdb_installed_libraries} EXPORT QuernDBTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT QuernDBTargets NAMESPACE QuernDB:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuernDBConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuernDBConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuernDBConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuernDBConfig.cmake ${PROJECT_BINARY_DIR}/QuernDBConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)

# pkg-config files locate the prefix from their own folder, so an install with
# --prefix or DESTDIR gives a working file. Libraries are listed dependants first.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QDB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QDB_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH qdb_pc_up /qdb/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qdb)
  string(REGEX REPLACE "/$" "" qdb_pc_up "${qdb_pc_up}")
  set(QDB_PC_PREFIX "\${pcfiledir}/${qdb_pc_up}")
  set(QDB_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QDB_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/querndb")
else()
  set(QDB_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/querndb")
endif()

function(qdb_write_pc file generation)
  set(QDB_PC_NAME "QuernDB")
  set(QDB_PC_CFLAGS "")
  if(generation EQUAL 3)
    set(QDB_PC_NAME "QuernDB (earlier host)")
    set(QDB_PC_CFLAGS " -DQDB_EARLIER_HOST=1")
  endif()
  set(QDB_PC_LIBS "")
  foreach(lib QdbSa${generation} QdbPack${generation})
    if(TARGET ${lib})
      string(APPEND QDB_PC_LIBS " -l${lib}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/querndb.pc.in ${PROJECT_BINARY_DIR}/${file} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
qdb_write_pc(querndb.pc 4)
if(TARGET QdbPack3)
  qdb_write_pc(querndb3.pc 3)
endif()
