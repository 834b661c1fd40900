# Database tests of the product's migrations: every script here (lib.sh and scratch.sh are their shared
# set-up) runs against its own scratch database inside the shared test backend.
file(GLOB _korvi_db_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.sh)
list(REMOVE_ITEM _korvi_db_tests ${CMAKE_CURRENT_LIST_DIR}/lib.sh ${CMAKE_CURRENT_LIST_DIR}/scratch.sh)
foreach(_script IN LISTS _korvi_db_tests)
  get_filename_component(_name ${_script} NAME_WE)
  if(NOT _name MATCHES "^db_")
    set(_name db_${_name})
  endif()
  add_test(NAME ${_name} COMMAND bash ${_script})
  set_tests_properties(${_name} PROPERTIES
    FIXTURES_REQUIRED korvi_backend
    ENVIRONMENT "KORVI_TEST_ENV=${CMAKE_BINARY_DIR}/testenv/env"
    LABELS "backend;db"
    TIMEOUT 180)
endforeach()
