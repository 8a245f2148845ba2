// A small program on the framework for the single-instance test, which starts it several times:
//   single_instance_probe <folder> <report file> [arguments...]
// The first process writes "ready" to the report once it listens, then one JSON line per later launch it is
// handed ({"args": [...], "cwd": "..."}); a later launch whose arguments include "--quit" makes it exit with
// code 5. Later processes hand their launch over and exit with code 0.

#include <fstream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/facilities/single_instance.hpp"

using namespace quorvel::framework;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string report = argv[2];
  std::vector<std::string> args(argv, argv + argc);
  Builder builder;
  builder.args(args)
      .facility<SingleInstance>(
          [report](const App& app, const std::vector<std::string>& launch, const std::string& cwd) {
            std::ofstream(report, std::ios::app) << Json{{"args", launch}, {"cwd", cwd}}.dump() << "\n";
            for (const auto& arg : launch) {
              if (arg == "--quit") app.exit(5);
            }
          },
          SingleInstanceSettings{argv[1], true})
      .setup([report](const App&) -> Result<void> {
        std::ofstream(report, std::ios::app) << "ready\n";
        return {};
      });
  Config config;
  config.identifier = "com.quorvel.probe";
  auto app = builder.build(config);
  if (!app) return 3;
  app->run({});
}
