/*
 * Reads dialog templates from a line-based text, writes them back in the same form and checks them
 * for required controls. LoadDialogTemplateResource finds the text in the program's resources and
 * passes it to ParseDialogTemplate, which cuts each line into tokens and feeds them to a
 * TemplateReader. The reader fills the template and remembers which lines it has seen. A helper
 * that fails describes the problem; the parser puts the line number before it and the loader the
 * template id.
 */
#include "app/window/dialog_template.h"

#include <array>
#include <charconv>
#include <set>
#include <utility>

#include "platform/resources.h"

namespace {

// Serves both directions: ReadType looks up the name, TemplateControlTypeName the value. A new
// kind needs an entry here and a larger array size, or it would be written as "?", which cannot be
// read back.
constexpr std::array<std::pair<TemplateControlType, const char*>, 8> kTypeNames = {{
    {TemplateControlType::kDefaultButton, "defbutton"},
    {TemplateControlType::kButton, "button"},
    {TemplateControlType::kIcon, "icon"},
    {TemplateControlType::kLeftText, "ltext"},
    {TemplateControlType::kCentredText, "ctext"},
    {TemplateControlType::kFrame, "frame"},
    {TemplateControlType::kLine, "line"},
    {TemplateControlType::kProgress, "progress"},
}};

// quoted keeps the text "hidden" apart from the style word hidden, and lets an empty text count as
// a token.
struct Token {
  std::string text;
  bool quoted = false;
};

// The length of the UTF-8 sequence that starts at text[at], or 0 when it is
// not a valid one (overlong forms, surrogates and values above U+10FFFF
// included).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  // The cast makes bytes above 0x7F compare as 128 to 255 where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned value = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF.
  // The lead's low bits begin the value: C3 A9 starts with 3, and the next byte makes it 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // The sequence is cut off by the end of the line.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(at + i) & 0x3Fu);
  }
  // These cases pass the byte checks and show only in the value: E0 80 80 gives 0, ED A0 80 gives
  // 0xD800 and F4 90 80 80 gives 0x110000. Two-byte forms need no lower limit, since their lead
  // starts at 0xC2.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

// Cuts one line into words and quoted texts.
bool SplitLine(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  // Each round skips one blank or takes one whole token. The line font 8 "A \"B\"" gives the words
  // font and 8 and the quoted text A "B".
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++at;
      bool closed = false;
      while (at < line.size()) {
        const char d = line[at];
        if (d == '"') {
          closed = true;
          ++at;
          break;
        }
        if (d == '\\') {
          // The length test comes first, so a backslash at the end of the line is not read past.
          // Taking both characters at once keeps an escaped quote from closing the text.
          if (at + 1 >= line.size() || (line[at + 1] != '"' && line[at + 1] != '\\')) {
            error = "a backslash in a text stands only before \" or \\";
            return false;
          }
          token.text.push_back(line[at + 1]);
          at += 2;
          continue;
        }
        if (static_cast<unsigned char>(d) < 0x20 || d == 0x7F) {
          error = "a text holds a control character";
          return false;
        }
        const std::size_t length = Utf8SequenceLength(line, at);
        if (length == 0) {
          error = "a text is not valid UTF-8";
          return false;
        }
        // Whole sequences are copied, so the scan never stops inside a character.
        token.text.append(line.substr(at, length));
        at += length;
      }
      if (!closed) {
        error = "a text has no closing quote";
        return false;
      }
      // Without this, "a""b" would pass as two texts.
      if (at < line.size() && line[at] != ' ' && line[at] != '\t') {
        error = "a text must be followed by a space or the end of the line";
        return false;
      }
    } else {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
        const unsigned char d = static_cast<unsigned char>(line[at]);
        // The limits also shut out DEL and all non-ASCII bytes, so keywords, numbers and styles
        // are plain ASCII.
        if (d == '"' || d < 0x21 || d > 0x7E) {
          error = "a word holds a quote or a character other than printable ASCII";
          return false;
        }
        token.text.push_back(line[at]);
        ++at;
      }
    }
    tokens.push_back(std::move(token));
  }
  return true;
}

