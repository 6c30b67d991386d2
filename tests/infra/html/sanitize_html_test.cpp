/*
 * Pins down what sanitize_html lets through: a table of inputs with their exact output, then one
 * extremely deep input checked only for its shape. The table shows three fates for an element:
 * kept without its attributes, reduced to its text, or removed together with its content. Links
 * are the exception to the attribute rule, as an http or https address survives. Because outputs
 * are compared as whole strings, a change in escaping or in how open elements are closed shows up
 * here too.
 */
#include "infra/html/sanitize_html.h"

#include <gtest/gtest.h>

#include <string>

namespace vantro::infra::html {
namespace {

TEST(SanitizeHtml, KeepsTheAllowedFormattingAndRemovesEverythingThatCouldRun) {
    struct Case {
        std::string_view what;
        std::string html;
        std::string sanitised;
    };
    // Some outputs follow from HTML parsing. The split '</scr'+'ipt>' is no closing tag, so the
    // script runs on to the real one and only "ok" is left. embed has no content, so the text
    // after it stays. Addresses are judged after entities are decoded: &#106; is "j", which makes
    // the link a javascript one. A tab inside the scheme costs even the http link its address. A
    // quote in a kept address is written as &quot;, so it cannot end the attribute. Each of the
    // two bad bytes becomes its own U+FFFD.
    const Case cases[] = {
        {"empty text", "", ""},
        {"plain text keeps its line breaks", "Fixes:\n- faster start\n- fewer crashes",
         "Fixes:\n- faster start\n- fewer crashes"},
        {"paragraphs, breaks and emphasis",
         "<p>New <strong>canvas</strong>,<br>\n<em>faster</em> <b>export</b> and <i>more</i></p>\n<p>Second</p>",
         "<p>New <strong>canvas</strong>,<br>\n<em>faster</em> <b>export</b> and <i>more</i></p>\n<p>Second</p>"},
        {"headings", "<h1>1.2</h1><h2>Added</h2><h3>a</h3><h4>b</h4><h5>c</h5><h6>d</h6>",
         "<h1>1.2</h1><h2>Added</h2><h3>a</h3><h4>b</h4><h5>c</h5><h6>d</h6>"},
        {"nested lists, the open items closed",
         "<ul><li>one<ol><li>a<li>b</ol><li>two</ul>",
         "<ul><li>one<ol><li>a</li><li>b</li></ol></li><li>two</li></ul>"},
        {"tag names and upper case", "<P>x<BR>y</P>", "<p>x<br>y</p>"},
        {"script with its content", "<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"},
        {"script that hides a closing tag in a string",
         "<script>document.write('</scr'+'ipt><img src=x onerror=alert(1)>')</script>ok", "ok"},
        {"style, frames, objects and forms with their content",
         "<style>p{color:red}</style><iframe src=\"https://x\">in</iframe><object data=x>o</object>"
         "<frameset><frame src=x></frameset><form action=x><input name=q>f</form>kept",
         "kept"},
        {"embed goes, the notes after it stay", "a<embed src=x type=text/html>b<p>c</p>", "ab<p>c</p>"},
        {"event and style attributes", "<p onclick=\"alert(1)\" style=\"color:red\" class=c>x</p>", "<p>x</p>"},
        {"image with onerror goes, it holds no text", "a<img src=x onerror=alert(1)>b", "ab"},
        {"other elements reduced to their text",
         "<div><span title=t>one</span> <table><tr><td>two</td></tr></table><svg><text>three</text></svg></div>",
         "one twothree"},
        {"https link keeps only its address", "<a href=\"https://example.com/r?a=1&amp;b=2\" target=_blank "
                                              "onmouseover=\"x()\" rel=opener>notes</a>",
         "<a href=\"https://example.com/r?a=1&amp;b=2\">notes</a>"},
        {"http link, scheme in any case, white space trimmed", "<a href=\"  HTTP://example.com/d \n\">get</a>",
         "<a href=\"HTTP://example.com/d\">get</a>"},
        {"javascript link becomes text", "<a href=\"javascript:alert(1)\">click</a>", "click"},
        {"javascript link behind white space and entities",
         "<a href=\" &#106;avascript:alert(1)\">x</a><a href=\"JaVaScRiPt:alert(1)\">y</a>", "xy"},
        {"a control character inside the scheme", "<a href=\"java\tscript:alert(1)\">x</a>"
                                                  "<a href=\"ht\ttp://example.com\">y</a>",
         "xy"},
        {"data, vbscript, file and relative links", "<a href=\"data:text/html,<script>alert(1)</script>\">d</a>"
                                                    "<a href=\"vbscript:x\">v</a><a href=\"file:///etc\">f</a>"
                                                    "<a href=\"/relative\">r</a><a href=\"//host/x\">s</a><a>n</a>",
         "dvfrsn"},
        {"a quote in the address cannot leave the attribute", "<a href='https://e.com/\"onclick=\"x'>q</a>",
         "<a href=\"https://e.com/&quot;onclick=&quot;x\">q</a>"},
        {"entities decoded and escaped again",
         "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &copy; &#x4e2d;&#25991; &unknown;</p>",
         "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; \u00a9 \u4e2d\u6587 &amp;unknown;</p>"},
        {"comments and doctype", "<!DOCTYPE html><!-- <script>x</script> -->a<!-- b -->c", "ac"},
        {"CDATA is no section in HTML: shown as text", "a<![CDATA[<script>x</script>]]>c",
         "a&lt;![CDATA[]]&gt;c"},
        {"malformed: unclosed elements closed", "<p>unclosed <b>bold <i>both</p>after",
         "<p>unclosed <b>bold <i>both</i></b></p>after"},
        {"malformed: stray closing tags and a broken tag", "</p></b>text<b\n", "text<b></b>"},
        {"malformed: a quote never closed swallows the rest", "<p title=\"x>y</p><script>z</script>", "<p></p>"},
        {"a whole document keeps the body's text", "<html><head><title>T</title><meta charset=latin1>"
                                                   "<style>x</style></head><body><p>b</p></body></html>",
         "T<p>b</p>"},
        {"ill-formed UTF-8 replaced, the rest kept", "<p>a\xff\xfe b</p>", "<p>a\uFFFD\uFFFD b</p>"},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it; the label
    // tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.html), c.sanitised) << c.what;
}

// Nesting far deeper than any notes: the parser stops at its depth limit and
// what comes out is still whole.
TEST(SanitizeHtml, DeepNestingGivesBalancedOutput) {
    std::string html;
    // Each round opens two elements, 200000 in all, and none is ever closed. The span is not an
    // allowed element, so it uses up parser depth without appearing in the output.
    for (int level = 0; level < 100000; ++level) html += "<b><span onclick=x()>";
    html += "<script>x()</script>deep";

    const std::string sanitised = sanitize_html(html);
    // Moving on by one character is enough, as neither needle can overlap itself, and "<b>" does
    // not match inside "</b>".
    auto count = [&](std::string_view needle) {
        std::size_t found = 0;
        for (auto at = sanitised.find(needle); at != std::string::npos; at = sanitised.find(needle, at + 1)) ++found;
        return found;
    };
    // Without this check an empty result would pass the two below, having zero of both tags and no
    // foreign character.
    EXPECT_GT(count("<b>"), 0u);
    EXPECT_EQ(count("<b>"), count("</b>"));
    // Only the characters of <b> and </b> may occur. That rules out the span, its onclick and the
    // script, and also the word "deep", which lies beyond the depth limit and is dropped. The
    // failure text is cut to 200 characters because the output can be very long.
    EXPECT_EQ(sanitised.find_first_not_of("<>/b"), std::string::npos) << sanitised.substr(0, 200);
}

}  // namespace
}  // namespace vantro::infra::html
