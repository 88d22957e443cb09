# Installation and packaging rules (included from the top-level CMakeLists).
install(TARGETS velklnx RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS velkapi velkapi_static
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES api/include/velkapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/api/velkapi.pc.in ${PROJECT_BINARY_DIR}/velkapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velkapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
