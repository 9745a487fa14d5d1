/*
 * Builds the small local page that sends a browser on to an address after three seconds, and gives
 * the path where it is kept. The script's location.replace drops the page from the tab's history,
 * so going back does not run it again.
 */
#include <string>

#include "base/text.h"
#include "oblenta/browser/browser.h"

namespace oblenta::browser {

std::filesystem::path redirect_page_path(const platform::Environment& env) {
  // The name is fixed, so a later page for the same temporary folder takes the place of the
  // earlier one.
  return env.temp_dir() / "oblenta_loading.html";
}

// In the script atob yields one character per byte, so "é" comes back as the two characters C3 and
// A9; copying them into a byte array and decoding that as UTF-8 restores the single letter.
std::string redirect_page_html(const std::string& url) {
  // Only the Base64 form of the address goes into the page, so none of its characters can
  // change the markup or the script.
  const std::string lines[] = {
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
      "  var raw = atob(\"" + base::base64_encode(url) + "\");",
      "  var bytes = new Uint8Array(raw.length);",
      "  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);",
      "  location.replace(new TextDecoder(\"utf-8\").decode(bytes));",
      "}, 3000);",
      "</script>",
      "</body>",
      "</html>",
  };
  std::string page;
  for (const auto& line : lines) {
    page += line;
    page += "\r\n";
  }
  return page;
}

}  // namespace oblenta::browser
