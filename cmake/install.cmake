# Installation and packaging rules (included from the top-level CMakeLists).
#
#   sbin/velklnx                                  the daemon
#   lib/velk/lca/ (VELK_IMAGE_DIR)                the images' directory, empty
#   lib/libvelkapi.so.MAJOR (+ .so link), .a      the client library
#   include/velkapi.h
#   lib/pkgconfig/velkapi.pc
#   lib/cmake/velkapi/                            find_package(velkapi): velkapi::velkapi
#   share/man/man8/velklnx.8, man3/velkapi.3 and one page per call
#   with VELK_INSTALL_SYSTEMD: the systemd units, the sysusers.d entry and the
#   udev rule that gives group velk the printer ports' ppdev devices
include(CMakePackageConfigHelpers)

option(VELK_INSTALL_SYSTEMD "Install the systemd units, the sysusers.d entry and the udev rule for velklnx" OFF)
set(VELK_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
  "Where the systemd units go (relative to the prefix, or absolute)")
set(VELK_SYSUSERSDIR "lib/sysusers.d" CACHE STRING
  "Where the sysusers.d entry goes (relative to the prefix, or absolute)")
set(VELK_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
  "Where the udev rule goes (relative to the prefix, or absolute)")
set(VELK_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/velkapi")

# Where the installed library lands, worked out at install time (cmake
# --install --prefix may name another prefix than the build was configured
# with) by the rules that write files naming it: the pkg-config file and the
# Python package's _paths.py. A library in a directory the dynamic loader
# searches by itself is named by its SONAME alone; anywhere else a program
# linked with pkg-config gets an rpath to it, so that it runs without
# LD_LIBRARY_PATH.
set(velk_loader_dirs /lib /usr/lib /lib64 /usr/lib64)
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND velk_loader_dirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
file(WRITE ${PROJECT_BINARY_DIR}/velk_install_paths.cmake "\
# Written by cmake at configure time, included by the install rules.
set(VELK_LOADER_DIRS \"${velk_loader_dirs}\")
set(VELK_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
")
file(APPEND ${PROJECT_BINARY_DIR}/velk_install_paths.cmake [[
if(IS_ABSOLUTE "${VELK_LIBDIR}")
  set(VELK_FULL_LIBDIR "${VELK_LIBDIR}")
else()
  set(VELK_FULL_LIBDIR "${CMAKE_INSTALL_PREFIX}/${VELK_LIBDIR}")
endif()
cmake_path(NORMAL_PATH VELK_FULL_LIBDIR)
string(REGEX REPLACE "(.)/$" "\\1" VELK_FULL_LIBDIR "${VELK_FULL_LIBDIR}")
list(FIND VELK_LOADER_DIRS "${VELK_FULL_LIBDIR}" velk_loader_index)
if(velk_loader_index GREATER -1)
  set(VELK_LIBDIR_IN_LOADER_PATH ON)
else()
  set(VELK_LIBDIR_IN_LOADER_PATH OFF)
endif()
]])

install(TARGETS velklnx RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# The directory of the logic array's configuration images, made empty: a
# unit's configuration data is installed into it by hand, and the generated
# placeholders, which only the simulated unit understands, are never put
# there (the daemon carries them built in, for the simulated unit alone).
install(DIRECTORY DESTINATION ${VELK_IMAGE_DIR})

# The shared library is the one find_package users get as velkapi::velkapi;
# the archive is there as velkapi::velkapi_static for static links.
install(TARGETS velkapi velkapi_static EXPORT velkapiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES api/include/velkapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT velkapiTargets NAMESPACE velkapi:: DESTINATION ${VELK_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velkapiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkapiConfig.cmake INSTALL_DESTINATION ${VELK_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkapiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkapiConfig.cmake ${PROJECT_BINARY_DIR}/velkapiConfigVersion.cmake
  DESTINATION ${VELK_CMAKEDIR})

# Files that name installed paths (the pkg-config file, the systemd units)
# are written at install time, so that they name the prefix actually
# installed to (cmake --install --prefix DIR), not the one the build was
# configured with. Paths relative to the prefix stay relative to ${prefix}
# in the pkg-config file.
set(VELK_INSTALL_TIME_FILES api/velkapi.pc.in)
if(VELK_INSTALL_SYSTEMD)
  list(APPEND VELK_INSTALL_TIME_FILES packaging/velklnx.service.in packaging/velklnx-ioport.service.in)
endif()
install(CODE "
  set(VELK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(VELK_OUT_DIR \"${PROJECT_BINARY_DIR}/install-time\")
  set(VELK_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VELK_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VELK_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(VELK_FILES \"${VELK_INSTALL_TIME_FILES}\")
")
install(CODE "include(\"${PROJECT_BINARY_DIR}/velk_install_paths.cmake\")")
install(CODE [[
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  if(VELK_LIBDIR_IN_LOADER_PATH)
    set(VELK_PC_RPATH "")
  else()
    set(VELK_PC_RPATH " -Wl,-rpath,\${libdir}")
  endif()
  foreach(kind LIBDIR INCLUDEDIR SBINDIR)
    if(IS_ABSOLUTE "${VELK_${kind}}")
      set(pc_${kind} "${VELK_${kind}}")
      set(full_${kind} "${VELK_${kind}}")
    else()
      set(pc_${kind} "\${prefix}/${VELK_${kind}}")
      set(full_${kind} "${prefix}/${VELK_${kind}}")
    endif()
  endforeach()
  set(libdir "${pc_LIBDIR}")
  set(includedir "${pc_INCLUDEDIR}")
  set(VELK_SBINDIR_FULL "${full_SBINDIR}")
  foreach(source ${VELK_FILES})
    get_filename_component(name "${source}" NAME)
    string(REGEX REPLACE "[.]in$" "" name "${name}")
    configure_file("${VELK_SOURCE_DIR}/${source}" "${VELK_OUT_DIR}/${name}" @ONLY)
  endforeach()
]])
install(FILES ${PROJECT_BINARY_DIR}/install-time/velkapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages. Each call has a page of its own that sources velkapi(3), so
# that "man velk_run" finds it.
install(FILES ${VELK_MAN_DIR}/velklnx.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${VELK_MAN_DIR}/velkapi.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
file(STRINGS ${PROJECT_SOURCE_DIR}/api/include/velkapi.h VELK_API_DECLARATIONS REGEX "velk_[a-z0-9_]+\\(")
set(VELK_CALL_PAGES "")
foreach(line ${VELK_API_DECLARATIONS})
  string(REGEX MATCH "velk_[a-z0-9_]+" call "${line}")
  file(WRITE ${PROJECT_BINARY_DIR}/man3/${call}.3 ".so man3/velkapi.3\n")
  list(APPEND VELK_CALL_PAGES ${PROJECT_BINARY_DIR}/man3/${call}.3)
endforeach()
install(FILES ${VELK_CALL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

if(VELK_INSTALL_SYSTEMD)
  install(FILES ${PROJECT_BINARY_DIR}/install-time/velklnx.service
    ${PROJECT_BINARY_DIR}/install-time/velklnx-ioport.service DESTINATION ${VELK_SYSTEMD_UNITDIR})
  install(FILES packaging/velklnx.sysusers DESTINATION ${VELK_SYSUSERSDIR} RENAME velklnx.conf)
  install(FILES packaging/velklnx.rules DESTINATION ${VELK_UDEVRULESDIR} RENAME 60-velklnx.rules)
endif()
