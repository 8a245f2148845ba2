// The arguments of a command as the bridge hands them over: the typed readers take any payload without
// failing in a way other than their error text, and a member's text as written is the member the parse kept.

#include "base/json.hpp"
#include "framework/args.hpp"
#include "framework/bridge.hpp"
#include "fuzz/check.hpp"
#include "src/prefs/desktop_prefs.hpp"

using namespace quorvel;
using framework::Json;

namespace {

// Keys the program's commands read; the fuzzer finds its way to them through the seeds.
constexpr std::string_view kKeys[] = {"prefs", "url", "route", "label", "enabled", "count", "x", "id"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // The bridge's own reading of a JSON call (framework/bridge.cpp).
  framework::Payload payload;
  payload.text = size == 0 ? "{}" : std::string(fuzz::text_of(data, size));
  payload.json = Json::parse(payload.text, nullptr, false);
  if (payload.json.is_discarded()) return 0;

  framework::Invocation call{"fuzz_command",
                             std::move(payload),
                             "main",
                             "http://ipc.localhost",
                             {},
                             framework::Reply("fuzz_command", [](bool, std::string) {}),
                             framework::App(nullptr)};
  const Json& args = call.payload.json;
  for (std::string_view key : kKeys) {
    const std::string name(key);
    auto member = framework::args::member_text(call.payload.text, key);
    const bool present = args.is_object() && args.contains(name);
    FUZZ_CHECK(member.has_value() == present);
    if (present) FUZZ_CHECK(Json::parse(*member) == args.at(name));

    auto text = framework::args::text(call, key);
    FUZZ_CHECK(text.has_value() == (present && args.at(name).is_string()));
    if (!text)
      FUZZ_CHECK(text.error().starts_with("invalid args `" + name + "` for command `fuzz_command`: "));
    (void)framework::args::optional_text(call, key);
    (void)framework::args::boolean(call, key);
    (void)framework::args::optional_boolean(call, key);
    (void)framework::args::f64(call, key);
    auto u32 = framework::args::u32(call, key);
    if (u32)
      FUZZ_CHECK(args.at(name).is_number() && args.at(name).get<double>() == static_cast<double>(*u32));
  }

  // `prefs_set` reads its argument as the preferences file is read.
  if (auto member = framework::args::member_text(call.payload.text, "prefs")) {
    if (auto value = base::json_parse_ordered(*member)) (void)prefs::desktop_prefs_from_value(*value);
  }
  return 0;
}
