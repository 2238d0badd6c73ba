// Renders of the backdrop, every scene primitive, the icon and the lockup,
// compared pixel for pixel with the PNGs in launcher/art/testdata/golden/.
// Both builds (native and Windows under Wine) read the same files, so a pass
// on both shows that they draw identical pixels.
//
// To accept a deliberate change of the artwork, run the tests with
// ART_UPDATE_GOLDENS=1 in the environment: every render is then written over
// its golden file instead of compared; review and commit the new PNGs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "launcher/art/brand.h"
#include "launcher/art/scene.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace art {
namespace {

// A file that can't be opened gives an empty vector rather than an error, which expectGolden
// relies on to report a missing golden.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// If the file can't be opened, the stream is already in a failed state, the write does nothing and
// the result is false.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// Callback for the PNG writer, with context pointing at the output vector. It appends instead of
// assigning, so the result doesn't depend on how many pieces the encoder delivers.
void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Rows are tightly packed with 4 bytes per pixel, hence the stride of W * 4. The loader in
// expectGolden asks for the same layout.
std::vector<uint8_t> encodePNG(const ImageRGBA& img) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(appendBytes, &out, img.W, img.H, 4, img.Pix.data(), img.W * 4);
  return out;
}

// Unset, empty and "0" all mean compare. Any other value, even "no", makes expectGolden overwrite
// the goldens.
bool updating() {
  const char* v = std::getenv("ART_UPDATE_GOLDENS");
  return v && *v && std::string(v) != "0";
}

// Compares a render with its golden PNG, or rewrites the golden.
void expectGolden(const std::string& name, const Canvas& c) {
  const ImageRGBA img = c.Image();
  const std::string path = std::string(ART_GOLDEN_DIR) + "/" + name + ".png";
  if (updating()) {
    // A failed ASSERT returns from expectGolden only, so the calling test still goes on to its
    // next render.
    ASSERT_TRUE(writeFile(path, encodePNG(img))) << "cannot write " << path;
    return;
  }
  const std::vector<uint8_t> png = readFile(path);
  ASSERT_FALSE(png.empty()) << path << " is missing; run with ART_UPDATE_GOLDENS=1 to create it";
  int w = 0, h = 0, comp = 0;
  // The final 4 forces RGBA output whatever channels the PNG stores, so offsets into want and
  // img.Pix line up. comp only receives the file's own channel count.
  stbi_uc* raw = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &comp, 4);
  ASSERT_NE(raw, nullptr) << path << ": " << stbi_failure_reason();
  // Copied into a vector so that the decoder's buffer can be freed before the size assertions,
  // which may return early.
  const std::vector<uint8_t> want(raw, raw + size_t(w) * size_t(h) * 4);
  stbi_image_free(raw);
  // Both sizes must match before the loop below, which indexes img.Pix with offsets taken from
  // want.
  ASSERT_EQ(w, img.W) << path;
  ASSERT_EQ(h, img.H) << path;
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < want.size(); i += 4) {
    // Compares four channels at once, so differ counts pixels, not bytes. There is no tolerance: a
    // difference of 1 in a single channel fails. first keeps the byte offset of the earliest
    // mismatch.
    if (!std::equal(&want[i], &want[i] + 4, &img.Pix[i])) {
      if (differ++ == 0) first = i;
    }
  }
  if (differ == 0) return;
  const std::string actual = name + ".actual.png";
  // The result is ignored because the failure is reported below whether or not this copy could be
  // saved.
  writeFile(actual, encodePNG(img));
  // Turns the byte offset into a pixel index, then into x and y. With w = 72, first = 2960 gives
  // px = 740, which is reported as (20, 10).
  const size_t px = first / 4;
  ADD_FAILURE() << name << ": " << differ << " pixels differ from " << path << ", the first at (" << px % size_t(w)
                << ", " << px / size_t(w) << "): got " << int(img.Pix[first]) << "," << int(img.Pix[first + 1]) << ","
                << int(img.Pix[first + 2]) << "," << int(img.Pix[first + 3]) << ", want " << int(want[first]) << ","
                << int(want[first + 1]) << "," << int(want[first + 2]) << "," << int(want[first + 3])
                << ". The render is in " << actual
                << " (working directory). If the change is intended, rerun with ART_UPDATE_GOLDENS=1 and commit the "
                   "new goldens.";
}

