# Build settings: the service addresses and the update settings are values of the build, kept in one place
# (the generated header build_settings.hpp) so that no code spells them twice.
# The product version is the project's own (project() in the root CMakeLists.txt), never a cached value.
set(QUORVEL_VERSION "${PROJECT_VERSION}")

# The six built-in service addresses: a scheme, "://" and a host, no path, no final "/".
set(QUORVEL_API_BASE_URL "https://api.quorvel.com" CACHE STRING "Built-in API base address")
set(QUORVEL_WS_BASE_URL "wss://api.quorvel.com" CACHE STRING "Built-in event-stream base address")
set(QUORVEL_WEB_BASE_URL "https://app.quorvel.com" CACHE STRING "Built-in web application address")
set(QUORVEL_APPS_URL "https://apps.quorvel.com" CACHE STRING "Built-in custom apps address")
set(QUORVEL_APP_VIEWER_URL "https://view.quorvel.com" CACHE STRING "Built-in public app viewer address")
set(QUORVEL_SANDBOX_URL "https://sandbox.quorvel.com" CACHE STRING "Built-in sandbox address")

# The maker's download host that serves the update manifests ("/desktop/<channel>/latest.json").
set(QUORVEL_UPDATE_HOST "download.quorvel.com" CACHE STRING "Host of the update manifests and installers")
# The maker's documentation host; the Help menu opens its desktop guide ("/docs/guide/desktop-app").
set(QUORVEL_DOCS_HOST "docs.quorvel.com" CACHE STRING "Host of the maker's documentation pages")
# The minisign public key that verifies downloaded updates: the public-key file (two lines), Base64-encoded.
# Made with tools/make_update_key.cpp; the secret half was never in the repository. Replace it for a build whose
# releases you sign yourself.
set(QUORVEL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTdGNTNDNEIwRjgzMzZGMgpSV1R5Tm9NUFN6ejFsOG9nVXdiaUkwd2R4TDdSVElUdGhMR2xQdUJlNG9UWGlJWWJieUYrbS9yVwo="
    CACHE STRING "Update signature verification key (Base64 of a minisign public-key file)")
# The web UI's development server; the packaging steps may use it, no build reads it at run time.
set(QUORVEL_DEV_SERVER_URL "http://localhost:5173/" CACHE STRING "Web UI development server address")
# The web UI bundle the build packs into the asset table.
set(QUORVEL_WEB_ASSETS_DIR "${PROJECT_SOURCE_DIR}/assets" CACHE PATH "Web UI bundle folder")

# Sources of the built-in content-security policy: the command bridge, the service and the outside providers
# the web UI talks to. The API host is the host of the built-in API address.
set(QUORVEL_IPC_ORIGIN "http://ipc.localhost" CACHE STRING "Plain-HTTP origin of the command bridge")
set(QUORVEL_SERVICE_DOMAIN "quorvel.com" CACHE STRING "The service's own domain (its sub-domains may be framed)")
set(QUORVEL_STORAGE_DOMAIN "storage.example" CACHE STRING "Cloud object-storage provider's domain")
set(QUORVEL_TELEPHONY_DOMAIN "voice.example" CACHE STRING "Telephony provider's domain")
set(QUORVEL_ANALYTICS_INGEST_HOST "ingest.insights.example" CACHE STRING "Analytics provider's ingest host")
set(QUORVEL_ANALYTICS_ASSETS_HOST "assets.insights.example" CACHE STRING "Analytics provider's assets host")
set(QUORVEL_PAYMENT_SCRIPT_HOST "js.payments.example" CACHE STRING "Payment provider's script host")
set(QUORVEL_PAYMENT_SCRIPT_HOST_2 "m.payments.example" CACHE STRING "Payment provider's second script host")

# The desktop application's registration with the service's sign-in (a UUID text of 36 characters).
set(QUORVEL_OAUTH_CLIENT_ID "8d2f6c1e-4b7a-4f3e-9c5d-1a6e2b7f3c90" CACHE STRING "OAuth client identifier")
set(_quorvel_hex4 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
if(NOT QUORVEL_OAUTH_CLIENT_ID MATCHES
   "^${_quorvel_hex4}${_quorvel_hex4}-${_quorvel_hex4}-${_quorvel_hex4}-${_quorvel_hex4}-${_quorvel_hex4}${_quorvel_hex4}${_quorvel_hex4}$")
  message(FATAL_ERROR "QUORVEL_OAUTH_CLIENT_ID must be a UUID in lower case: ${QUORVEL_OAUTH_CLIENT_ID}")
endif()

if(NOT QUORVEL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "QUORVEL_VERSION must be major.minor.patch: ${QUORVEL_VERSION}")
endif()
if(NOT QUORVEL_API_BASE_URL MATCHES "^https?://([^/:]+)(:[0-9]+)?$")
  message(FATAL_ERROR "QUORVEL_API_BASE_URL must be a scheme, \"://\" and a host: ${QUORVEL_API_BASE_URL}")
endif()
set(QUORVEL_API_HOST "${CMAKE_MATCH_1}")
if(NOT QUORVEL_DEV_SERVER_URL MATCHES "^http://(localhost|127\\.0\\.0\\.1|\\[::1\\]):[0-9]+/$")
  message(FATAL_ERROR "QUORVEL_DEV_SERVER_URL must be a loopback http address with path /: ${QUORVEL_DEV_SERVER_URL}")
endif()
string(LENGTH "${QUORVEL_UPDATE_PUBKEY}" _quorvel_pubkey_length)
if(NOT _quorvel_pubkey_length EQUAL 152)
  message(FATAL_ERROR "QUORVEL_UPDATE_PUBKEY must be the 152-character Base64 text of a minisign public-key file")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_paths.hpp.in ${PROJECT_BINARY_DIR}/generated/build_paths.hpp @ONLY)
