# Warning and sanitizer flags shared by every target of the project.
add_library(qdb_warnings INTERFACE)
target_compile_options(qdb_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor $<$<BOOL:${QDB_WERROR}>:-Werror>)

if(QDB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qdb_target_defaults(target): the project's warning flags.
function(qdb_target_defaults target)
  target_link_libraries(${target} PRIVATE qdb_warnings)
endfunction()