TEST(GoldenTest, Backdrop) {
  // DecodePhoto returns a std::expected, so has_value() means success here, the reverse of the
  // FontStatus checks in the Lockup test.
  const auto photo = DecodePhoto(readFile(std::string(ART_ASSETS_DIR) + "/backdrop.jpg"));
  ASSERT_TRUE(photo.has_value()) << photo.error().text();
  // The window's proportions, and a wider canvas that cuts the photo's
  // height instead of its width.
  for (const auto& [w, h] : {std::pair{96, 56}, std::pair{200, 90}}) {
    Canvas c = NewCanvas(w, h, Color{});
    Backdrop(c, *photo);
    // The size is part of the name, so each canvas has its own golden, such as backdrop_96x56.png.
    expectGolden("backdrop_" + std::to_string(w) + "x" + std::to_string(h), c);
  }
}

TEST(GoldenTest, ScenePrimitives) {
  // Each name is also the golden's file name, so it must be unique, and renaming a case means
  // renaming its PNG. Fractional positions and sizes such as 10.5 or 2.25 exercise partly covered
  // edge pixels.
  const struct {
    const char* name;
    int w, h;
    std::function<void(Canvas&)> draw;
  } cases[] = {
      {"plate", 72, 44, [](Canvas& c) { Plate(c, {.hot = true, .focused = true}, 10.5, 10, 52, 24, 1); }},
      {"plate_disabled", 72, 44, [](Canvas& c) { Plate(c, {.disabled = true}, 10, 10, 52, 24, 1.25); }},
      {"meter", 96, 20, [](Canvas& c) { Meter(c, Sweep::Moving, 4, 5, 88, 10, 1, 0.6, 0); }},
      {"meter_sweep", 96, 20, [](Canvas& c) { Meter(c, Sweep::Moving, 4, 5, 88, 10, 1, -1, 0.55); }},
      {"glass", 72, 32, [](Canvas& c) { Glass(c, Hover::On, 4, 4, 64, 24, 12, 1); }},
      {"round_ring", 40, 28, [](Canvas& c) { RoundRing(c, 3.5, 3.5, 33, 21, 8, 1.5, Sub); }},
      {"ring", 40, 28, [](Canvas& c) { Ring(c, 3, 3, 34, 22, 7, 1.5, Warn); }},
      {"focus_ring", 40, 28, [](Canvas& c) { FocusRing(c, 6, 6, 28, 16, 6, 1); }},
      {"box", 16, 16, [](Canvas& c) { Box(c, 2.25, 3.5, 10, 8.75, Bad); }},
      {"caret", 20, 14, [](Canvas& c) { Caret(c, 10, 7, 12, Body); }},
      {"gear", 28, 28, [](Canvas& c) { Gear(c, 14, 14, 11, Dim); }},
      {"dot", 24, 24, [](Canvas& c) { Dot(c, 12, 12, 4, 1.5, Good); }},
  };
  for (const auto& tc : cases) {
    // A fresh canvas for each case keeps one primitive's pixels out of the next one's golden.
    Canvas c = NewCanvas(tc.w, tc.h, Color{});
    tc.draw(c);
    expectGolden(tc.name, c);
  }
}

TEST(GoldenTest, Icons) {
  expectGolden("icon_16", Icon(16));
  expectGolden("icon_256", Icon(256));
}

TEST(GoldenTest, Lockup) {
  // Font keeps views into these bytes, so the vector has to outlive every use of font below.
  const std::vector<uint8_t> bytes = readFile(std::string(ART_FONT_DIR) + "/Michroma.ttf");
  Font font;
  // A FontStatus holds a value only on error, so has_value() must be false.
  ASSERT_FALSE(ParseFont(bytes, &font).has_value());
  const double c = 28;
  // The extra 8 leaves a margin of 4 on both the left and the right, matching the x of 4 passed to
  // Lockup.
  Canvas canvas = NewCanvas(LockupWidth(font, c) + 8, 36, Ground);
  ASSERT_FALSE(Lockup(canvas, font, 4, 4, c).has_value());
  expectGolden("lockup", canvas);
}

}  // namespace
}  // namespace art
