/*
 * Runs the link handler script in node against a minimal page, once per kind of click, and checks
 * which clicks it takes over and which URLs it passes to the command bridge. The harness injects
 * the script twice. It registers only the page's click listeners. It prints one JSON line, which
 * must match the expected line exactly. The scratch directory gets a random name and is removed
 * before the comparison.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "context/link_handler.hpp"

namespace quorvel::context {
namespace {

// Plays clicks against the script in node with a minimal page: which clicks it takes over and which calls of
// the command bridge it makes. A second injection must not add a second handler.
constexpr const char* kHarness = R"js(
const fs = require("fs");
const calls = [];
const listeners = [];
class Element {
  constructor(tag, attrs) { this.localName = tag; this.attrs = attrs; this.target = attrs.target || ""; this.href = attrs.href; }
  hasAttribute(name) { return name in this.attrs; }
}
global.Element = Element;
global.document = { baseURI: "http://ipc.localhost/inbox" };
global.window = global;
global.addEventListener = (type, fn) => { if (type === "click") listeners.push(fn); };
global.bridge = { invoke: (key, args) => { calls.push([key, args.url]); return Promise.reject(new Error("refused")); } };
const script = fs.readFileSync(process.argv[2], "utf8");
eval(script);
eval(script);
function click(attrs, mods) {
  const link = new Element("a", attrs);
  const event = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false,
    shiftKey: false, composedPath: () => [new Element("span", {}), link, new Element("div", {})],
    preventDefault() { this.defaultPrevented = true; } }, mods || {});
  const before = event.defaultPrevented;
  listeners.forEach((fn) => fn(event));
  return !before && event.defaultPrevented;
}
const taken = [
  click({ href: "https://quorvel.com/a", target: "_blank" }),
  click({ href: "https://quorvel.com/a" }),
  click({ href: "https://quorvel.com/b" }, { ctrlKey: true }),
  click({ href: "http://quorvel.com/c" }, { shiftKey: true }),
  click({ href: "mailto:a@b.example", target: "_blank" }),
  click({ href: "tel:+15551234", target: "_blank" }),
  click({ href: "ftp://files.example/", target: "_blank" }),
  click({ href: "https://quorvel.com/d", target: "_blank" }, { metaKey: true }),
  click({ href: "https://quorvel.com/e", target: "_blank" }, { altKey: true }),
  click({ href: "https://quorvel.com/f", target: "_blank" }, { button: 1 }),
  click({ href: "https://quorvel.com/g", target: "_blank" }, { defaultPrevented: true }),
  click({ href: "/inbox/7", target: "_blank" }),
];
process.stdout.write(JSON.stringify({ listeners: listeners.length, taken, calls }));
)js";

// Collects everything the child writes to standard output until end of stream. Standard error is
// not captured and the exit status is ignored, so a node failure shows up as empty or cut-off
// output and fails the comparison.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that could not be opened yields "", which then fails the equality check rather than the
  // run.
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(OpenerLinkHandler, TakesNewWindowAndModifiedClicksOnWebLinks) {
  // std::system returns non-zero when the shell cannot run node, so machines without node skip the
  // test instead of failing it.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // Six random bytes in hex keep concurrent runs from writing into each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-links-" + base::hex_lower(base::random_bytes(6)));
  std::filesystem::create_directories(dir);
  // The invoke expression given to the generator is the same global.bridge.invoke that the harness
  // defines, so every bridge call lands in the harness's calls list.
  std::ofstream(dir / "handler.js") << opener_link_handler_script("globalThis.bridge.invoke");
  std::ofstream(dir / "harness.js") << kHarness;
  // The harness reads the handler's path from process.argv[2], the second word after node.
  const std::string out = run("node " + (dir / "harness.js").string() + " " + (dir / "handler.js").string());
  // The directory is removed before the comparison, so a failing expectation leaves no files
  // behind.
  std::filesystem::remove_all(dir);

  EXPECT_EQ(out, R"({"listeners":1,)"
                 R"("taken":[true,false,true,true,true,true,false,false,false,false,false,true],)"
                 R"("calls":[["plugin:opener|open_url","https://quorvel.com/a"],)"
                 R"(["plugin:opener|open_url","https://quorvel.com/b"],)"
                 R"(["plugin:opener|open_url","http://quorvel.com/c"],)"
                 R"(["plugin:opener|open_url","mailto:a@b.example"],)"
                 R"(["plugin:opener|open_url","tel:+15551234"],)"
                 R"(["plugin:opener|open_url","http://ipc.localhost/inbox/7"]]})");
}

}  // namespace
}  // namespace quorvel::context
