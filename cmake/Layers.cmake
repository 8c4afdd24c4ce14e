# sorvane_check_layers(<lowest target> ... <highest target>
#                      [EXECUTABLES <target>...] [SOURCE_DIR <dir>])
#
# Writes the layer of every source and header of the given targets into
# layers.txt and adds a build step that reads their #include lines: a file may
# include files of its own layer and the layers below, and a file below the
# top layer may include no Qt header outside QtCore. The sources of the
# EXECUTABLES (the program's main) count as the top layer. SOURCE_DIR is the
# folder the project's includes are written from (default: src of the
# project). Every given target depends on the step, so a wrong include fails
# the build where it was written.
function(sorvane_check_layers)
  cmake_parse_arguments(ARG "" "SOURCE_DIR" "EXECUTABLES" ${ARGN})
  set(_layers ${ARG_UNPARSED_ARGUMENTS})
  set(_source_dir "${ARG_SOURCE_DIR}")
  if(NOT _source_dir)
    set(_source_dir "${PROJECT_SOURCE_DIR}/src")
  endif()
  get_target_property(_qtcore_dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  list(LENGTH _layers _count)
  math(EXPR _top "${_count} - 1")

  set(_map "")
  set(_files "")
  set(_rank 0)
  foreach(_target IN LISTS _layers ARG_EXECUTABLES)
    # Executables sit on the top layer with the highest library.
    if(_rank GREATER _top)
      set(_rank ${_top})
    endif()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_target_dir ${_target} SOURCE_DIR)
    foreach(_source IN LISTS _sources)
      get_filename_component(_source "${_source}" ABSOLUTE BASE_DIR "${_target_dir}")
      # A source brings the header of the same name with it.
      get_filename_component(_dir "${_source}" DIRECTORY)
      get_filename_component(_stem "${_source}" NAME_WE)
      set(_pair "${_source}")
      if(EXISTS "${_dir}/${_stem}.h")
        list(APPEND _pair "${_dir}/${_stem}.h")
      endif()
      list(REMOVE_DUPLICATES _pair)
      foreach(_file IN LISTS _pair)
        file(RELATIVE_PATH _relative "${_source_dir}" "${_file}")
        string(APPEND _map "${_rank} ${_target} ${_relative}\n")
        list(APPEND _files "${_file}")
      endforeach()
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/layers.txt" "${_map}")

  set(_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake")
  set(_stamp "${CMAKE_BINARY_DIR}/layers.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND ${CMAKE_COMMAND}
            -DMAP=${CMAKE_BINARY_DIR}/layers.txt
            -DSOURCE_DIR=${_source_dir}
            "-DQTCORE_DIRS=${_qtcore_dirs}"
            -DTOP=${_top}
            -P ${_script}
    COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
    DEPENDS ${_files} "${CMAKE_BINARY_DIR}/layers.txt" "${_script}"
    COMMENT "Checking that includes go down the layers"
    VERBATIM)
  add_custom_target(check_layers DEPENDS "${_stamp}")
  foreach(_target IN LISTS _layers ARG_EXECUTABLES)
    add_dependencies(${_target} check_layers)
  endforeach()
endfunction()
