# Runs the page tests with node's test runner; fails clearly when node or the npm packages are missing.
if(NOT NODE)
  message(FATAL_ERROR "node not found: the page tests need Node.js (scripts/install-deps.sh installs it)")
endif()
if(NOT EXISTS "${PAGE_DIR}/node_modules/playwright-core/package.json")
  message(FATAL_ERROR "playwright-core is not installed in ${PAGE_DIR}: run 'npm ci' there "
                      "(scripts/install-deps.sh does it)")
endif()
execute_process(COMMAND "${NODE}" --test WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "page tests failed (${result})")
endif()
