/*
 * Turns a view and its parts into plain text with a fixed order of rows. viewText builds the whole
 * dump by appending padded rows to one string, taking each value from the command, progress and
 * name helpers. The PrintTo overloads send the same text to a stream, so a change in wording here
 * shows in both.
 */
#include "launcher/model/view_text.h"

#include <cstdio>
#include <ostream>

namespace launcher {
namespace {

// Takes a plain int, so a value outside the three cases is possible and prints as "?".
const char* toneName(int tone) {
  switch (tone) {
    case toneAccent:
      return "accent";
    case toneWarn:
      return "warn";
    case toneBad:
      return "bad";
    default:
      return "?";
  }
}

const char* lightName(int light) {
  switch (light) {
    case lightOff:
      return "off";
    case lightGood:
      return "good";
    case lightWarn:
      return "warn";
    default:
      return "?";
  }
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Pads the label to 11 columns so values line up: "code" gets seven spaces after it. A label of 11
// or more characters would touch its value.
void line(std::string& out, const char* label, const std::string& value) {
  char head[32];
  std::snprintf(head, sizeof head, "%-11s", label);
  out += head;
  out += value;
  out += '\n';
}

std::string progressText(const progressView& p) {
  if (!p.visible) return "hidden";
  char fraction[32];
  // A negative fraction means the total is unknown; 0 is a real value and prints as "fraction
  // 0.0000".
  if (p.fraction < 0) {
    std::snprintf(fraction, sizeof fraction, "indeterminate");
  } else {
    std::snprintf(fraction, sizeof fraction, "fraction %.4f", p.fraction);
  }
  return quoted(p.meter()) + " (" + fraction + "; title " + quoted(p.title) + ", phase " + quoted(p.phase) +
         ", amount " + quoted(p.amount) + ", rate " + quoted(p.rate) + ")";
}

}  // namespace

std::string requestText(const request& r) {
  switch (r.kind) {
    case requestKind::none:
      return "no action";
    case requestKind::run:
      return std::string(nameOf(r.act));
    case requestKind::chooseChannel:
      return "channel:" + r.channel;
    case requestKind::launchInstalled:
      return "launch-installed";
    case requestKind::pause:
      return "cancel";
  }
  // Reached only when kind holds a value outside the enumerators handled above.
  return "?";
}

std::string commandText(const command& c) {
  // A command equal to a default-constructed one collapses to "unset"; a difference that
  // operator== sees brings back the full form.
  if (c == command{}) return "unset";
  std::string s = quoted(c.label) + " (" + c.name + ") -> " + requestText(c.does);
  s += c.visible ? "; visible" : "; hidden";
  s += c.enabled ? ", enabled" : ", disabled";
  return s;
}

std::string viewText(const view& v) {
  std::string out;
  line(out, "eyebrow", quoted(v.eyebrow) + " [tone " + toneName(v.tone) + "]");
  line(out, "headline", quoted(v.headline));
  line(out, "detail", quoted(v.detail));
  line(out, "code", quoted(v.code));
  line(out, "status", std::string("[lamp ") + lightName(v.light) + "] " + quoted(v.statusLine()));
  line(out, "primary", commandText(v.primary) + (v.quiet ? "; quiet" : ""));
  line(out, "secondary", commandText(v.secondary));
  line(out, "progress", progressText(v.progress));
  line(out, "  a11y", quoted(v.progress.accessibleName()));
  line(out, "stable", commandText(v.stable));
  line(out, "beta", commandText(v.beta));
  line(out, "check", commandText(v.check));
  line(out, "repair", commandText(v.repair));
  line(out, "rollback", commandText(v.rollback));
  line(out, "cleanup", commandText(v.cleanup));
  return out;
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of their types. The leading newline starts the first row at the left margin, keeping
// the columns aligned.
void PrintTo(const view& v, std::ostream* os) { *os << "\n" << viewText(v); }
void PrintTo(const command& c, std::ostream* os) { *os << commandText(c); }
void PrintTo(const request& r, std::ostream* os) { *os << requestText(r); }
void PrintTo(const progressView& p, std::ostream* os) { *os << progressText(p); }

}  // namespace launcher
