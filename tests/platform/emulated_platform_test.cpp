/*
 * Tests creating the emulated platform from options. The registry is seeded from a JSON file whose
 * path is read from an environment variable, known folders are placed under a given root, and the
 * bundle's accessors return the same objects as its platform() view. EnvironmentVariable sets a
 * variable for one test and unsets it on destruction, so from_environment() sees it only during
 * that test. A missing seed file and a seed with a wrongly typed value must make create() fail,
 * each with its own code.
 */
#include "platform/emulated/emulated_platform.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quorvel::platform::emulated {
namespace {

class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() { unsetenv(name_); }
  // Copying is deleted because each copy's destructor would unset the same variable.
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object. Here it is a string literal.
  const char* name_;
};

TEST(EmulatedPlatform, RegistryIsSeededFromTheFileTheEnvironmentNames) {
  TempDir dir;
  auto seed = dir.path() / "registry.json";
  // The seed spells the key "SOFTWARE" while the test opens "Software", so key lookup ignores
  // letter case. The REG_DWORD data is a JSON number.
  std::ofstream(seed) << R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Policies\\Quorvel\\Desktop":
                               {"AutoUpdate": {"type": "REG_DWORD", "data": 0}}}})";
  EnvironmentVariable variable("QUORVEL_EMULATED_REGISTRY", seed.string());

  auto made =
      EmulatedPlatform::create({.registry_seed = EmulatedPlatformOptions::from_environment().registry_seed,
                                .folders_root = dir.path()});
  ASSERT_TRUE(made) << made.error().message;
  Platform& platform = (*made)->platform();
  auto key = platform.registry.open_key(RegistryHive::local_machine, "Software\\Policies\\Quorvel\\Desktop",
                                        RegistryAccess::read);
  ASSERT_TRUE(key);
  EXPECT_EQ(read_value(**key, "AutoUpdate"), registry_dword(0));
  // Under folders_root, the profile folder is folders_root/home.
  EXPECT_EQ(*platform.known_folders.path(KnownFolder::profile), dir.path() / "home");

  // The bundle and the accessors are the same objects.
  ASSERT_TRUE(platform.app_user_model_id.set_for_process("com.quorvel.desktop"));
  EXPECT_EQ((*made)->app_user_model_id().current(), "com.quorvel.desktop");
}

TEST(EmulatedPlatform, UnreadableOrMalformedSeedIsAnError) {
  TempDir dir;
  auto missing =
      EmulatedPlatform::create({.registry_seed = dir.path() / "none.json", .folders_root = dir.path()});
  ASSERT_FALSE(missing);
  // A seed path that does not exist fails with not_found.
  EXPECT_EQ(missing.error().code, PlatformErrorCode::not_found);

  auto seed = dir.path() / "bad.json";
  // The REG_DWORD data is the JSON string "0" instead of a number, which create() rejects as
  // invalid_data.
  std::ofstream(seed) << R"({"HKEY_LOCAL_MACHINE": {"K": {"V": {"type": "REG_DWORD", "data": "0"}}}})";
  auto malformed = EmulatedPlatform::create({.registry_seed = seed, .folders_root = dir.path()});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, PlatformErrorCode::invalid_data);
}

}  // namespace
}  // namespace quorvel::platform::emulated
