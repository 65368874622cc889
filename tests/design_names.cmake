# SPDX-License-Identifier: GPL-3.0-or-later
# Every code name a design document quotes in backticks still exists in the sources, so that the
# map does not outlive the code it describes.
#   cmake -DDOCS=docs/DESIGN.md|docs/BENCHMARKS.md -DROOT=<source folder> -P design_names.cmake
#
# The sources are the files of src/, tests/, bench/, fuzz/, tools/, packaging/ and debian/ (C++,
# CMake, shell, manual pages, the desktop entry and AppStream data, the rest of debian/), dev,
# .ci/run and the top CMakeLists.txt; never Markdown, so a document cannot vouch for itself.
# In the manual pages "\-" reads as "-".
#
# What a backticked span is, outside fenced code blocks (``` ... ```), and what is checked:
# - a name, `Name`, `name_x`, `kName`, `Name()`, `name(args)`, `~Name`: its letters before any
#   parenthesis are an identifier holding a capital, a digit or an underscore (a plain lower-case
#   word, `none`, `byte`, is a word of the text, a control's name or a value, and is left alone);
#   it must occur in the sources as a whole word;
# - a qualified name, `a::b`, `Class::method()`, `a::B::c`: the text "a::b" occurs as it stands,
#   or a source that declares the last qualifier (namespace, class, struct, enum, union of that
#   name) holds the last name as a whole word: `capture::gapTick` passes, `display::gapTick`
#   does not;
# - a path of the tree, `src/x/Y.h`, `tests/support/Pty`, `capture/Rows.h` (from src/),
#   `Uart.{h,cpp}`, `fuzz/corpus/<target>/`, `packaging/*.1`: a file or folder of that name
#   exists, from the top or from src/, as it stands or with an extension; "*" and "<...>" match
#   anything, "{a,b}" each of a and b. Host paths (starting with "/", "$" or "~"), build output
#   (build/...) and addresses (with "://") are not the tree's and are left alone;
# - a file name without a folder, `CMakeLists.txt`, `Window1Files.cpp`: a file of that name
#   exists in the tree;
# - an option, `--name`, `--name VALUE`, `--name=VALUE`: "--name" occurs in the sources, not
#   followed by a letter, digit or "-" (`--max` is not `--max-size`);
# - a verb of dev, `./dev VERB ...`: dev handles VERB.
# Anything else (a command line, a value, a text the program prints, a key) is not a code name.
cmake_minimum_required(VERSION 3.25)
if(NOT DOCS OR NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DDOCS=a.md|b.md -DROOT=<source folder> -P design_names.cmake")
endif()

# The sources, read once: all of them in one text, and per declared qualifier the sources that
# declare it.
set(patterns "")
foreach(folder src tests bench fuzz tools packaging debian)
  foreach(ext cpp h cmake txt sh 1 supp desktop xml in)
    list(APPEND patterns "${ROOT}/${folder}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE sources LIST_DIRECTORIES false ${patterns})
file(GLOB debian_files LIST_DIRECTORIES false "${ROOT}/debian/*")
list(APPEND sources ${debian_files} "${ROOT}/dev" "${ROOT}/.ci/run" "${ROOT}/CMakeLists.txt")
# The check's own examples are not code.
list(FILTER sources EXCLUDE REGEX "/fuzz/corpus/|/tests/design_names\\.cmake$")
list(REMOVE_DUPLICATES sources)
set(all "")
set(count 0)
foreach(source IN LISTS sources)
  if(NOT EXISTS "${source}" OR IS_DIRECTORY "${source}")
    continue()
  endif()
  file(READ "${source}" text)
  if(source MATCHES "\\.1$")
    string(REPLACE "\\-" "-" text "${text}")
  endif()
  string(APPEND all "\n${text}")
  set(text_${count} "${text}")
  string(REGEX MATCHALL "(namespace|class|struct|enum|union)[ \t]+[A-Za-z_][A-Za-z0-9_]*" decls
         "${text}")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE ".*[ \t]" "" declared "${decl}")
    list(APPEND declares_${declared} ${count})
  endforeach()
  math(EXPR count "${count} + 1")
endforeach()
file(READ "${ROOT}/dev" dev_text)

# has_word(<var> <word> <text variable>): whether the text holds the word as a whole word.
function(has_word var word text)
  string(REGEX MATCH "(^|[^A-Za-z0-9_])${word}([^A-Za-z0-9_]|$)" found "${${text}}")
  if(found STREQUAL "")
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# path_exists(<var> <path>): whether the path names a file or folder of the tree.
function(path_exists var path)
  string(REGEX REPLACE "<[^>]*>" "*" path "${path}")
  string(REGEX REPLACE "/$" "" path "${path}")
  set(candidates "${path}")
  if(path MATCHES "^(.*)\\{([^}]*)\\}(.*)$")
    set(candidates "")
    set(head "${CMAKE_MATCH_1}")
    set(tail "${CMAKE_MATCH_3}")
    string(REPLACE "," ";" alternatives "${CMAKE_MATCH_2}")
    foreach(alternative IN LISTS alternatives)
      list(APPEND candidates "${head}${alternative}${tail}")
    endforeach()
  endif()
  foreach(candidate IN LISTS candidates)
    set(hits "")
    foreach(base "${ROOT}" "${ROOT}/src")
      file(GLOB found LIST_DIRECTORIES true "${base}/${candidate}" "${base}/${candidate}.*")
      list(APPEND hits ${found})
    endforeach()
    if(NOT hits)
      set(${var} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${var} TRUE PARENT_SCOPE)
endfunction()

set(identifier "[A-Za-z_~][A-Za-z0-9_]*")
set(faults "")
set(checked 0)
string(REPLACE "|" ";" docs "${DOCS}")
foreach(doc IN LISTS docs)
  file(STRINGS "${doc}" lines)
  get_filename_component(docName "${doc}" NAME)
  set(fenced FALSE)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^ *```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
      continue()
    endif()
    if(fenced)
      continue()
    endif()
    string(REGEX MATCHALL "`[^`]+`" spans "${line}")
    foreach(span IN LISTS spans)
      string(REGEX REPLACE "^`(.*)`$" "\\1" name "${span}")
      set(ok TRUE)
      set(what "")
      if(name MATCHES "^\\./dev +([a-z-]+)")
        set(what "dev verb")
        set(verb "${CMAKE_MATCH_1}")
        if(NOT dev_text MATCHES "\n  ([a-z| -]*[ |])?${verb}( \\|[^)\n]*)?\\)")
          set(ok FALSE)
        endif()
      elseif(name MATCHES "^(--[a-z][a-z0-9-]*)")
        set(what "option")
        string(REGEX MATCH "${CMAKE_MATCH_1}([^A-Za-z0-9-]|$)" found "${all}")
        if(found STREQUAL "")
          set(ok FALSE)
        endif()
      elseif(name MATCHES "^(${identifier}(::${identifier})+)(\\(.*\\))?$")
        set(what "name")
        set(qualified "${CMAKE_MATCH_1}")
        has_word(literal "${qualified}" all)
        if(NOT literal)
          string(REGEX MATCH "(${identifier})::(${identifier})$" pair "${qualified}")
          set(qualifier "${CMAKE_MATCH_1}")
          set(last "${CMAKE_MATCH_2}")
          set(ok FALSE)
          foreach(index IN LISTS declares_${qualifier})
            has_word(in_file "${last}" text_${index})
            if(in_file)
              set(ok TRUE)
              break()
            endif()
          endforeach()
        endif()
      elseif(name MATCHES "^(${identifier})(\\(.*\\))?$")
        set(word "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^~" "" word "${word}")
        if(word MATCHES "[A-Z0-9_]")
          set(what "name")
          has_word(ok "${word}" all)
        endif()
      elseif(name MATCHES "^[^ /$~][^ ]*/[^ ]*$" AND NOT name MATCHES "://|^build/|^\\.")
        set(what "path")
        path_exists(ok "${name}")
      elseif(name MATCHES "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.(cpp|h|cmake|txt|sh|md|supp|svg|desktop|xml|1|links)$")
        set(what "file")
        file(GLOB_RECURSE found LIST_DIRECTORIES false "${ROOT}/src/${name}" "${ROOT}/tests/${name}"
             "${ROOT}/bench/${name}" "${ROOT}/fuzz/${name}" "${ROOT}/tools/${name}"
             "${ROOT}/packaging/${name}" "${ROOT}/debian/${name}" "${ROOT}/docs/${name}"
             "${ROOT}/${name}")
        if(NOT found)
          set(ok FALSE)
        endif()
      endif()
      if(NOT what STREQUAL "")
        math(EXPR checked "${checked} + 1")
      endif()
      if(NOT ok)
        list(APPEND faults "${docName}:${number}: the ${what} `${name}` is not in the sources")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(REMOVE_DUPLICATES faults)
  list(LENGTH faults missing)
  list(JOIN faults "\n" text)
  message("${text}")
  message(FATAL_ERROR "${missing} of ${checked} code names are not in the sources")
endif()
message(STATUS "${checked} code names checked in ${DOCS}")
