# aksfx_embed_resources(OUTPUT_CPP RC_FILE SYMBOL DEPENDS...): compiles RC_FILE (with resources/ on the
# include path) into a .res file with the mingw-w64 resource compiler, in the native build too, and makes
# OUTPUT_CPP, which holds its bytes as SYMBOL and SYMBOLSize (cmake/embed_bytes.py).
if(CMAKE_RC_COMPILER)
  set(AKSFX_WINDRES ${CMAKE_RC_COMPILER})
else()
  find_program(AKSFX_WINDRES NAMES i686-w64-mingw32-windres x86_64-w64-mingw32-windres REQUIRED)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(aksfx_embed_resources output rc symbol)
  get_filename_component(name ${output} NAME_WE)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}.res)
  add_custom_command(OUTPUT ${res}
    COMMAND ${AKSFX_WINDRES} -J rc -O res -I ${CMAKE_SOURCE_DIR}/resources ${rc} ${res}
    DEPENDS ${rc} ${ARGN}
    VERBATIM)
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py ${res} ${output} ${symbol}
    DEPENDS ${res} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py
    VERBATIM)
endfunction()
