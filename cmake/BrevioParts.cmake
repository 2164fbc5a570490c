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
