# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the layers of src/ (one folder, one target quorvane_<folder>):
# - every source of a target lies in its own folder, so that no target compiles a file of
#   another layer (a file listed by hand beside the folder's own);
# - no source of a Qt Core layer includes a header of another Qt module by its module path
#   (<QtWidgets/QWidget>): the include paths of Qt Core reach the folder that holds every module,
#   so only the plain form (<QWidget>) fails to compile there. The platform layer may include Qt
#   Serial Port as well, nothing of the window.
#   cmake -DLAYERS=seams|capture|... -DSOURCES_seams=a.cpp|b.h ... -DBASE=<src folder>
#         -DBUILD=<build folder> -P layer_includes.cmake
cmake_minimum_required(VERSION 3.25)
set(core_layers seams capture pins display files export)
set(faults "")
string(REPLACE "|" ";" layers "${LAYERS}")
if(NOT layers)
  message(FATAL_ERROR "no layers given")
endif()
foreach(layer IN LISTS layers)
  if(layer IN_LIST core_layers)
    set(forbidden "Gui|Widgets|SerialPort|Test|Svg")
  elseif(layer STREQUAL "platform")
    set(forbidden "Gui|Widgets|Test|Svg")
  else()
    set(forbidden "")
  endif()
  string(REPLACE "|" ";" sources "${SOURCES_${layer}}")
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${BASE}/${source}")
    endif()
    cmake_path(NORMAL_PATH source)
    # What the build generates (moc, resources) belongs to the target that asked for it.
    cmake_path(IS_PREFIX BUILD "${source}" NORMALIZE generated)
    if(generated)
      continue()
    endif()
    cmake_path(IS_PREFIX BASE "${source}" NORMALIZE in_src)
    file(RELATIVE_PATH relative "${BASE}" "${source}")
    if(NOT in_src OR NOT relative MATCHES "^${layer}/")
      string(APPEND faults "\n  quorvane_${layer} compiles ${relative}, which is not in ${layer}/")
      continue()
    endif()
    if(forbidden STREQUAL "" OR NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    file(STRINGS "${source}" hits
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]Qt(${forbidden})/")
    if(hits)
      string(APPEND faults "\n  ${relative} includes another Qt module: ${hits}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "a layer breaks its bounds:${faults}")
endif()
