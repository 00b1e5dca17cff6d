# embed_file(<input> <output.cc> <symbol>): writes a C++ source that defines
#   extern const unsigned char <symbol>[]; extern const unsigned long <symbol>Size;
# holding the file's bytes followed by a zero byte (not counted in the size).
function(embed_file input output symbol)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    VERBATIM)
endfunction()
