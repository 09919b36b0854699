# Installation and packaging: the libraries and headers, the CMake package
# (find_package(aacdec CONFIG) gives the aacdec::NAME targets), the
# pkg-config file and the Debian package made by `cpack -G DEB`.
include(CMakePackageConfigHelpers)

set(AACDEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/aacdec)

# Publishes a library target as aacdec::NAME: installed into the CMake
# package, and under the same name for projects that add this tree with
# add_subdirectory. One call per library.
function(aacdec_export target name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  add_library(aacdec::${name} ALIAS ${target})
  if(AACDEC_INSTALL)
    install(TARGETS ${target} EXPORT aacdecTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# Called once at the end of the top-level list file, after every library has
# been exported.
function(aacdec_install_package)
  if(NOT AACDEC_INSTALL)
    return()
  endif()
  # Every public header: include/ holds nothing else.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")

  install(EXPORT aacdecTargets NAMESPACE aacdec:: DESTINATION ${AACDEC_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/aacdecConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/package/aacdecConfig.cmake
                                INSTALL_DESTINATION ${AACDEC_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/aacdecConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/aacdecConfig.cmake
                ${PROJECT_BINARY_DIR}/package/aacdecConfigVersion.cmake
          DESTINATION ${AACDEC_CMAKE_DIR})

  # The pkg-config file finds the prefix from its own place, so that one file
  # serves an install with any prefix or DESTDIR and the Debian package.
  set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    message(FATAL_ERROR "aacdec.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                        "relative to the install prefix")
  endif()
  file(RELATIVE_PATH AACDEC_PC_TO_PREFIX /prefix/${_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" AACDEC_PC_TO_PREFIX "${AACDEC_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/aacdec.pc.in ${PROJECT_BINARY_DIR}/package/aacdec.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/aacdec.pc DESTINATION ${_pc_dir})
  if(TARGET aacdec_stream)
    # The streaming library's own file: pkg-config --libs aacdec_stream.
    configure_file(${PROJECT_SOURCE_DIR}/cmake/aacdec_stream.pc.in ${PROJECT_BINARY_DIR}/package/aacdec_stream.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/aacdec_stream.pc DESTINATION ${_pc_dir})
  endif()

  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(AACDEC_TOP_LEVEL)
    include(${PROJECT_SOURCE_DIR}/cmake/aacdec_cpack.cmake)
  endif()
endfunction()
