# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the layers of src/ (one folder, one target quorvane_<folder>) against what each target
# links, as src/CMakeLists.txt says it (LINKS_<layer>: quorvane_<layer>, quorvane_model, Qt6::<M>):
# - every source of a target lies in its own folder, so that no target compiles a file of
#   another layer (a file listed by hand beside the folder's own);
# - a source includes headers of its own layer and of the layers its target links, directly or
#   through them, and of no other: all layers share one include root, so an include of a higher
#   layer's header ("app/Window1.h" in capture/) compiles, and only this check finds it;
# - a source includes no header of a Qt module its target does not link by the module's path
#   (<QtWidgets/QWidget>): the include paths of Qt Core reach the folder that holds every module,
#   so only the plain form (<QWidget>) fails to compile there.
#   cmake -DLAYERS=seams|capture|... -DSOURCES_seams=a.cpp|b.h ... -DLINKS_seams=Qt6::Core ...
#         -DLINKS_model=quorvane_capture|... -DBASE=<src folder> -DBUILD=<build folder>
#         -P layer_includes.cmake
cmake_minimum_required(VERSION 3.25)
set(qt_modules Core Gui Widgets SerialPort Test Svg)
# A module's headers include those of the modules it is built on.
set(qt_needs_Gui Core)
set(qt_needs_Widgets Gui Core)
set(qt_needs_SerialPort Core)
set(qt_needs_Test Core)
set(qt_needs_Svg Gui Core)
set(faults "")
string(REPLACE "|" ";" layers "${LAYERS}")
if(NOT layers)
  message(FATAL_ERROR "no layers given")
endif()

# reach(<layer>): sets reach_layers and reach_qt, everything the layer links, directly or through
# the layers it links.
function(reach layer)
  set(todo ${layer})
  set(seen "")
  set(qt "")
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    string(REPLACE "|" ";" links "${LINKS_${current}}")
    foreach(link IN LISTS links)
      if(link MATCHES "^quorvane_(.+)$")
        list(APPEND todo ${CMAKE_MATCH_1})
      elseif(link MATCHES "^Qt6::(.+)$")
        list(APPEND qt ${CMAKE_MATCH_1} ${qt_needs_${CMAKE_MATCH_1}})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen model)
  list(REMOVE_DUPLICATES qt)
  set(reach_layers "${seen}" PARENT_SCOPE)
  set(reach_qt "${qt}" PARENT_SCOPE)
endfunction()

string(JOIN "|" layer_pattern ${layers})
foreach(layer IN LISTS layers)
  reach(${layer})
  set(forbidden ${qt_modules})
  list(REMOVE_ITEM forbidden ${reach_qt})
  string(JOIN "|" forbidden ${forbidden})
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
    if(NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${layer_pattern})/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"((${layer_pattern})/[^\"]*)\"" header "${line}")
      set(header "${CMAKE_MATCH_1}")
      set(other "${CMAKE_MATCH_2}")
      if(NOT other IN_LIST reach_layers)
        string(APPEND faults "\n  ${relative} includes ${header}, a header of a layer "
               "quorvane_${layer} does not link")
      endif()
    endforeach()
    if(NOT forbidden STREQUAL "")
      file(STRINGS "${source}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]Qt(${forbidden})/")
      if(hits)
        string(APPEND faults "\n  ${relative} includes another Qt module: ${hits}")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "a layer breaks its bounds:${faults}")
endif()
