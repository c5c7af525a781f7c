# Writes the reference of the configuration file from the tables: docs/CONFIGURATION.md and
# docs/configuration.xsd (cmake --build build --target reference), or, with CHECK, fails when
# the committed files differ from what the tables give.
#   cmake -DTOOL=kvconfig -DDOCS=docs [-DCHECK=1] [-DEMULATOR=RUNNER] -P write_reference.cmake
# EMULATOR (a ;-list): what runs a cross-compiled tool, such as Wine for the Windows build.
foreach(_form markdown xsd)
  if(_form STREQUAL markdown)
    set(_file ${DOCS}/CONFIGURATION.md)
  else()
    set(_file ${DOCS}/configuration.xsd)
  endif()
  execute_process(COMMAND ${EMULATOR} ${TOOL} explain --format ${_form} OUTPUT_VARIABLE _text
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "kvconfig explain --format ${_form}: exit status ${_rc}")
  endif()
  if(CHECK)
    file(READ ${_file} _committed)
    if(NOT _committed STREQUAL _text)
      message(FATAL_ERROR "${_file} differs from what the tables give: run "
                          "cmake --build build --target reference and commit it")
    endif()
  else()
    file(WRITE ${_file} "${_text}")
  endif()
endforeach()
