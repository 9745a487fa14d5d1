#include "oblenta/ui/window_icon.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace oblenta::ui {

namespace icon_data {
extern const unsigned char* const kPictures[3];
extern const std::size_t kSizes[3];
}  // namespace icon_data

void set_program_icon(tk::Interp& tcl, const std::string& window) {
  static constexpr const char* kNames[] = {kProgramIconImage, "oblenta_icon_32", "oblenta_icon_16"};
  std::vector<std::string> words = {"wm", "iconphoto", window, "-default"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view png(reinterpret_cast<const char*>(icon_data::kPictures[i]),
                               icon_data::kSizes[i]);
    tcl.call({"image", "create", "photo", kNames[i], "-format", "png", "-data",
              base::base64_encode(png)});
    words.emplace_back(kNames[i]);
  }
  tcl.call(words);
}

}  // namespace oblenta::ui
