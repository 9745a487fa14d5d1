/*
 * Checks the HTML that redirect_page_html builds for an address. One test pins the whole document
 * for a single address. The others feed in awkward addresses and check properties: the address
 * comes back intact from the page's Base64 literal through base64_literal and base64_decode,
 * nothing outside that literal depends on it, and the line endings stay CRLF.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oblenta/browser/browser.h"
#include "tests/browser/page_text.h"

namespace oblenta::browser {
namespace {

// Ends every line with CRLF, the last one included, because the page itself closes with a line
// break after its final tag.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The address has 13 bytes, four full groups of three and one byte over, so its literal has 20
// characters and ends in two padding signs.
TEST(RedirectPage, ExactDocument) {
  // "https://a.es/" in Base64.
  const std::string expected = joined({
      "<!DOCTYPE html>",
      "<html>",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<style>",
      "* { margin: 0; }",
      "body { font-family: \"Segoe UI\", sans-serif; display: flex; justify-content: center; "
      "align-items: center; height: 100vh; background: #1e1e2e; color: #cdd6f4; }",
      ".c { text-align: center; }",
      "h2 { color: #89b4fa; margin-bottom: 12px; }",
      "p { color: #a6adc8; font-size: 14px; }",
      ".dot { animation: blink 1s infinite; }",
      "@keyframes blink { 0%, 100% { opacity: 1; } 50% { opacity: 0; } }",
      "</style>",
      "</head>",
      "<body>",
      "<div class=\"c\">",
      "<h2>Oblenta</h2>",
      "<p>Preparando certificado<span class=\"dot\">...</span></p>",
      "</div>",
      "<script>",
      "setTimeout(function () {",
      "  var raw = atob(\"aHR0cHM6Ly9hLmVzLw==\");",
      "  var bytes = new Uint8Array(raw.length);",
      "  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);",
      "  location.replace(new TextDecoder(\"utf-8\").decode(bytes));",
      "}, 3000);",
      "</script>",
      "</body>",
      "</html>",
  });
  EXPECT_EQ(redirect_page_html("https://a.es/"), expected);
}

TEST(RedirectPage, AddressOnlyInBase64) {
  const char* urls[] = {
      "https://sede.ejemplo.es/",   "https://a.es/x?q=\"</script><script>alert(1)</script>",
      "https://a.es/'\"<>&\\`${x}", "https://sede.administración.es/año?nombre=MUÑOZ&€=1",
      "https://a.es/\r\n<!--",      "",
  };
  for (const std::string url : urls) {
    SCOPED_TRACE(url);
    const std::string page = redirect_page_html(url);
    const std::string literal = test::base64_literal(page);
    EXPECT_EQ(literal.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(test::base64_decode(literal), url);
    // Everything but the literal is the same for every address.
    std::string rest = page;
    rest.erase(rest.find(literal), literal.size());
    EXPECT_EQ(rest, redirect_page_html(""));
    if (url.size() > 8) {
      EXPECT_EQ(page.find(url.substr(8)), std::string::npos);
    }
    // First and last position agree only if there is a single closing tag; an address carrying its
    // own would add another if it reached the page unencoded.
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
  }
}

TEST(RedirectPage, CrLfOnlyAndNoByteOrderMark) {
  // The address ends in a bare line feed, which would break the pairing checked below if it were
  // copied into the page as it is.
  const std::string page = redirect_page_html("https://a.es/\n");
  EXPECT_FALSE(page.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n"));
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      EXPECT_EQ(page[i - 1], '\r') << "at " << i;
    }
    if (page[i] == '\r') {
      EXPECT_EQ(page[i + 1], '\n') << "at " << i;
    }
  }
}

}  // namespace
}  // namespace oblenta::browser
