# Run by CPack on the staged files of the packages, one folder per component, before it builds them. For
# Debian packages it adds what Debian's policy asks of each package: its copyright file and change log in
# /usr/share/doc/<package>, and manual pages compressed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The copyright file in Debian's machine-readable format, from the licence: its copyright line, and the rest
# of its text as the licence's body (each line indented, an empty one written as " .").
file(READ ${CPACK_RESOURCE_FILE_LICENSE} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
set(holder ${CMAKE_MATCH_1})
string(FIND "${licence}" "${notice}" notice_at)
string(LENGTH "${notice}" notice_length)
math(EXPR body_at "${notice_at} + ${notice_length}")
string(SUBSTRING "${licence}" ${body_at} -1 body)
string(STRIP "${body}" body)
string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
string(REGEX REPLACE "\n" "\n " body "${body}")
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Brevio

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")

# A package whose version has no Debian revision is native: its change log, changelog.gz, is in Debian's
# format. Its one entry points to the project's own change log. The date is the build's, or
# SOURCE_DATE_EPOCH's for a reproducible build.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "brevio (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Brevio ${CPACK_PACKAGE_VERSION}. What it changes is told in /usr/share/doc/brevio/CHANGELOG.md,
    in the package brevio-doc.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")

file(GLOB components LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(staged IN LISTS components)
  get_filename_component(component ${staged} NAME)
  string(TOUPPER ${component} component)
  set(package ${CPACK_DEBIAN_${component}_PACKAGE_NAME})
  if(NOT package)
    message(FATAL_ERROR "The install component ${component} has no Debian package name")
  endif()
  set(doc ${staged}/usr/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/copyright "${copyright}")
  file(WRITE ${doc}/changelog "${changelog}")
  file(GLOB_RECURSE compress ${doc}/changelog ${staged}/usr/share/man/*)
  foreach(file IN LISTS compress)
    execute_process(COMMAND gzip -9n ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
