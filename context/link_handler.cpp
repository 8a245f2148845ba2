/*
 * Produces the link-handler script by formatting a JavaScript template with fmt. The doubled
 * braces are fmt escapes for literal braces, and {0} is the single place where the caller's invoke
 * expression is substituted.
 */
#include "context/link_handler.hpp"

#include <fmt/format.h>

namespace quorvel::context {

std::string opener_link_handler_script(std::string_view invoke_function) {
  // On its first run the script defines a marker property holding only a value, which makes it
  // neither writable nor configurable. A second injection into the same window therefore returns
  // at once. A rejected or thrown command call is swallowed by the catch.
  return fmt::format(R"js((function () {{
  if (window.__quorvelOpenerLinks) return;
  Object.defineProperty(window, "__quorvelOpenerLinks", {{ value: true }});
  const invoke = {0};
  // Bubble phase on the window: the page's own handlers have had their turn.
  window.addEventListener("click", function (event) {{
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(function (node) {{
      return node instanceof Element && node.localName === "a" && node.hasAttribute("href");
    }});
    if (!link) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {{
      url = new URL(link.href, document.baseURI);
    }} catch (_) {{
      return;
    }}
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    Promise.resolve(invoke("plugin:opener|open_url", {{ url: url.href }})).catch(function () {{}});
  }});
}})();
)js",
                     invoke_function);
}

}  // namespace quorvel::context