bool ReadNumber(const Token& token, const char* what, int lowest, int highest, int& value, std::string& error) {
  const std::string& text = token.text;
  // Signs, quoted numbers and empty words are refused. Six digits at most always fit an int, so
  // the conversion cannot overflow: 000012 reads as 12, while 1234567 is refused whatever the
  // range.
  const bool digits = !token.quoted && !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  int read = 0;
  if (digits) std::from_chars(text.data(), text.data() + text.size(), read);
  if (!digits || read < lowest || read > highest) {
    error = std::string(what) + " must be a number from " + std::to_string(lowest) + " to " +
            std::to_string(highest) + ", not \"" + text + "\"";
    return false;
  }
  value = read;
  return true;
}

bool ReadText(const Token& token, const char* what, std::string& value, std::string& error) {
  // An empty text passes here; a caller that needs content checks for it, as Font does.
  if (!token.quoted) {
    error = std::string(what) + " must be a text in double quotes";
    return false;
  }
  value = token.text;
  return true;
}

bool CheckCount(const std::vector<Token>& tokens, std::size_t fewest, std::size_t most, const char* usage,
                std::string& error) {
  // The counts include the keyword, so "dialog" with its three numbers asks for exactly 4.
  if (tokens.size() < fewest || tokens.size() > most) {
    error = std::string("expected: ") + usage;
    return false;
  }
  return true;
}

// Holds the state of one parse: call Statement for each line in order, then Finish. It writes
// straight into the caller's template, which must outlive it and is only partly filled after a
// failure.
class TemplateReader {
 public:
  explicit TemplateReader(DialogTemplate& out) : out_(out) {}

  bool Statement(const std::vector<Token>& tokens, std::string& error) {
    // Needs at least one token; ParseDialogTemplate skips blank lines and comments before calling.
    const Token& keyword = tokens.front();
    if (keyword.quoted) {
      error = "a line must begin with a keyword";
      return false;
    }
    // Only the "dialog" line has a fixed place; font, caption and controls may follow in any
    // order.
    if (!sawDialog_ && keyword.text != "dialog") {
      error = "the template must begin with \"dialog ID WIDTH HEIGHT\"";
      return false;
    }
    if (keyword.text == "dialog") return Dialog(tokens, error);
    if (keyword.text == "font") return Font(tokens, error);
    if (keyword.text == "caption") return Caption(tokens, error);
    if (keyword.text == "control") return Control(tokens, error);
    error = "unknown keyword \"" + keyword.text + "\"";
    return false;
  }

  bool Finish(std::string& error) const {
    if (!sawDialog_) {
      error = "the template is empty";
      return false;
    }
    // Caption and controls are optional; the font is required.
    if (!sawFont_) {
      error = "the template has no \"font\" line";
      return false;
    }
    return true;
  }

 private:
  bool Dialog(const std::vector<Token>& tokens, std::string& error) {
    if (sawDialog_) {
      error = "a second \"dialog\" line";
      return false;
    }
    sawDialog_ = true;
    // The chain stops at the first failure, so error names the first problem, and the tokens are
    // indexed only once their count is known to be right.
    return CheckCount(tokens, 4, 4, "dialog ID WIDTH HEIGHT", error) &&
           ReadNumber(tokens[1], "the dialog's id", 1, kMaxTemplateId, out_.id, error) &&
           ReadNumber(tokens[2], "the width", 1, kMaxDialogUnits, out_.width, error) &&
           ReadNumber(tokens[3], "the height", 1, kMaxDialogUnits, out_.height, error);
  }

  bool Font(const std::vector<Token>& tokens, std::string& error) {
    if (sawFont_) {
      error = "a second \"font\" line";
      return false;
    }
    sawFont_ = true;
    if (!CheckCount(tokens, 3, 3, "font POINTS \"FACE\"", error) ||
        !ReadNumber(tokens[1], "the font's size", 1, kMaxTemplateFontPoints, out_.fontPointSize, error) ||
        !ReadText(tokens[2], "the font's face", out_.fontFace, error))
      return false;
    // The limit counts bytes, so a non-ASCII letter uses up more than one.
    if (out_.fontFace.empty() || out_.fontFace.size() > kMaxTemplateFaceBytes) {
      error = "the font's face must have 1 to " + std::to_string(kMaxTemplateFaceBytes) + " bytes";
      return false;
    }
    return true;
  }

