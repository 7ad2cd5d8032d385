# The install test (cmake -P): install, check the layout, build the consumer through
# the CMake package and through pkg-config, run both builds.
cmake_minimum_required(VERSION 3.25)

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${step} failed (${rc}): ${command}\n${out}")
  endif()
  message(STATUS "${step}: ok")
endfunction()

set(prefix ${QDB_WORK_DIR}/prefix)
set(libdir ${prefix}/${QDB_LIBDIR})
set(includedir ${prefix}/${QDB_INCLUDEDIR}/querndb)
separate_arguments(flags UNIX_COMMAND "${QDB_FLAGS}")
file(REMOVE_RECURSE ${QDB_WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${QDB_BUILD_DIR} --prefix ${prefix})

foreach(file ${prefix}/${QDB_BINDIR}/qdbinit ${libdir}/libdblib7.so ${libdir}/libdblib6.so
        ${includedir}/qdb_esql.h ${libdir}/pkgconfig/querndb.pc)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE private_headers ${includedir}/*_p.h)
if(private_headers)
  message(FATAL_ERROR "private headers installed: ${private_headers}")
endif()

# The client library must come from the installed folder, found through the run path
# of the installed libraries. The sanitizers' dlopen stands in for the caller and so
# hides its run path (google/sanitizers#1219); sanitized runs name the folder instead.
if(flags)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
else()
  set(ENV{LD_LIBRARY_PATH} "")
endif()

run("configure with find_package" ${CMAKE_COMMAND} -S ${QDB_CONSUMER_DIR} -B ${QDB_WORK_DIR}/cmake
  -G ${QDB_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${QDB_CXX}
  -DCMAKE_BUILD_TYPE=${QDB_BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${QDB_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${QDB_FLAGS}" -DQDB_EXPECTED_PREFIX=${prefix})
run("build with find_package" ${CMAKE_COMMAND} --build ${QDB_WORK_DIR}/cmake --parallel 8)
run("run the find_package build" ${QDB_WORK_DIR}/cmake/qdb_consumer)

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
foreach(query cflags libs libdir)
  set(option --${query})
  if(query STREQUAL "libdir")
    set(option --variable=libdir)
  endif()
  execute_process(COMMAND ${QDB_PKG_CONFIG} ${option} querndb RESULT_VARIABLE rc
    OUTPUT_VARIABLE pc_${query} ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${option} querndb failed: ${err}")
  endif()
endforeach()
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
file(MAKE_DIRECTORY ${QDB_WORK_DIR}/pkgconfig)
run("build with pkg-config" ${QDB_CXX} ${flags} ${pc_cflags} ${QDB_CONSUMER_DIR}/consumer.cpp
  -o ${QDB_WORK_DIR}/pkgconfig/qdb_consumer ${pc_libs} -Wl,-rpath,${pc_libdir})
run("run the pkg-config build" ${QDB_WORK_DIR}/pkgconfig/qdb_consumer)
