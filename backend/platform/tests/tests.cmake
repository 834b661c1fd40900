# Database platform, migrations runner and migrations, against the shared test backend.
add_test(NAME db_platform COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/db_platform.sh)
set_tests_properties(db_platform PROPERTIES
  FIXTURES_REQUIRED korvi_backend
  ENVIRONMENT "KORVI_TEST_ENV=${CMAKE_BINARY_DIR}/testenv/env"
  LABELS "backend;db"
  TIMEOUT 180)

# The private folder helper of ./dev setup next to a running cluster (a cluster of its own).
add_test(NAME local_dir COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/local_dir.sh)
set_tests_properties(local_dir PROPERTIES LABELS "backend" TIMEOUT 120)
