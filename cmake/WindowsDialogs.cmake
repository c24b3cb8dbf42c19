# kyt_windows_dialogs(TARGET OUTPUT): a target that writes the Windows
# window's dialog templates and string tables to OUTPUT at build time
# (WriteWindowsDialogs.cmake), again whenever the list of languages, the
# dialog table or a translation changes.
function(kyt_windows_dialogs target output)
  file(GLOB translations CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/translations/*.ts)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLANGUAGES=${CMAKE_SOURCE_DIR}/src/base/language_list.h
            -DTABLE=${CMAKE_SOURCE_DIR}/src/dialog/dialog_table.h -DTRANSLATIONS=${CMAKE_SOURCE_DIR}/translations
            -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/WriteWindowsDialogs.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/src/base/language_list.h ${CMAKE_SOURCE_DIR}/src/dialog/dialog_table.h
            ${translations} ${CMAKE_SOURCE_DIR}/cmake/WriteWindowsDialogs.cmake
    COMMENT "Writing the Windows dialogs for every language"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
