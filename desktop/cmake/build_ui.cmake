# Builds the interface with Vite into OUT_DIR; installs its packages first when they are missing.
if(NOT EXISTS ${UI_DIR}/node_modules)
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND npm run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
if(NOT EXISTS ${OUT_DIR}/index.html)
  message(FATAL_ERROR "the interface build left no index.html in ${OUT_DIR}")
endif()
