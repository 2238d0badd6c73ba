// Writes the launcher's application icon: the brand icon drawn by the art
// library at 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels, in one Windows
// .ico file. Sizes up to 64 are 32-bit BMP entries (straight alpha plus the
// 1-bit mask older readers want); 128 and 256 are PNG entries, which keeps
// the file small.
//
// The output is a pure function of the art library; the art tests compare it
// with the checked-in launcher/app/resources/corvanthiel.ico byte for byte.
//
// Usage: icon-gen OUT.ico
#include <cstdint>
#include <cstdio>
#include <vector>

#include "launcher/art/brand.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> pngEntry(const art::ImageRGBA& img) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(append, &out, img.W, img.H, 4, img.Pix.data(), img.W * 4);
  return out;
}

// BITMAPINFOHEADER, the colour rows bottom-up as B, G, R, A, then the AND
// mask (1 = transparent), rows padded to 32 bits.
std::vector<uint8_t> bmpEntry(const art::ImageRGBA& img) {
  const int s = img.W;
  const int maskStride = ((s + 31) / 32) * 4;
  std::vector<uint8_t> out;
  put32(out, 40);
  put32(out, uint32_t(s));
  put32(out, uint32_t(2 * s));  // colour rows and mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, uint32_t(s * s * 4 + maskStride * s));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = s - 1; y >= 0; --y) {
    for (int x = 0; x < s; ++x) {
      const uint8_t* p = &img.Pix[4 * (size_t(y) * size_t(s) + size_t(x))];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (int y = s - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(maskStride), 0);
    for (int x = 0; x < s; ++x) {
      if (img.Pix[4 * (size_t(y) * size_t(s) + size_t(x)) + 3] == 0) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon-gen OUT.ico\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> entries;
  for (int s : kSizes) {
    const art::ImageRGBA img = art::Icon(s).Image();
    entries.push_back(s >= 128 ? pngEntry(img) : bmpEntry(img));
    if (entries.back().empty()) {
      std::fprintf(stderr, "icon-gen: PNG encoding failed\n");
      return 1;
    }
  }
  const size_t n = entries.size();
  std::vector<uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);  // icon
  put16(ico, uint16_t(n));
  uint32_t offset = uint32_t(6 + 16 * n);
  for (size_t i = 0; i < n; ++i) {
    const int s = kSizes[i];
    ico.push_back(uint8_t(s >= 256 ? 0 : s));  // 0 stands for 256
    ico.push_back(uint8_t(s >= 256 ? 0 : s));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, uint32_t(entries[i].size()));
    put32(ico, offset);
    offset += uint32_t(entries[i].size());
  }
  for (const auto& e : entries) ico.insert(ico.end(), e.begin(), e.end());
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(ico.data(), 1, ico.size(), f) != ico.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "icon-gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
