# Run by the check_layers build step (see Layers.cmake). Reads MAP (lines
# "<rank> <target> <path under SOURCE_DIR>") and fails on an include that
# reaches a higher layer, a project header in no layer, or, below TOP, a Qt
# header of a module other than QtCore (QTCORE_DIRS are QtCore's include
# folders, and the Qt folder that holds every module's headers).
#
# An include is found as the compiler finds it: a quoted one first beside the
# including file ("../x/y.h" included), then under SOURCE_DIR; an angled one
# under SOURCE_DIR, else among Qt's headers by any spelling (<QWidget>,
# <qwidget.h>, <QtWidgets/qwidget.h>, <QtWidgets>).
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${MAP}" _lines)
foreach(_line IN LISTS _lines)
  string(REPLACE " " ";" _fields "${_line}")
  list(GET _fields 0 _rank)
  list(GET _fields 2 _path)
  set(_rank_of_${_path} ${_rank})
endforeach()

# The folders that hold one folder per Qt module (QtCore, QtGui, QtWidgets…).
set(_qt_roots "")
foreach(_dir IN LISTS QTCORE_DIRS)
  if(IS_DIRECTORY "${_dir}/QtCore")
    list(APPEND _qt_roots "${_dir}")
  elseif(_dir MATCHES "^(.*)/QtCore/?$")
    list(APPEND _qt_roots "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _qt_roots)

# Sets _module to the Qt module that has the header, or to "" when Qt has none
# by that name. A header Qt ships in several modules counts as QtCore's when
# QtCore has it. Results are kept per name, since most files include the same few.
macro(find_qt_module _name)
  string(MAKE_C_IDENTIFIER "${_name}" _key)
  if(NOT DEFINED _module_of_${_key})
    set(_module_of_${_key} "")
    if(_name MATCHES "^(Qt[A-Za-z0-9]*)/")
      set(_module_of_${_key} "${CMAKE_MATCH_1}")
    elseif(NOT _name MATCHES "/")
      foreach(_root IN LISTS _qt_roots)
        file(GLOB _hits LIST_DIRECTORIES false "${_root}/Qt*/${_name}")
        foreach(_hit IN LISTS _hits)
          get_filename_component(_hit_dir "${_hit}" DIRECTORY)
          get_filename_component(_hit_module "${_hit_dir}" NAME)
          if(_hit_module STREQUAL "QtCore" OR NOT _module_of_${_key})
            set(_module_of_${_key} "${_hit_module}")
          endif()
        endforeach()
      endforeach()
    endif()
  endif()
  set(_module "${_module_of_${_key}}")
endmacro()

set(_errors "")
foreach(_line IN LISTS _lines)
  string(REPLACE " " ";" _fields "${_line}")
  list(GET _fields 0 _rank)
  list(GET _fields 1 _target)
  list(GET _fields 2 _path)
  get_filename_component(_file_dir "${SOURCE_DIR}/${_path}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${_path}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_include IN LISTS _includes)
    if(NOT _include MATCHES "include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(_quoted FALSE)
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(_quoted TRUE)
    endif()
    set(_name "${CMAKE_MATCH_2}")

    # The project's file it names, if any, as a path under SOURCE_DIR.
    set(_candidates "")
    if(_quoted)
      list(APPEND _candidates "${_file_dir}/${_name}")
    endif()
    list(APPEND _candidates "${SOURCE_DIR}/${_name}")
    set(_header "")
    foreach(_candidate IN LISTS _candidates)
      if(EXISTS "${_candidate}" AND NOT IS_DIRECTORY "${_candidate}")
        cmake_path(NORMAL_PATH _candidate)
        cmake_path(IS_PREFIX SOURCE_DIR "${_candidate}" NORMALIZE _inside)
        if(_inside)
          file(RELATIVE_PATH _header "${SOURCE_DIR}" "${_candidate}")
        endif()
        break()
      endif()
    endforeach()

    if(_header)
      if(NOT DEFINED _rank_of_${_header})
        string(APPEND _errors "  ${_path} (${_target}) includes ${_name}, which belongs to no layer\n")
      elseif(_rank_of_${_header} GREATER _rank)
        string(APPEND _errors "  ${_path} (${_target}) includes ${_name}, from a higher layer\n")
      endif()
    elseif(_rank LESS TOP)
      find_qt_module("${_name}")
      if(_module AND NOT _module STREQUAL "QtCore")
        string(APPEND _errors "  ${_path} (${_target}) includes <${_name}>, which is ${_module}, not QtCore\n")
      endif()
    endif()
  endforeach()
endforeach()

if(_errors)
  message(FATAL_ERROR "Includes that go up the layers:\n${_errors}")
endif()
