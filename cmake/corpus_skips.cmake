# Around a test run: CTest runs it before the tests (MODE clear), to start an
# empty log of the tests that found a corpus missing, and after them (MODE
# report), to print one line for each missing corpus saying how many tests it
# skipped, where it was looked for and how to name its folder. The tests write
# the log themselves (tests/support/corpus.cpp): one file per skipped test,
# holding the corpus's key and the folder looked at.
#   cmake -DLOG=<folder> -DMODE=clear|report -P corpus_skips.cmake
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE "${LOG}")
  file(MAKE_DIRECTORY "${LOG}")
  return()
endif()

file(GLOB skipped "${LOG}/*")
set(keys)
foreach(entry IN LISTS skipped)
  file(STRINGS "${entry}" line LIMIT_COUNT 1)
  string(REGEX MATCH "^([^\t]*)\t(.*)$" matched "${line}")
  if(NOT matched)
    continue()
  endif()
  set(key "${CMAKE_MATCH_1}")
  list(APPEND keys "${key}")
  if(NOT DEFINED count_${key})
    set(count_${key} 0)
  endif()
  math(EXPR count_${key} "${count_${key}} + 1")
  set(folder_${key} "${CMAKE_MATCH_2}")
endforeach()
list(REMOVE_DUPLICATES keys)

set(what_corpus "corpus of third-party tables")
set(variable_corpus HDRMEDIC_CORPUS)
set(what_index-corpus "corpus of third-party index files")
set(variable_index-corpus HDRMEDIC_INDEX_CORPUS)
foreach(key IN LISTS keys)
  if(DEFINED variable_${key})
    set(hint "set ${variable_${key}} to its folder; see CONTRIBUTING.md")
  else()
    set(hint "see CONTRIBUTING.md")
  endif()
  set(noun tests)
  if(count_${key} EQUAL 1)
    set(noun test)
  endif()
  message(NOTICE "${count_${key}} ${noun} skipped: no ${what_${key}} at ${folder_${key}} (${hint})")
endforeach()
