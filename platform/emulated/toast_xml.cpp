/*
 * Parses XML text with expat into an XmlElement tree, then reads the toast schema out of that
 * tree. parse_xml drives expat callbacks that share one ParseState. on_start pushes each new
 * element onto a stack of open elements, on_text appends character data to the innermost one, and
 * on_end pops it. stop records a refusal and halts the parse. read_toast checks the root, copies
 * the attributes and texts it acts on into ToastContent, and keeps the whole tree alongside them.
 */
#include "platform/emulated/toast_xml.hpp"

#include <memory>
#include <random>

#include <expat.h>

namespace quorvel::platform::emulated {

namespace {

constexpr std::size_t kMaxDepth = 64;
// The system's XML loader fails with this HRESULT for a document it cannot parse.
constexpr std::uint32_t kXmlParseError = 0xC00CE500;

struct ParseState {
  XML_Parser parser = nullptr;
  XmlElement root;
  // The pointers stay valid because a new child only grows the children of the innermost open
  // element, and none of those children is still open at that moment.
  std::vector<XmlElement*> open;
  bool has_root = false;
  std::string refusal;
};

// Only the first reason is kept. Stopping non-resumably makes XML_Parse return an error, which
// parse_xml then reports with this reason.
void stop(ParseState& state, std::string reason) {
  if (state.refusal.empty()) state.refusal = std::move(reason);
  XML_StopParser(state.parser, XML_FALSE);
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<ParseState*>(data);
  // open holds one entry per unclosed element, so with kMaxDepth 64 the 65th nested start tag is
  // refused.
  if (state.open.size() >= kMaxDepth) return stop(state, "elements nested too deeply");
  XmlElement* element = nullptr;
  if (state.open.empty()) {
    element = &state.root;
    state.has_root = true;
  } else {
    element = &state.open.back()->children.emplace_back();
  }
  element->name = name;
  // expat passes attributes as a null-terminated array of alternating names and values, so i steps
  // by two.
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
    element->attributes.emplace_back(attributes[i], attributes[i + 1]);
  state.open.push_back(element);
}

void on_end(void* data, const XML_Char*) {
  static_cast<ParseState*>(data)->open.pop_back();
}

// Character data can arrive in pieces and around child elements, so it is appended: <a>x<b/>y</a>
// leaves a.text as "xy".
void on_text(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<ParseState*>(data);
  if (!state.open.empty()) state.open.back()->text.append(text, static_cast<std::size_t>(length));
}

// This fires for any DOCTYPE, even one with no internal subset, so every document that declares a
// DTD is refused.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  stop(*static_cast<ParseState*>(data), "a DTD is prohibited");
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// The salt of the parser's hash tables, drawn once per process: left to itself the parser draws one from
// the system's random source for every document, a system call per toast.
unsigned long hash_salt() {
  static const unsigned long salt = [] {
    std::random_device source;
    const unsigned long drawn = static_cast<unsigned long>(source()) << 32 ^ source();
    return drawn | 1;  // the parser takes 0 for "draw one"
  }();
  return salt;
}

PlatformError malformed(std::string what) {
  return PlatformError{PlatformErrorCode::invalid_data, "malformed toast XML: " + what, kXmlParseError};
}

std::string attribute_or(const XmlElement& element, std::string_view name, std::string fallback = {}) {
  const std::string* value = element.attribute(name);
  return value ? *value : std::move(fallback);
}

}  // namespace

const std::string* XmlElement::attribute(std::string_view attribute_name) const {
  for (const auto& [name, value] : attributes)
    if (name == attribute_name) return &value;
  return nullptr;
}

std::expected<XmlElement, PlatformError> parse_xml(std::string_view text) {
  // The text is already decoded, so an encoding named in the declaration does not apply. One parser per
  // thread, reset for each document (which clears its handlers and its salt): making and freeing one costs
  // a fifth of reading a toast.
  thread_local std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  // Resetting clears the handlers, the user data and the salt, so all of them are set again below
  // for every document, before XML_Parse starts.
  if (!parser || XML_ParserReset(parser.get(), "UTF-8") != XML_TRUE)
    return std::unexpected(PlatformError{PlatformErrorCode::failed, "out of memory", 0x8007000E});
  ParseState state;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetHashSalt(parser.get(), hash_salt());

  // The whole text goes in one final call, so a truncated document fails here instead of waiting
  // for more input.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
    // A refusal from stop takes precedence over expat's generic error for the abort.
    std::string reason =
        state.refusal.empty() ? XML_ErrorString(XML_GetErrorCode(parser.get())) : state.refusal;
    return std::unexpected(malformed(reason + " at line " +
                                     std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                                     std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1)));
  }
  return std::move(state.root);
}

std::expected<ToastContent, PlatformError> read_toast(std::string_view xml) {
  auto document = parse_xml(xml);
  if (!document) return std::unexpected(document.error());
  if (document->name != "toast")
    return std::unexpected(PlatformError{PlatformErrorCode::invalid_data,
                                         "the document's root is <" + document->name + ">, not <toast>",
                                         kXmlParseError});
  ToastContent content;
  content.launch = attribute_or(*document, "launch");
  content.activation_type = attribute_or(*document, "activationType", "foreground");
  content.scenario = attribute_or(*document, "scenario");
  // Only direct children of the root are read, and unknown ones are skipped. Texts and actions
  // from repeated visual or actions elements accumulate, while a later audio element replaces an
  // earlier one.
  for (const auto& part : document->children) {
    if (part.name == "visual") {
      for (const auto& binding : part.children) {
        if (binding.name != "binding") continue;
        for (const auto& text : binding.children)
          if (text.name == "text") content.texts.push_back(text.text);
      }
    } else if (part.name == "audio") {
      // The schema's booleans are "true" and "false"; anything else counts as false, as the system reads it.
      content.sound = ToastSound{true, attribute_or(part, "silent") == "true", attribute_or(part, "src"),
                                 attribute_or(part, "loop") == "true"};
    } else if (part.name == "actions") {
      // Inputs and buttons keep their document order, and children other than input and action are
      // ignored.
      for (const auto& item : part.children) {
        if (item.name == "input") {
          content.inputs.push_back(ToastInputField{attribute_or(item, "id"), attribute_or(item, "type"),
                                                   attribute_or(item, "placeHolderContent"),
                                                   attribute_or(item, "defaultInput")});
        } else if (item.name == "action") {
          content.buttons.push_back(
              ToastButton{attribute_or(item, "content"), attribute_or(item, "arguments"),
                          attribute_or(item, "activationType", "foreground"),
                          attribute_or(item, "hint-inputId"), attribute_or(item, "hint-buttonStyle")});
        }
      }
    }
  }
  // The tree is moved last because every field above was copied out of it.
  content.document = std::move(*document);
  return content;
}

}  // namespace quorvel::platform::emulated
