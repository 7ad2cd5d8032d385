# The component packages. Each folder adds its sources to a global list:
#   QDB_PACK_SOURCES  core, dataset, design       -> QdbPack4 / QdbPack3
#   QDB_SA_SOURCES    asa, asa/components         -> QdbSa4 / QdbSa3
# QdbPack3/QdbSa3 are the same sources built for the earlier host release
# (QDB_EARLIER_HOST=1); the dataset's Translate is the one place that differs.
get_property(qdb_pack_sources GLOBAL PROPERTY QDB_PACK_SOURCES)
get_property(qdb_sa_sources GLOBAL PROPERTY QDB_SA_SOURCES)

set(QDB_PACKAGE_TARGETS "")

function(qdb_add_package name sources earlier)
  add_library(${name} SHARED ${sources})
  add_library(QuernDB::${name} ALIAS ${name})
  qdb_target_defaults(${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/querndb>)
  if(earlier)
    target_compile_definitions(${name} PUBLIC QDB_EARLIER_HOST=1)
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

if(qdb_pack_sources)
  qdb_add_package(QdbPack4 "${qdb_pack_sources}" OFF)
  target_link_libraries(QdbPack4 PUBLIC QdbHost)
  list(APPEND QDB_PACKAGE_TARGETS QdbPack4)
  if(QDB_BUILD_EARLIER_HOST)
    qdb_add_package(QdbPack3 "${qdb_pack_sources}" ON)
    target_link_libraries(QdbPack3 PUBLIC QdbHost)
    list(APPEND QDB_PACKAGE_TARGETS QdbPack3)
  endif()
endif()

if(qdb_sa_sources)
  qdb_add_package(QdbSa4 "${qdb_sa_sources}" OFF)
  target_link_libraries(QdbSa4 PUBLIC QdbPack4 PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(QdbSa4 PRIVATE ${PROJECT_SOURCE_DIR}/client/include)
  list(APPEND QDB_PACKAGE_TARGETS QdbSa4)
  if(QDB_BUILD_EARLIER_HOST)
    qdb_add_package(QdbSa3 "${qdb_sa_sources}" ON)
    target_link_libraries(QdbSa3 PUBLIC QdbPack3 PRIVATE ${CMAKE_DL_LIBS})
    target_include_directories(QdbSa3 PRIVATE ${PROJECT_SOURCE_DIR}/client/include)
    list(APPEND QDB_PACKAGE_TARGETS QdbSa3)
  endif()
endif()
