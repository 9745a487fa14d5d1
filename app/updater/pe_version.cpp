#include "app/updater/pe_version.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace oblenta::updater {

namespace {

// Little-endian reads that fail outside the bytes instead of reading past them.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  bool has(std::uint64_t offset, std::uint64_t n) const {
    return offset <= data_.size() && n <= data_.size() - offset;
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const { return read(offset, 2); }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const { return read(offset, 4); }

 private:
  std::optional<std::uint32_t> read(std::uint64_t offset, int n) const {
    if (!has(offset, static_cast<std::uint64_t>(n))) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
      v = (v << 8) | static_cast<unsigned char>(data_[static_cast<size_t>(offset) + i]);
    }
    return v;
  }
  std::string_view data_;
};

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

class PeImage {
 public:
  explicit PeImage(std::string_view data) : b_(data) {}

  // Where the last section's bytes end in the file: what follows is appended data (a setup's
  // compressed payload) that holds no resource. nullopt when the headers are not whole here.
  std::optional<std::uint64_t> sections_end() {
    if (!headers()) return std::nullopt;
    std::uint64_t end = 0;
    for (size_t i = 0; i < count_; ++i) {
      end = std::max(end, std::uint64_t{sections_[i].raw_offset} + sections_[i].raw_size);
    }
    return end;
  }

  std::optional<FileVersion> version() {
    if (!headers()) return std::nullopt;
    const auto rsrc = file_offset(resources_rva_, 16);
    if (!rsrc) return std::nullopt;
    resources_ = *rsrc;
    // Type RT_VERSION, then its first name, then its first language.
    auto level = find_entry(0, kRtVersion);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    level = first_entry(*level & ~kSubdirectory);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    level = first_entry(*level & ~kSubdirectory);
    if (!level || (*level & kSubdirectory)) return std::nullopt;
    const auto data_rva = b_.u32(resources_ + *level);
    const auto data_size = b_.u32(resources_ + *level + 4);
    if (!data_rva || !data_size) return std::nullopt;
    const auto offset = file_offset(*data_rva, *data_size);
    if (!offset) return std::nullopt;
    return fixed_info(*offset, *data_size);
  }

 private:
  bool headers() {
    if (!b_.has(0, 64) || *b_.u16(0) != 0x5A4D) return false;  // "MZ"
    const std::uint64_t pe = *b_.u32(0x3C);
    if (b_.u32(pe) != std::optional<std::uint32_t>(0x00004550)) return false;  // "PE\0\0"
    const auto sections = b_.u16(pe + 6);
    const auto optional_size = b_.u16(pe + 20);
    const std::uint64_t opt = pe + 24;
    const auto magic = b_.u16(opt);
    if (!sections || !optional_size || !magic) return false;
    std::uint64_t dirs = 0;
    std::optional<std::uint32_t> dir_count;
    if (*magic == 0x10B) {  // PE32
      dir_count = b_.u32(opt + 92);
      dirs = opt + 96;
    } else if (*magic == 0x20B) {  // PE32+
      dir_count = b_.u32(opt + 108);
      dirs = opt + 112;
    } else {
      return false;
    }
    if (!dir_count || *dir_count < 3 || dirs + 24 > opt + *optional_size) return false;
    const auto rsrc_rva = b_.u32(dirs + 16);
    const auto rsrc_size = b_.u32(dirs + 20);
    if (!rsrc_rva || !rsrc_size || *rsrc_rva == 0) return false;
    const std::uint64_t table = opt + *optional_size;
    for (std::uint32_t i = 0; i < *sections; ++i) {
      const std::uint64_t s = table + std::uint64_t{i} * 40;
      const auto va = b_.u32(s + 12), rsize = b_.u32(s + 16), roff = b_.u32(s + 20);
      if (!va || !rsize || !roff) return false;
      sections_[count_++] = {*va, *rsize, *roff};
      if (count_ == sections_.size()) break;
    }
    resources_rva_ = *rsrc_rva;
    return true;
  }

