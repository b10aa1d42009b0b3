# SPDX-License-Identifier: MIT
# The Debian packages, made by cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/check_package.sh):
#   zabrel          the tool and its manual page
#   libzabrel0      the shared library
#   libzabrel-dev   the headers, the .so link, the static library, the CMake package, zabrel.pc
#   python3-zabrel  the Python package
# each with usr/share/doc/PACKAGE/copyright (from LICENSE) and changelog.gz.

# The copyright file in Debian's machine-readable format: the licence's text from its first
# paragraph on, indented, blank lines as " ." (its title and copyright line are the fields).
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE zabrel_license_lines)
set(zabrel_copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: zabrel\n\nFiles: *\nCopyright: 2026 The ZABREL developers\nLicense: Expat\n")
set(zabrel_in_text OFF)
foreach(line IN LISTS zabrel_license_lines)
  if(line MATCHES "^Permission")
    set(zabrel_in_text ON)
  endif()
  if(NOT zabrel_in_text)
    continue()
  elseif(line STREQUAL "")
    string(APPEND zabrel_copyright " .\n")
  else()
    string(APPEND zabrel_copyright " ${line}\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright "${zabrel_copyright}")

# Compressed as Debian wants them, without a time stamp (gzip -n).
set(zabrel_changelog_gz ${CMAKE_BINARY_DIR}/debian/changelog.gz)
set(zabrel_man_gz ${CMAKE_BINARY_DIR}/zabrel.1.gz)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${zabrel_changelog_gz}
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${zabrel_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_command(OUTPUT ${zabrel_man_gz}
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/doc/zabrel.1 > ${zabrel_man_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/zabrel.1 VERBATIM)
add_custom_target(zabrel_compressed_docs ALL DEPENDS ${zabrel_changelog_gz} ${zabrel_man_gz})

set(zabrel_components tool library development)
set(zabrel_package_tool zabrel)
set(zabrel_package_library libzabrel${PROJECT_VERSION_MAJOR})
set(zabrel_package_development libzabrel-dev)
set(zabrel_package_python python3-zabrel)
if(TARGET zabrel_python)
  list(APPEND zabrel_components python)
endif()
# Each package's own doc folder, only in the packages (a plain install has no use for four).
foreach(component IN LISTS zabrel_components)
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${zabrel_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${zabrel_package_${component}}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_VENDOR "ZABREL developers")
set(CPACK_PACKAGE_CONTACT "ZABREL developers <zabrel@zabrel.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zabrel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zabrel.example.org/")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${zabrel_package_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "MPEG-1 Layer III (MP3) encoder: command-line tool
ZABREL encodes WAV files and the other formats libsndfile reads into MPEG-1
Layer III streams at a constant or variable bit rate, with the same bytes on
every machine and thread count. This package holds the zabrel tool and its
manual page.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${zabrel_package_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "MPEG-1 Layer III (MP3) encoder: shared library
ZABREL encodes PCM samples into MPEG-1 Layer III streams at a constant or
variable bit rate, with the same bytes on every machine and thread count. This
package holds the shared library, with a C interface and a C++ API.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${zabrel_package_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
if(ZABREL_SOXR)
  # The static library, the CMake package and zabrel.pc link libsoxr.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsoxr-dev")
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "MPEG-1 Layer III (MP3) encoder: development files
ZABREL encodes PCM samples into MPEG-1 Layer III streams at a constant or
variable bit rate. This package holds the C header zabrel/zabrel.h, the C++17
header zabrel/encoder.h, the static library, the link to the shared one, the
CMake package and the pkg-config file.")

if(BUILD_SHARED_LIBS)
  # The tool links the shared library: dpkg-shlibdeps finds it in the build folder, and the
  # dependency on its package is the component's.
  set(CPACK_COMPONENT_TOOL_DEPENDS library)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
endif()

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${zabrel_package_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
if(TARGET zabrel_python)
  # The module is built for one Python version (its file name says which).
  math(EXPR zabrel_python_next "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${zabrel_python_next}), python3-numpy")
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "MPEG-1 Layer III (MP3) encoder: Python package
ZABREL encodes PCM samples into MPEG-1 Layer III streams at a constant or
variable bit rate. This package holds the Python 3 module zabrel, which encodes
NumPy arrays of 16-bit or floating-point samples.")
include(CPack)
