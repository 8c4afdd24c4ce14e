# sorvane_check_layers(<lowest target> ... <highest target>)
#
# Writes the layer of every source and header of the given targets into
# layers.txt and adds a build step that reads their #include lines: a file may
# include files of its own layer and the layers below, and a file below the
# top layer may include no Qt header outside QtCore. Every library target
# depends on the step, so a wrong include fails the build where it was written.
function(sorvane_check_layers)
  get_target_property(_qtcore_dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  set(_map "")
  set(_files "")
  set(_rank 0)
  foreach(_target IN LISTS ARGN)
    get_target_property(_sources ${_target} SOURCES)
    foreach(_source IN LISTS _sources)
      get_filename_component(_source "${_source}" ABSOLUTE)
      # A source brings the header of the same name with it.
      get_filename_component(_dir "${_source}" DIRECTORY)
      get_filename_component(_stem "${_source}" NAME_WE)
      set(_pair "${_source}")
      if(EXISTS "${_dir}/${_stem}.h")
        list(APPEND _pair "${_dir}/${_stem}.h")
      endif()
      list(REMOVE_DUPLICATES _pair)
      foreach(_file IN LISTS _pair)
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}/src" "${_file}")
        string(APPEND _map "${_rank} ${_target} ${_relative}\n")
        list(APPEND _files "${_file}")
      endforeach()
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  math(EXPR _top "${_rank} - 1")
  file(WRITE "${CMAKE_BINARY_DIR}/layers.txt" "${_map}")

  set(_stamp "${CMAKE_BINARY_DIR}/layers.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND ${CMAKE_COMMAND}
            -DMAP=${CMAKE_BINARY_DIR}/layers.txt
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
            "-DQTCORE_DIRS=${_qtcore_dirs}"
            -DTOP=${_top}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
    DEPENDS ${_files} "${CMAKE_BINARY_DIR}/layers.txt" "${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake"
    COMMENT "Checking that includes go down the layers"
    VERBATIM)
  add_custom_target(check_layers DEPENDS "${_stamp}")
  foreach(_target IN LISTS ARGN)
    add_dependencies(${_target} check_layers)
  endforeach()
endfunction()
