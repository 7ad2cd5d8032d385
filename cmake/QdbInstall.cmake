# cmake --install: headers under include/querndb, the libraries, a CMake package
# (find_package(QuernDB) gives QuernDB::QdbHost, QuernDB::QdbPack4, ...) and querndb.pc.
include(CMakePackageConfigHelpers)

foreach(dir host core dataset design asa asa/components)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/querndb/${dir}
      FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE PATTERN "components" EXCLUDE)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/client/include/qdb_esql.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/querndb OPTIONAL)

install(TARGETS QdbHost ${QDB_PACKAGE_TARGETS} EXPORT QuernDBTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT QuernDBTargets NAMESPACE QuernDB:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuernDBConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuernDBConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuernDBConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuernDBConfig.cmake ${PROJECT_BINARY_DIR}/QuernDBConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuernDB)

list(TRANSFORM QDB_PACKAGE_TARGETS PREPEND "-l" OUTPUT_VARIABLE qdb_pc_libs)
list(JOIN qdb_pc_libs " " QDB_PC_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/querndb.pc.in ${PROJECT_BINARY_DIR}/querndb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/querndb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