  bool Caption(const std::vector<Token>& tokens, std::string& error) {
    if (sawCaption_) {
      error = "a second \"caption\" line";
      return false;
    }
    sawCaption_ = true;
    return CheckCount(tokens, 2, 2, "caption \"TEXT\"", error) &&
           ReadText(tokens[1], "the caption", out_.caption, error);
  }

  bool Control(const std::vector<Token>& tokens, std::string& error) {
    static constexpr const char* kUsage = "control ID KIND X Y WIDTH HEIGHT [hidden] [disabled] [\"TEXT\"]";
    // Seven tokens are the keyword, id, kind and four numbers; ten add both styles and the text.
    if (!CheckCount(tokens, 7, 10, kUsage, error)) return false;
    if (out_.controls.size() >= kMaxTemplateControls) {
      error = "more than " + std::to_string(kMaxTemplateControls) + " controls";
      return false;
    }
    TemplateControl control;
    if (!ReadNumber(tokens[1], "the control's id", 0, kMaxTemplateId, control.id, error)) return false;
    // insert reports false for an id already seen, so in a parsed template an id leads to one
    // control at most.
    if (!ids_.insert(control.id).second) {
      error = "control " + std::to_string(control.id) + " is given twice";
      return false;
    }
    if (!ReadType(tokens[2], control.type, error) ||
        !ReadNumber(tokens[3], "x", 0, kMaxDialogUnits, control.x, error) ||
        !ReadNumber(tokens[4], "y", 0, kMaxDialogUnits, control.y, error) ||
        !ReadNumber(tokens[5], "the width", 0, kMaxDialogUnits, control.width, error) ||
        !ReadNumber(tokens[6], "the height", 0, kMaxDialogUnits, control.height, error))
      return false;
    bool sawText = false;
    for (std::size_t i = 7; i < tokens.size(); ++i) {
      const Token& token = tokens[i];
      // The text must come last: hidden "OK" is accepted, "OK" hidden is not, and neither is a
      // second text.
      if (sawText) {
        error = "nothing may follow the control's text";
        return false;
      }
      if (token.quoted) {
        control.text = token.text;
        sawText = true;
      } else if (token.text == "hidden" && !control.hidden) {
        control.hidden = true;
      } else if (token.text == "disabled" && !control.disabled) {
        control.disabled = true;
      } else {
        error = "\"" + token.text + "\" is not a control's style (hidden, disabled), or is given twice";
        return false;
      }
    }
    out_.controls.push_back(std::move(control));
    return true;
  }

  static bool ReadType(const Token& token, TemplateControlType& type, std::string& error) {
    for (const auto& [value, name] : kTypeNames) {
      // A kind in quotes is refused even when its name matches.
      if (!token.quoted && token.text == name) {
        type = value;
        return true;
      }
    }
    error = "unknown control kind \"" + token.text + "\"";
    return false;
  }

  DialogTemplate& out_;
  std::set<int> ids_;
  bool sawDialog_ = false;
  bool sawFont_ = false;
  bool sawCaption_ = false;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Mirrors the escapes SplitLine undoes: a"b becomes "a\"b".
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

const char* TemplateControlTypeName(TemplateControlType type) {
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) return name;
  }
  return "?";
}

