# Build settings: the service addresses and the update settings are values of the build, kept in one place
# (the generated header build_settings.hpp) so that no code spells them twice.
set(QUORVEL_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version")

# The six built-in service addresses: a scheme, "://" and a host, no path, no final "/".
set(QUORVEL_API_BASE_URL "https://api.quorvel.com" CACHE STRING "Built-in API base address")
set(QUORVEL_WS_BASE_URL "wss://api.quorvel.com" CACHE STRING "Built-in event-stream base address")
set(QUORVEL_WEB_BASE_URL "https://app.quorvel.com" CACHE STRING "Built-in web application address")
set(QUORVEL_APPS_URL "https://apps.quorvel.com" CACHE STRING "Built-in custom apps address")
set(QUORVEL_APP_VIEWER_URL "https://view.quorvel.com" CACHE STRING "Built-in public app viewer address")
set(QUORVEL_SANDBOX_URL "https://sandbox.quorvel.com" CACHE STRING "Built-in sandbox address")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)

# The desktop application's registration with the service's sign-in (a UUID text of 36 characters).
set(QUORVEL_OAUTH_CLIENT_ID "8d2f6c1e-4b7a-4f3e-9c5d-1a6e2b7f3c90" CACHE STRING "OAuth client identifier")
