# One library for the engine; each module group is a folder of its own.
# Only engine/platform may include the platform libraries' headers.
file(GLOB PV_ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*/*.cpp)
add_library(pvengine STATIC ${PV_ENGINE_SOURCES})
target_include_directories(pvengine PUBLIC ${CMAKE_SOURCE_DIR}/engine)
target_include_directories(pvengine SYSTEM PRIVATE ${STB_INCLUDE_DIR})
target_compile_options(pvengine PRIVATE ${PV_WARNINGS})
target_link_libraries(pvengine
  PUBLIC pvi18n
  PRIVATE PkgConfig::DAV1D PkgConfig::AOM PkgConfig::WEBP PkgConfig::LCMS2
          PkgConfig::HEIF PkgConfig::GIO PkgConfig::ACL m)
if(PV_SANITIZE)
  # stb's JPEG writer shifts negative ints left (well defined on every
  # compiler we use, and in C++20) and its JPEG bit reader shifts by more than
  # the width on damaged data (a wrong sample, never a memory fault).
  set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/io/stb_impl.cpp
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base,shift-exponent")
endif()

# JPEG through libjpeg-turbo (Debian's libjpeg62-turbo-dev provides libjpeg.pc).
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(pvengine PRIVATE PkgConfig::JPEG)