bool ParseDialogTemplate(std::string_view text, DialogTemplate& out, std::string& error) {
  // out is cleared first and receives the result only after Finish succeeds, so a failure leaves a
  // default template, never a half-read one.
  out = DialogTemplate();
  if (text.size() > kMaxDialogTemplateBytes) {
    error = "the template is larger than " + std::to_string(kMaxDialogTemplateBytes) + " bytes";
    return false;
  }
  DialogTemplate read;
  TemplateReader reader(read);
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break still counts; start then passes the end of the text and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines and comments are skipped, so the number in an error matches the
    // line in the text.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    // # starts a comment only as the first character that is not a blank; later in a line it is
    // ordinary content.
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::vector<Token> tokens;
    std::string problem;
    if (!SplitLine(line, tokens, problem) || !reader.Statement(tokens, problem)) {
      error = "line " + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  // This error concerns the whole template, so it carries no line number.
  if (!reader.Finish(error)) return false;
  out = std::move(read);
  return true;
}

std::string FormatDialogTemplate(const DialogTemplate& dialog) {
  std::string text = "dialog " + std::to_string(dialog.id) + " " + std::to_string(dialog.width) + " " +
                     std::to_string(dialog.height) + "\n";
  text += "font " + std::to_string(dialog.fontPointSize) + " " + Quoted(dialog.fontFace) + "\n";
  // An empty caption is left out, as is an empty control text below; reading the result gives the
  // same empty value.
  if (!dialog.caption.empty()) text += "caption " + Quoted(dialog.caption) + "\n";
  for (const TemplateControl& c : dialog.controls) {
    text += "control " + std::to_string(c.id) + " " + TemplateControlTypeName(c.type) + " " + std::to_string(c.x) +
            " " + std::to_string(c.y) + " " + std::to_string(c.width) + " " + std::to_string(c.height);
    // The styles go before the text because Control accepts nothing after it.
    if (c.hidden) text += " hidden";
    if (c.disabled) text += " disabled";
    if (!c.text.empty()) text += " " + Quoted(c.text);
    text += "\n";
  }
  return text;
}

const TemplateControl* FindTemplateControl(const DialogTemplate& dialog, int id) {
  for (const TemplateControl& control : dialog.controls) {
    // The pointer leads into dialog.controls and holds only while that list is alive and
    // unchanged.
    if (control.id == id) return &control;
  }
  return nullptr;
}

bool CheckTemplateControls(const DialogTemplate& dialog, const std::vector<RequiredTemplateControl>& required,
                           std::string& error) {
  // Stops at the first control that is missing or of another kind; extra controls are ignored.
  // Kinds must match exactly, so a defbutton does not satisfy a need for a button.
  for (const RequiredTemplateControl& need : required) {
    const TemplateControl* control = FindTemplateControl(dialog, need.id);
    if (control == nullptr) {
      error = "template " + std::to_string(dialog.id) + " has no control " + std::to_string(need.id);
      return false;
    }
    if (control->type != need.type) {
      error = "control " + std::to_string(need.id) + " of template " + std::to_string(dialog.id) + " is a " +
              TemplateControlTypeName(control->type) + ", not a " + TemplateControlTypeName(need.type);
      return false;
    }
  }
  return true;
}

bool LoadDialogTemplateResource(int id, DialogTemplate& out, std::string& error) {
  out = DialogTemplate();
  // Integer names and types are written "#<number>": RT_DIALOG is 5.
  const std::string name = "#" + std::to_string(id);
  // A null module means the program's own executable.
  plat::HRSRC found = plat::FindResourceA(nullptr, name.c_str(), "#5");
  const void* bytes = found == nullptr ? nullptr : plat::LockResource(plat::LoadResource(nullptr, found));
  if (bytes == nullptr) {
    error = "the program carries no dialog template " + std::to_string(id);
    return false;
  }
  // The size comes from the resource because its bytes need not end in a zero. The view copies
  // nothing; the parser copies what it keeps.
  const std::string_view text(static_cast<const char*>(bytes), plat::SizeofResource(nullptr, found));
  std::string problem;
  if (!ParseDialogTemplate(text, out, problem)) {
    error = "dialog template " + std::to_string(id) + ", " + problem;
    return false;
  }
  // Catches a text stored under the wrong number. out already holds the parsed template here, so
  // it is cleared to match the other failures.
  if (out.id != id) {
    error = "dialog template " + std::to_string(id) + " calls itself " + std::to_string(out.id);
    out = DialogTemplate();
    return false;
  }
  return true;
}
