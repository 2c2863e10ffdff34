// The page's JSON forms: its numbers, strings and JSON.stringify(value, null, 2)
// text, the rule for a usable sample, and the raw maps' outline.
#include "raw/RawBackup.h"

#include "common/JsonEscape.h"
#include "raw/BackupForms.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::raw {

// Writes the number as JSON.stringify would and returns its length, without a terminating zero.
// The caller provides the room; the longest form is 25 bytes: a sign, "0.", five zeros and 17
// digits.
std::size_t js_number_to(char* out, double value) {
  if (!std::isfinite(value)) return std::memcpy(out, "null", 4), 4;
  if (value == 0) return out[0] = '0', 1;  // also -0
  char buf[32];
  // Gives the shortest digits that read back as the same double. 1234.5 becomes "1.2345e+03":
  // digits 12345, k = 5, exponent 3, so n = 4.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  // The digits (without the point) and the exponent.
  char digits[24];
  int k = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  ++p;
  // from_chars accepts a minus sign but not a plus.
  if (*p == '+') ++p;
  std::from_chars(p, res.ptr, exponent);
  // ECMAScript Number::toString: k digits, the point after n of them.
  const int n = exponent + 1;
  // A whole number, filled up with zeros: 1500 has digits 15 and n = 4, so two zeros follow. 1e21
  // has n = 22 and takes the exponent form.
  if (k <= n && n <= 21) {
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
    for (int z = k; z < n; ++z) *o++ = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    *o++ = '.';
    std::memcpy(o, digits + n, static_cast<std::size_t>(k - n));
    o += k - n;
  } else if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    // For 0.00012 the digits are 12 and n = -3, so three zeros stand between the point and the
    // digits.
    for (int z = 0; z < -n; ++z) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
  } else {
    *o++ = digits[0];
    // A single digit takes no point: 1e+21, but 1.5e-7.
    if (k > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(k - 1));
      o += k - 1;
    }
    *o++ = 'e';
    *o++ = n - 1 < 0 ? '-' : '+';
    // Written anew because the scientific form pads the exponent to two digits, giving "e-07"
    // where the page has "e-7".
    o = std::to_chars(o, o + 8, std::abs(n - 1)).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::string js_number(double value) {
  char buf[40];
  return std::string(buf, js_number_to(buf, value));
}

void append_js_string(std::string& out, std::string_view utf8) { append_json_quoted(out, utf8); }

// Appends a value in the page's two-space form, calling itself for nested values. The caller has
// already indented the first line; level is that of the closing bracket, and members stand one
// deeper.
void append_js_json(std::string& out, const OrderedJson& value, int level) {
  switch (value.type()) {
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::discarded:
    case OrderedJson::value_t::binary:
      out += "null";
      return;
    case OrderedJson::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case OrderedJson::value_t::number_integer:
      // Goes through double because the page has no other number type: 9007199254740993 comes out
      // as 9007199254740992.
      out += js_number(static_cast<double>(value.get<std::int64_t>()));
      return;
    case OrderedJson::value_t::number_unsigned:
      out += js_number(static_cast<double>(value.get<std::uint64_t>()));
      return;
    case OrderedJson::value_t::number_float:
      out += js_number(value.get<double>());
      return;
    case OrderedJson::value_t::string:
      append_js_string(out, value.get_ref<const std::string&>());
      return;
    case OrderedJson::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        indent(out, level + 1);
        append_js_json(out, element, level + 1);
      }
      out += '\n';
      indent(out, level);
      out += ']';
      return;
    }
    case OrderedJson::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Views and pointers into value itself, so members are put in order without copying their
      // trees.
      std::vector<std::string_view> names;
      std::vector<const OrderedJson*> members;
      for (const auto& [k, v] : value.items()) {
        names.push_back(k);
        members.push_back(&v);
      }
      out += "{\n";
      bool first = true;
      // Whole-number names come first by value, the rest in their stored order: b, 10, 2 is
      // written as 2, 10, b.
      for (std::size_t i : js_order(names)) {
        if (!first) out += ",\n";
        first = false;
        indent(out, level + 1);
        append_js_string(out, names[i]);
        out += ": ";
        append_js_json(out, *members[i], level + 1);
      }
      out += '\n';
      indent(out, level);
      out += '}';
      return;
    }
  }
}

// Needs a boolean "valid", a finite "timestampMs" and finite yaw, pitch and roll inside
// "filteredAngles". Missing members and numbers given as strings or null make the sample unusable.
template <typename J>
bool is_usable_sample(const J& sample) {
  if (!sample.is_object()) return false;
  auto finite = [](const J& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return false;
    return !it->is_number_float() || std::isfinite(it->template get<double>());
  };
  // Only the type counts; a sample whose "valid" is false is still usable.
  auto valid = sample.find("valid");
  if (valid == sample.end() || !valid->is_boolean()) return false;
  auto angles = sample.find("filteredAngles");
  if (angles == sample.end() || !angles->is_object()) return false;
  return finite(sample, "timestampMs") && finite(*angles, "yaw") && finite(*angles, "pitch") && finite(*angles, "roll");
}

// The template's body is in this source file, so the two forms that other files may link to are
// instantiated here.
template bool is_usable_sample(const Json&);
template bool is_usable_sample(const OrderedJson&);

// Sessions and participants become arrays read by position: [id, array, length, usable] and [id,
// object, sessions]. A reader depends on this order.
OrderedJson outline_json(const MapOutline& outline) {
  // Indexed by the value of MapOutline::Kind, so the names must stay in the enum's order.
  static constexpr const char* kinds[] = {"absent", "null", "object", "other"};
  OrderedJson out = OrderedJson::object();
  out["kind"] = kinds[static_cast<int>(outline.kind)];
  OrderedJson participants = OrderedJson::array();
  for (const auto& p : outline.participants) {
    OrderedJson sessions = OrderedJson::array();
    for (const auto& s : p.sessions) sessions.push_back(OrderedJson::array({s.id, s.array, s.length, s.usable}));
    participants.push_back(OrderedJson::array({p.id, p.object, std::move(sessions)}));
  }
  out["participants"] = std::move(participants);
  return out;
}

}  // namespace velmora::raw
