# Packages with CPack: Debian packages on Linux (`cpack -G DEB`), a zip on Windows (`cpack -G ZIP`);
# scripts/package runs either. The install components become the packages: Runtime the shared library
# (libbrevio<SONAME version>), Development what building against it needs (libbrevio-dev), Tool the brevio
# program with its manual page and completion (brevio), Corvane (corvane) and Documentation (brevio-doc).
set(CPACK_PACKAGE_NAME brevio)
set(CPACK_PACKAGE_VENDOR "The Brevio authors")
# The packages' maintainer: the project's own address, unless a packager names another with -D.
if(NOT DEFINED CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "Brevio maintainers <maintainers@users.noreply.c-seed-826bb6f6.example>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus over serial lines: RTU and ASCII clients, servers and monitors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(abi_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brevio-${PROJECT_VERSION}-windows-x86_64)
  # One archive of everything, in a folder named as the archive. The Release build links its programs and
  # the DLL stripped already.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The system libraries a package's programs need, as dpkg-shlibdeps finds them; the tool finds the
  # library it depends on in the build, and depends on its package through the component's dependency.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/Source)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # A program built against 0.2.x runs with any later 0.2.x: the library package's shlibs file says so.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbrevio${abi_version})
  # The loader's cache is refreshed by dpkg's trigger, as Debian's policy asks (CPack's own scripts call
  # ldconfig too, which is redundant but harmless).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbrevio-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME brevio)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_CORVANE_PACKAGE_NAME corvane)
  set(CPACK_DEBIAN_CORVANE_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_NAME brevio-doc)
  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)
  # Each package's copyright file and change log, and its manual pages compressed, as Debian's policy asks.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageFiles.cmake)
endif()

include(CPack)

cpack_add_component(Runtime DISPLAY_NAME "Brevio library"
  DESCRIPTION "The shared library that programs using Brevio need to run.")
cpack_add_component(Development DISPLAY_NAME "Brevio development files" DEPENDS Runtime
  DESCRIPTION "Headers, CMake package and pkg-config file for programs using Brevio.")
cpack_add_component(Tool DISPLAY_NAME "brevio command-line tool" DEPENDS Runtime
  DESCRIPTION "Polls, serves (simulates) and monitors Modbus devices on serial lines.")
cpack_add_component(Corvane DISPLAY_NAME "Corvane"
  DESCRIPTION "Reads and writes a holding register of a Modbus device on a serial line.")
cpack_add_component(Documentation DISPLAY_NAME "Brevio documentation"
  DESCRIPTION "The guide, the README and the change log of Brevio.")
