# Translation tables are generated from the PO files; the generator refuses
# any pack that breaks the invariants the lookup relies on.
file(GLOB PV_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/i18n/po/*.po)
set(PV_POT ${CMAKE_SOURCE_DIR}/i18n/po/pravik.pot)
set(PV_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(PV_MSGFMT_CHECKS)
foreach(po ${PV_PO_FILES})
  list(APPEND PV_MSGFMT_CHECKS COMMAND ${MSGFMT} --check-format --check-header -o /dev/null ${po})
endforeach()
add_custom_command(
  OUTPUT ${PV_GEN_DIR}/pvi18n_tables.cpp
  ${PV_MSGFMT_CHECKS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/i18n/tools/po2tables.py
          --pot ${PV_POT} --out ${PV_GEN_DIR}/pvi18n_tables.cpp ${PV_PO_FILES}
  DEPENDS ${PV_PO_FILES} ${PV_POT} ${CMAKE_SOURCE_DIR}/i18n/tools/po2tables.py
  COMMENT "Checking translations and generating tables"
  VERBATIM)

add_library(pvi18n STATIC
  ${CMAKE_SOURCE_DIR}/i18n/lookup.cpp
  ${CMAKE_SOURCE_DIR}/i18n/choose.cpp
  ${CMAKE_SOURCE_DIR}/i18n/inputs_linux.cpp
  ${PV_GEN_DIR}/pvi18n_tables.cpp)
target_include_directories(pvi18n PUBLIC ${CMAKE_SOURCE_DIR}/i18n)
target_compile_options(pvi18n PRIVATE ${PV_WARNINGS})
target_link_libraries(pvi18n PUBLIC Threads::Threads)
