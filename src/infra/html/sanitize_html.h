// HTML from outside (the cloud's release notes) made safe to put into the
// page: read by libxml2's HTML parser, which repairs what a browser would
// repair, and written back from an allow-list of elements.
#pragma once

#include <string>
#include <string_view>

namespace vantro::infra::html {

// The fragment rebuilt from what may stay:
// - `p`, `br`, `ul`, `ol`, `li`, `h1` to `h6`, `em`, `strong`, `b`, `i` are
//   kept without any attribute;
// - `a` is kept with its `href` alone when that is an http or https address,
//   else it is reduced to its text;
// - `script`, `style`, `iframe`, `frame`, `frameset`, `object` and `form` go
//   with everything inside them, `embed` (which has no content) by itself;
// - any other element is reduced to its content; comments and declarations go.
// Text keeps its white space and is escaped on output, so nothing in it can
// open a tag. Ill-formed UTF-8 is replaced first. An empty text, and one too long
// for the parser (2 GiB), give an empty text.
std::string sanitize_html(std::string_view html);

}  // namespace vantro::infra::html
