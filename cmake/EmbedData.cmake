# zl58_embed_data(<target> <symbol> <file>)
#
# Compiles <file> into <target> as a byte array, so that the programs need no
# installation folder. The generated header "embedded/<symbol>.h" declares
#   std::span<const unsigned char> embedded::<symbol>()
# and the array holds the file's bytes followed by one zero byte (not counted),
# so text files can also be read as C strings.
set(ZL58_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedDataGenerate.cmake)

function(zl58_embed_data target symbol file)
  get_filename_component(file ${file} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_gen)
  set(header ${out_dir}/embedded/${symbol}.h)
  set(source ${out_dir}/${symbol}.cc)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DHEADER=${header} -DSOURCE=${source}
            -P ${ZL58_EMBED_SCRIPT}
    DEPENDS ${file} ${ZL58_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
