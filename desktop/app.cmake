# The window program `corvane`: start-up, platform services and the GTK/WebKitGTK shell, with the
# interface files embedded.

pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)

set(CORVANE_IDENTITY_DEFINITIONS
  CORVANE_APP_NAME="${CORVANE_APP_NAME}"
  CORVANE_APP_VERSION="${CORVANE_APP_VERSION}"
  CORVANE_APP_IDENTIFIER="${CORVANE_APP_IDENTIFIER}")

# Services and start-up logic that know no toolkit; the tests link these without a window.
file(GLOB CORVANE_SERVICE_SOURCES CONFIGURE_DEPENDS src/services/*.cpp src/app/*.cpp)
add_library(corvane_services STATIC ${CORVANE_SERVICE_SOURCES})
target_include_directories(corvane_services PUBLIC src)
target_compile_definitions(corvane_services PUBLIC ${CORVANE_IDENTITY_DEFINITIONS})
target_link_libraries(corvane_services PUBLIC corvane_bridge SQLite::SQLite3 Threads::Threads
  PkgConfig::LIBSECRET)

# The shell: the window, what it may load and the files it serves. Its GTK backend is the only
# code that knows GTK or WebKit.
file(GLOB CORVANE_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/assets/*.cpp)
add_library(corvane_shell STATIC ${CORVANE_SHELL_SOURCES})
target_include_directories(corvane_shell PUBLIC src)
target_link_libraries(corvane_shell PUBLIC corvane_desktop ZLIB::ZLIB PkgConfig::WEBKITGTK)

# The services that hand work to the shell: where the two meet, above both.
add_library(corvane_platform_services STATIC src/platform_services.cpp)
target_link_libraries(corvane_platform_services PUBLIC corvane_services corvane_shell)

# The interface: built by Vite when ui/ exists, otherwise the page in desktop/assets.
add_executable(corvane-embed tools/embed_assets.cpp)
target_link_libraries(corvane-embed PRIVATE ZLIB::ZLIB)

set(CORVANE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(CORVANE_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
if(EXISTS ${CORVANE_UI_DIR}/package.json)
  set(CORVANE_ASSET_DIR ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE CORVANE_UI_INPUTS CONFIGURE_DEPENDS
    ${CORVANE_UI_DIR}/src/* ${CORVANE_UI_DIR}/static/* ${CORVANE_UI_DIR}/public/*)
  file(GLOB CORVANE_UI_CONFIG CONFIGURE_DEPENDS
    ${CORVANE_UI_DIR}/*.json ${CORVANE_UI_DIR}/*.js ${CORVANE_UI_DIR}/*.ts ${CORVANE_UI_DIR}/*.html)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CORVANE_UI_DIR} -DOUT_DIR=${CORVANE_ASSET_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_ui.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp
    DEPENDS ${CORVANE_UI_INPUTS} ${CORVANE_UI_CONFIG} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_ui.cmake
    COMMENT "Building the interface (npm run build)"
    VERBATIM USES_TERMINAL)
  set(CORVANE_ASSET_INPUTS ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
else()
  set(CORVANE_ASSET_DIR ${CMAKE_CURRENT_SOURCE_DIR}/assets)
  file(GLOB_RECURSE CORVANE_ASSET_INPUTS CONFIGURE_DEPENDS ${CORVANE_ASSET_DIR}/*)
endif()
add_custom_command(
  OUTPUT ${CORVANE_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND corvane-embed ${CORVANE_ASSET_DIR} ${CORVANE_ASSETS_CPP}
  DEPENDS corvane-embed ${CORVANE_ASSET_INPUTS}
  COMMENT "Embedding the interface files"
  VERBATIM)

# The table holds each file as one long string literal.
add_library(corvane_assets STATIC ${CORVANE_ASSETS_CPP})
target_compile_options(corvane_assets PRIVATE -Wno-overlength-strings)
target_include_directories(corvane_assets PRIVATE src)

add_executable(corvane src/main.cpp src/run.cpp)
target_link_libraries(corvane PRIVATE corvane_platform_services corvane_assets)

# A bare WebKitGTK window: the baseline of the start-up and memory benchmarks.
add_executable(bare-webview ${PROJECT_SOURCE_DIR}/bench/bare_webview.c)
target_link_libraries(bare-webview PRIVATE PkgConfig::WEBKITGTK)

# Full-text search of a large run history against a LIKE scan: bench/history-search.
add_executable(history-search-bench ${PROJECT_SOURCE_DIR}/bench/history_search.cpp)
target_link_libraries(history-search-bench PRIVATE corvane_services)

file(GLOB CORVANE_APP_TEST_SOURCES CONFIGURE_DEPENDS tests/app/*.cpp)
if(CORVANE_APP_TEST_SOURCES)
  add_executable(corvane_app_tests ${CORVANE_APP_TEST_SOURCES})
  target_include_directories(corvane_app_tests PRIVATE tests)
  target_link_libraries(corvane_app_tests PRIVATE corvane_platform_services corvane_assets
    GTest::gtest_main)
  target_compile_definitions(corvane_app_tests PRIVATE
    CORVANE_CONTRACT_PATH="${PROJECT_SOURCE_DIR}/contract/bridge.json")
  gtest_discover_tests(corvane_app_tests DISCOVERY_TIMEOUT 60)
endif()

# The secret store against a real GNOME Keyring on a private session bus that the wrapper starts
# and stops; each run is a fresh keyring, and the locked one locks its own.
add_executable(corvane_secret_tests tests/secrets/secret_service_test.cpp)
target_include_directories(corvane_secret_tests PRIVATE tests)
target_link_libraries(corvane_secret_tests PRIVATE corvane_services GTest::gtest_main)
# Each run is "Suite;mode": the suite PREFIX<Suite> runs under the wrapper in that mode.
function(corvane_secret_service_tests target prefix)
  foreach(run IN LISTS ARGN)
    string(REPLACE ":" ";" run "${run}")
    list(GET run 0 suite)
    list(GET run 1 mode)
    add_test(NAME ${prefix}${suite}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/secrets/secret-service-session ${mode} $<TARGET_FILE:${target}>
              --gtest_filter=${prefix}${suite}.*)
    set_tests_properties(${prefix}${suite} PROPERTIES TIMEOUT 150
      ENVIRONMENT "CORVANE_TEST_SECONDS=120")
  endforeach()
endfunction()
corvane_secret_service_tests(corvane_secret_tests SecretService
  "Unlocked:unlocked" "Locked:unlocked" "Absent:absent")

# OAuth 2 tokens through the commands into the same kind of store.
add_executable(corvane_oauth_secret_tests tests/secrets/oauth_tokens_test.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/network_servers.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/oauth_server.cpp)
target_include_directories(corvane_oauth_secret_tests PRIVATE tests src ${PROJECT_SOURCE_DIR}/engine/tests)
target_link_libraries(corvane_oauth_secret_tests PRIVATE corvane_services corvane_desktop GTest::gtest_main)
target_compile_definitions(corvane_oauth_secret_tests PRIVATE
  CORVANE_OAUTH_SERVER="${PROJECT_SOURCE_DIR}/tests/oauth/authorization_server.py"
  CORVANE_TEST_PKI_SCRIPT="${PROJECT_SOURCE_DIR}/tests/tls/make-test-pki.sh")
corvane_secret_service_tests(corvane_oauth_secret_tests OAuthTokens "Unlocked:unlocked" "Absent:absent")

add_test(NAME corvane_version COMMAND corvane --version)
set_tests_properties(corvane_version PROPERTIES TIMEOUT 30 PASS_REGULAR_EXPRESSION
  "^corvane ${CORVANE_APP_VERSION}\nlibcurl [0-9]+\\.[0-9]+\\.[0-9]+[^\n]*\nWebKitGTK [0-9]+\\.[0-9]+\\.[0-9]+ \\(GTK [0-9.]+\\)\nSQLite [0-9]+\\.[0-9]+\\.[0-9]+\nlibfyaml [0-9]+\\.[0-9]+[^\n]*\n$")
