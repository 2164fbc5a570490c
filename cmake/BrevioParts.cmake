# The optional parts of the build: the tool, Corvane, the tests, the benchmarks and the examples. Each has a
# setting BREVIO_BUILD_<PART>: ON builds it and fails at configure when a package it needs is missing, AUTO
# builds it when every such package is found, OFF leaves it out. The configure output says in one line per
# part what is built and what is left out and why.

# brevio_part(PART DEFAULT DESCRIPTION) declares the setting.
function(brevio_part part default description)
  set(BREVIO_BUILD_${part} ${default} CACHE STRING "${description}: ON, OFF or AUTO (when what it needs is found)")
  set_property(CACHE BREVIO_BUILD_${part} PROPERTY STRINGS ON OFF AUTO)
endfunction()

# brevio_find(PART <find_package arguments>) looks for a package the part needs: required when the part is ON,
# quietly when it is AUTO, not at all when it is OFF. A macro, so that <Package>_FOUND reaches the caller.
macro(brevio_find part)
  string(TOUPPER "${BREVIO_BUILD_${part}}" _brevio_setting)
  if(_brevio_setting STREQUAL "AUTO")
    find_package(${ARGN} QUIET)
  elseif(BREVIO_BUILD_${part})
    find_package(${ARGN} REQUIRED)
  endif()
endmacro()

# brevio_find_host_headers(PART PACKAGE TARGET FOLDER) stands in for brevio_find in a cross build, for a
# header-only package that the build machine has in /usr/include/FOLDER (BREVIO_HOST_INCLUDE_DIR): those
# headers serve any target system, but /usr/include itself must stay off the include path, since its other
# headers are the build machine's C library. TARGET becomes an imported interface library on a folder of the
# build tree that links to FOLDER alone.
macro(brevio_find_host_headers part package target folder)
  string(TOUPPER "${BREVIO_BUILD_${part}}" _brevio_setting)
  set(${package}_FOUND FALSE)
  if(_brevio_setting STREQUAL "AUTO" OR BREVIO_BUILD_${part})
    set(BREVIO_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where a cross build finds the build machine's header-only packages")
    if(EXISTS ${BREVIO_HOST_INCLUDE_DIR}/${folder})
      set(_brevio_headers ${PROJECT_BINARY_DIR}/host-headers)
      file(MAKE_DIRECTORY ${_brevio_headers})
      file(CREATE_LINK ${BREVIO_HOST_INCLUDE_DIR}/${folder} ${_brevio_headers}/${folder} SYMBOLIC)
      add_library(${target} INTERFACE IMPORTED)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_brevio_headers})
      set(${package}_FOUND TRUE)
    elseif(NOT _brevio_setting STREQUAL "AUTO")
      message(FATAL_ERROR "BREVIO_BUILD_${part} is ON, but ${BREVIO_HOST_INCLUDE_DIR}/${folder} (${package}) is missing")
    endif()
  endif()
endmacro()

# brevio_decide(PART NAME PACKAGE...) sets BREVIO_WITH_<PART> to whether the part is built, from its setting
# and the <Package>_FOUND of each package it needs, and prints the line that says so.
function(brevio_decide part name)
  string(TOUPPER "${BREVIO_BUILD_${part}}" setting)
  set(missing)
  foreach(package IN LISTS ARGN)
    if(NOT ${package}_FOUND)
      list(APPEND missing ${package})
    endif()
  endforeach()
  if(NOT setting STREQUAL "AUTO" AND NOT BREVIO_BUILD_${part})
    set(built OFF)
    message(STATUS "Brevio: leaving out ${name} (BREVIO_BUILD_${part} is ${BREVIO_BUILD_${part}})")
  elseif(missing)
    set(built OFF)
    list(JOIN missing ", " missing)
    message(STATUS "Brevio: leaving out ${name} (not found: ${missing})")
  else()
    set(built ON)
    message(STATUS "Brevio: building ${name}")
  endif()
  set(BREVIO_WITH_${part} ${built} PARENT_SCOPE)
endfunction()
