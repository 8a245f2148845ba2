# Build settings: the service addresses and the update settings are values of the build, kept in one place
# (the generated header build_settings.hpp) so that no code spells them twice.
set(QUORVEL_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version")
