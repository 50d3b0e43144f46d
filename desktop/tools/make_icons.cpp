// Writes the application's bundle icons into a folder (the configuration folder's icons/):
//   uvo_make_icons <folder>
// 32x32.png, 128x128.png, icon.ico (16, 32, 48, 256) and icon.icns (128 and 256 as PNG), all
// drawn by draw_app_icon, the same picture as the built-in 16 x 16 window icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app_icon.hpp"

namespace {

// Hands a heap copy of draw_app_icon's pixels to the pixbuf without copying them again; the
// destroy callback deletes that vector when the pixbuf is released. The buffer is read as 8-bit
// RGBA with a stride of size * 4 bytes, so 128 gives 512 bytes per row.
GdkPixbuf* pixbuf_of(int size) {
  auto* pixels = new std::vector<std::uint8_t>(uvo::tools::draw_app_icon(size));
  return gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, pixels);
}

std::string png_of(int size) {
  GdkPixbuf* pixbuf = pixbuf_of(size);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  // Copies the encoded bytes into the string before the GLib buffer is freed.
  std::string png(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

// Big-endian, most significant byte first, as ICNS lengths require.
void put_u32_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}
// Little-endian, as every ICO field is.
void put_u16_le(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32_le(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// ICO with PNG-compressed images (valid since Windows Vista).
std::string ico_of(const std::vector<int>& sizes) {
  std::string header;
  std::string images;
  // ICO header: reserved 0, type 1 (icon), then the image count.
  put_u16_le(header, 0);
  put_u16_le(header, 1);
  put_u16_le(header, static_cast<std::uint16_t>(sizes.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per size; four sizes give 6 +
  // 64 = 70.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (const int size : sizes) {
    const std::string png = png_of(size);
    // Width and height are one byte each, so 256 is written as 0, which ICO reads as 256.
    header.push_back(static_cast<char>(size >= 256 ? 0 : size));
    header.push_back(static_cast<char>(size >= 256 ? 0 : size));
    // Palette count 0 and a reserved 0.
    header.push_back(0);
    header.push_back(0);
    // One colour plane at 32 bits per pixel.
    put_u16_le(header, 1);
    put_u16_le(header, 32);
    put_u32_le(header, static_cast<std::uint32_t>(png.size()));
    put_u32_le(header, offset);
    // Images are laid end to end in entry order, so each offset is the previous one plus that
    // PNG's length.
    offset += static_cast<std::uint32_t>(png.size());
    images += png;
  }
  return header + images;
}

// ICNS with PNG entries: "ic07" is 128 x 128, "ic08" is 256 x 256.
std::string icns_of() {
  std::string body;
  for (const auto& [type, size] : {std::pair{"ic07", 128}, std::pair{"ic08", 256}}) {
    const std::string png = png_of(size);
    body += type;
    // Each entry's length counts its own 8-byte type-and-length header.
    put_u32_be(body, static_cast<std::uint32_t>(png.size() + 8));
    body += png;
  }
  std::string out = "icns";
  // The file length counts the 8-byte "icns" header and every entry.
  put_u32_be(out, static_cast<std::uint32_t>(body.size() + 8));
  return out + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: uvo_make_icons <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::pair<const char*, std::string> files[] = {
      {"32x32.png", png_of(32)},
      {"128x128.png", png_of(128)},
      {"icon.ico", ico_of({16, 32, 48, 256})},
      {"icon.icns", icns_of()},
  };
  for (const auto& [name, bytes] : files) {
    // Binary mode writes the bytes unchanged, replacing any existing file of that name.
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  return 0;
}
