# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source of a Qt Core layer includes a header of another Qt module by its module
# path (<QtWidgets/QWidget>): the include paths of Qt Core reach the folder that holds every
# module, so only the plain form (<QWidget>) fails to compile there.
#   cmake -DMODEL=a.cpp|b.h -DSEAMS=... -DBASE=<src folder> -P layer_includes.cmake
set(faults "")
foreach(layer MODEL SEAMS)
  string(REPLACE "|" ";" sources "${${layer}}")
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${BASE}/${source}")
    endif()
    if(NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    file(STRINGS "${source}" hits
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]Qt(Gui|Widgets|SerialPort|Test|Svg)/")
    if(hits)
      string(APPEND faults "\n  ${source}: ${hits}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "a Qt Core layer includes another Qt module:${faults}")
endif()
