// The quick paths of the streamed backup: a sample's text turned from the
// raw files' form into the page's and back without building a JSON tree,
// for the plain form every recording has (members in ascending order, none
// named like an array index, no duplicates, escapes in their one short
// form, numbers that survive the page's round trip as they are). Anything
// else answers false, and the caller takes the general way, which answers
// the same bytes for the plain form and the right ones for the rest.
#pragma once

#include "raw/RawBackup.h"

#include <string>
#include <string_view>

namespace velmora::raw::text {

/// Whether `text` is UTF-8 throughout.
bool is_utf8(std::string_view text);

/// One raw file's compact text as the page writes its value at `level`
/// (appended to `out`), with its outline; false leaves `out` and `outline`
/// to be reset by the caller.
bool session_to_page(std::string_view text, int level, std::string& out, SessionOutline& outline);

/// One sample in the page's form (any white space) in the raw files' form,
/// appended to `out`; `usable` says whether it has a sample's shape.
bool sample_to_raw(std::string_view text, std::string& out, bool& usable);

}  // namespace velmora::raw::text