  // The file offset of n bytes at rva, when one section holds them all in the file.
  std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t n) const {
    for (size_t i = 0; i < count_; ++i) {
      const Section& s = sections_[i];
      const std::uint64_t start = s.virtual_address;
      if (rva >= start && std::uint64_t{rva} + n <= start + s.raw_size) {
        const std::uint64_t off = std::uint64_t{s.raw_offset} + (rva - start);
        if (b_.has(off, n)) return off;
      }
    }
    return std::nullopt;
  }

  // The data field of the entry with this id in the directory at dir (an offset in the
  // resource section), or of its first entry.
  std::optional<std::uint32_t> entry(std::uint32_t dir, std::optional<std::uint32_t> id) const {
    // A directory that points back at itself or outside could loop or read anywhere.
    if (++depth_ > 3) return std::nullopt;
    const auto named = b_.u16(resources_ + dir + 12);
    const auto ids = b_.u16(resources_ + dir + 14);
    if (!named || !ids) return std::nullopt;
    const std::uint32_t total = *named + *ids;
    for (std::uint32_t i = 0; i < total; ++i) {
      const std::uint64_t e = resources_ + dir + 16 + std::uint64_t{i} * 8;
      const auto name = b_.u32(e);
      const auto data = b_.u32(e + 4);
      if (!name || !data) return std::nullopt;
      if (!id || (!(*name & kSubdirectory) && *name == *id)) return data;
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> find_entry(std::uint32_t dir, std::uint32_t id) const {
    return entry(dir, id);
  }
  std::optional<std::uint32_t> first_entry(std::uint32_t dir) const {
    return entry(dir, std::nullopt);
  }

  // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its
  // end, padding to four bytes, then VS_FIXEDFILEINFO.
  std::optional<FileVersion> fixed_info(std::uint64_t at, std::uint32_t size) const {
    static constexpr std::string_view kKey = "VS_VERSION_INFO";
    const std::uint64_t key = at + 6;
    for (size_t i = 0; i <= kKey.size(); ++i) {
      const auto c = b_.u16(key + 2 * i);
      const std::uint32_t want = i < kKey.size() ? static_cast<unsigned char>(kKey[i]) : 0;
      if (!c || *c != want) return std::nullopt;
    }
    const std::uint64_t fixed = (key + 2 * (kKey.size() + 1) - at + 3) / 4 * 4 + at;
    const auto value_length = b_.u16(at + 2);
    if (!value_length || *value_length < 52 || fixed + 52 > at + size) return std::nullopt;
    if (b_.u32(fixed) != std::optional<std::uint32_t>(kFixedSignature)) return std::nullopt;
    const auto ms = b_.u32(fixed + 8);
    const auto ls = b_.u32(fixed + 12);
    if (!ms || !ls) return std::nullopt;
    return FileVersion{static_cast<std::uint16_t>(*ms >> 16), static_cast<std::uint16_t>(*ms),
                       static_cast<std::uint16_t>(*ls >> 16), static_cast<std::uint16_t>(*ls)};
  }

  Bytes b_;
  std::array<Section, 96> sections_{};
  size_t count_ = 0;
  std::uint32_t resources_rva_ = 0;
  std::uint64_t resources_ = 0;
  mutable int depth_ = 0;
};

}  // namespace

std::optional<FileVersion> pe_image_version(std::string_view image) {
  return PeImage(image).version();
}

std::optional<FileVersion> pe_file_version(const std::filesystem::path& file) {
  // The headers, then the sections up to their end: a setup's payload after them, most of
  // its size, is never read.
  constexpr std::uint64_t kHeaders = 4096;
  constexpr std::uint64_t kMaxImage = std::uint64_t{64} << 20;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kHeaders, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  const auto end = PeImage(bytes).sections_end();
  if (!end || *end > kMaxImage) return std::nullopt;
  if (*end > bytes.size()) {
    const size_t had = bytes.size();
    bytes.resize(static_cast<size_t>(*end));
    in.read(bytes.data() + had, static_cast<std::streamsize>(*end - had));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  return pe_image_version(bytes);
}

std::string version_text(const FileVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

bool newer_than(const FileVersion& v, const std::string& running) {
  FileVersion r{};
  size_t part = 0;
  std::string_view rest = running;
  for (;;) {
    if (part == r.size()) return false;
    const size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || value > 0xFFFF)
      return false;
    r[part++] = static_cast<std::uint16_t>(value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return v > r;
}

}  // namespace oblenta::updater
